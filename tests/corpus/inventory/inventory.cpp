// Reading and writing YAML with yaml-cpp, linked from the static library of a Debian -dev package,
// which carries no debug information: the notes can name only the program's own lines.
#include "inventory.h"

namespace corpus::inventory {

YAML::Node loadInventory(std::string_view text) { return YAML::Load(std::string(text)); }

int countItems(const YAML::Node& inventory) {
  int items = 0;
  for (const auto& entry : inventory) {
    items += entry["count"].as<int>();
  }
  return items;
}

std::string emitInventory(const YAML::Node& inventory) {
  YAML::Emitter out;
  out << YAML::BeginSeq;
  for (const auto& entry : inventory) {
    out << YAML::Flow << entry;
  }
  out << YAML::EndSeq;
  return out.c_str();
}

}  // namespace corpus::inventory
