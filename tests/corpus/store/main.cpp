// Runs each routine of the store program once, printing what the counter saw of it.
#include <array>

#include "../measure.h"
#include "store.h"

// The store is opened, then filled from a batch before it is read and counted, and the filter is
// built before it is queried; measured() hands back each result for later calls to use.
int main() {
  using namespace corpus;
  auto opened = measured("corpus::store::openStore", [] { return store::openStore(); });
  // The write and read routines dereference db without checking it, so a failed open ends the run
  // here.
  if (!opened.db) {
    return 1;
  }
  auto batch = measured("corpus::store::makeBatch", [] { return store::makeBatch(50); });
  measured("corpus::store::batchSize", [&] { return store::batchSize(batch); });
  measured("corpus::store::writeRecords", [&] { return store::writeRecords(opened, batch); });
  // The batch holds key-0 to key-49, so key-7 is present once the write succeeds.
  measured("corpus::store::readRecord", [&] { return store::readRecord(opened, "key-7"); });
  measured("corpus::store::countRecords", [&] { return store::countRecords(opened); });

  // A Slice does not own its bytes; these point at string literals, which outlive them.
  const std::array<leveldb::Slice, 3> keys{"key-1", "key-2", "key-3"};
  const auto filter = measured("corpus::store::buildFilter",
                               [&] { return store::buildFilter(*opened.filter, keys); });
  measured("corpus::store::mayContain",
           [&] { return store::mayContain(*opened.filter, keys[1], filter); });
  measured("corpus::store::compareKeys",
           [&] { return store::compareKeys(*leveldb::BytewiseComparator(), keys[0], keys[1]); });
  measured("corpus::store::compareBytewise",
           [&] { return store::compareBytewise(keys[2], keys[1]); });
}
