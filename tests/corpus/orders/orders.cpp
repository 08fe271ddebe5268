// Parsing and writing JSON with nlohmann's header-only library from a Debian package: the parser,
// the tree it builds and the writer are all the library's code, inlined into the program's.
#include "orders.h"

namespace corpus::orders {

nlohmann::json parseOrders(std::string_view text) { return nlohmann::json::parse(text); }

double totalPrice(const nlohmann::json& orders) {
  double total = 0;
  for (const auto& order : orders) {
    total += order.at("count").get<int>() * order.at("price").get<double>();
  }
  return total;
}

std::string dumpReport(const nlohmann::json& orders) {
  nlohmann::json report;
  report["orders"] = orders;
  report["total"] = totalPrice(orders);
  return report.dump(2);
}

double Ledger::add(const nlohmann::json& order) {
  total_ += order.value("price", 0.0);
  return total_;
}

}  // namespace corpus::orders

namespace corpus::refunds {

double Ledger::add(const nlohmann::json& order) {
  // A ring of the last refunds: a frame of another size than the sales ledger's add.
  refunded_[next_++ % 8] = order.value("price", 0.0);
  double sum = 0;
  for (const double refund : refunded_) {
    sum += refund;
  }
  return sum;
}

}  // namespace corpus::refunds
