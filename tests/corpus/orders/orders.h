// Parsing and writing JSON with nlohmann's header-only library from a Debian package: the parser,
// the tree it builds and the writer are all the library's code, inlined into the program's.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corpus::orders {

// The orders of a JSON text: an array of objects with "item", "count" and "price".
nlohmann::json parseOrders(std::string_view text);

// The total price of the orders; throws nlohmann::json::out_of_range for an order without a
// price or a count.
double totalPrice(const nlohmann::json& orders);

// A report of the orders and their total, as indented JSON.
std::string dumpReport(const nlohmann::json& orders);

// Two namesakes, as every real code base has: a ledger of sales and one of refunds.
class Ledger {
 public:
  double add(const nlohmann::json& order);

 private:
  double total_ = 0;
};

}  // namespace corpus::orders

namespace corpus::refunds {

class Ledger {
 public:
  double add(const nlohmann::json& order);

 private:
  double refunded_[8] = {};
  int next_ = 0;
};

}  // namespace corpus::refunds
