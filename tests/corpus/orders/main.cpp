// Runs each routine of the orders program once, printing what the counter saw of it.
#include "../measure.h"
#include "orders.h"

int main() {
  using namespace corpus;
  // The second name has 25 characters, more than common standard libraries keep inline, so parsing
  // has to allocate for that string as well as for the tree.
  constexpr std::string_view text = R"([
    {"item": "pencil", "count": 12, "price": 0.35},
    {"item": "notebook with a long name", "count": 3, "price": 2.5},
    {"item": "eraser", "count": 4, "price": 0.8}
  ])";
  const auto parsed =
      measured("corpus::orders::parseOrders", [&] { return orders::parseOrders(text); });
  measured("corpus::orders::totalPrice", [&] { return orders::totalPrice(parsed); });
  measured("corpus::orders::dumpReport", [&] { return orders::dumpReport(parsed); });
  orders::Ledger sales;
  refunds::Ledger refunds;
  // Each ledger starts at zero, so one add gives 0.35 here for the pencil and 2.5 below for the
  // notebook.
  measured("corpus::orders::Ledger::add", [&] { return sales.add(parsed[0]); });
  measured("corpus::refunds::Ledger::add", [&] { return refunds.add(parsed[1]); });
}
