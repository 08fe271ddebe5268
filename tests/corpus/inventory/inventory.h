// Reading and writing YAML with yaml-cpp, linked from the static library of a Debian -dev package,
// which carries no debug information: the notes can name only the program's own lines.
#pragma once
#include <yaml-cpp/yaml.h>
#include <string>
#include <string_view>

namespace corpus::inventory {

// The inventory of a YAML text: a sequence of maps with "name" and "count".
YAML::Node loadInventory(std::string_view text);

// The number of items in the inventory, the counts summed.
int countItems(const YAML::Node& inventory);

// The inventory written back as YAML, the items in flow style.
std::string emitInventory(const YAML::Node& inventory);

}  // namespace corpus::inventory
