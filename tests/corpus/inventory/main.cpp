// Runs each routine of the inventory program once, printing what the counter saw of it.
#include "../measure.h"
#include "inventory.h"

int main() {
  using namespace corpus;
  constexpr std::string_view text = "- {name: bolts, count: 120}\n- {name: nuts, count: 80}\n";
  const auto loaded =
      measured("corpus::inventory::loadInventory", [&] { return inventory::loadInventory(text); });
  measured("corpus::inventory::countItems", [&] { return inventory::countItems(loaded); });
  measured("corpus::inventory::emitInventory", [&] { return inventory::emitInventory(loaded); });
}
