// A key-value store from leveldb, linked from the static library of a Debian -dev package, which
// carries no debug information, and from the same library built keeping it: its comparator and
// filter policy are interfaces the program calls through, implemented only inside the library.
#include "store.h"

#include <leveldb/helpers/memenv.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>

namespace corpus::store {

Store openStore() {
  Store store;
  store.env.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
  store.filter.reset(leveldb::NewBloomFilterPolicy(10));
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = store.env.get();
  options.filter_policy = store.filter.get();
  leveldb::DB* opened = nullptr;
  if (leveldb::DB::Open(options, "/store", &opened).ok()) {
    store.db.reset(opened);
  }
  return store;
}

bool writeRecords(Store& store, leveldb::WriteBatch& batch) {
  return store.db->Write(leveldb::WriteOptions(), &batch).ok();
}

std::optional<std::string> readRecord(const Store& store, std::string_view key) {
  std::string value;
  if (!store.db->Get(leveldb::ReadOptions(), leveldb::Slice(key.data(), key.size()), &value).ok()) {
    return std::nullopt;
  }
  return value;
}

std::size_t countRecords(const Store& store) {
  const std::unique_ptr<leveldb::Iterator> records(store.db->NewIterator(leveldb::ReadOptions()));
  std::size_t count = 0;
  for (records->SeekToFirst(); records->Valid(); records->Next()) {
    ++count;
  }
  return count;
}

leveldb::WriteBatch makeBatch(int count) {
  leveldb::WriteBatch batch;
  for (int index = 0; index < count; ++index) {
    const auto suffix = std::to_string(index);
    batch.Put("key-" + suffix, "value-" + suffix);
  }
  return batch;
}

std::size_t batchSize(const leveldb::WriteBatch& batch) { return batch.ApproximateSize(); }

std::string buildFilter(const leveldb::FilterPolicy& policy, std::span<const leveldb::Slice> keys) {
  std::string filter;
  policy.CreateFilter(keys.data(), static_cast<int>(keys.size()), &filter);
  return filter;
}

bool mayContain(const leveldb::FilterPolicy& policy, const leveldb::Slice& key,
                const leveldb::Slice& filter) {
  return policy.KeyMayMatch(key, filter);
}

int compareKeys(const leveldb::Comparator& order, const leveldb::Slice& a,
                const leveldb::Slice& b) {
  return order.Compare(a, b);
}

int compareBytewise(const leveldb::Slice& a, const leveldb::Slice& b) {
  return leveldb::BytewiseComparator()->Compare(a, b);
}

}  // namespace corpus::store
