// Another order in the store's library, one that keeps every key it compares: a routine that
// calls through the comparator interface can then reach the heap, and the gate must fail it.
#include <string>
#include <vector>

#include "store.h"

namespace {

struct Recording final : Comparator {
  int compare(const Slice& a, const Slice& b) const override {
    seen.emplace_back(a.data, a.size);
    return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
  }
  mutable std::vector<std::string> seen;
};

}  // namespace

const Comparator* recording() {
  static const Recording order;
  return &order;
}
