// A key-value store from leveldb, linked from the static library of a Debian -dev package, which
// carries no debug information, and from the same library built keeping it: its comparator and
// filter policy are interfaces the program calls through, implemented only inside the library.
#pragma once
#include <leveldb/comparator.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/slice.h>
#include <leveldb/write_batch.h>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corpus::store {

// A store kept in memory, with a Bloom filter on its tables. Its members are destroyed in reverse
// order: the database before the filter and the environment it uses.
struct Store {
  std::unique_ptr<leveldb::Env> env;
  std::unique_ptr<const leveldb::FilterPolicy> filter;
  std::unique_ptr<leveldb::DB> db;
};

// An empty store; its `db` is null if the store could not be opened.
Store openStore();

// Writes every record of `batch` in one write; whether the store took it.
bool writeRecords(Store& store, leveldb::WriteBatch& batch);

// The value kept for `key`, if any.
std::optional<std::string> readRecord(const Store& store, std::string_view key);

// The number of records in the store, read in key order.
std::size_t countRecords(const Store& store);

// A batch putting `count` records "key-N" = "value-N".
leveldb::WriteBatch makeBatch(int count);

// The bytes a batch will write. Never allocates.
std::size_t batchSize(const leveldb::WriteBatch& batch);

// The filter a policy builds over `keys`.
std::string buildFilter(const leveldb::FilterPolicy& policy, std::span<const leveldb::Slice> keys);

// Whether `key` may be among the keys `filter` was built over. Never allocates.
bool mayContain(const leveldb::FilterPolicy& policy, const leveldb::Slice& key,
                const leveldb::Slice& filter);

// How `order` sorts `a` against `b`: negative, zero or positive. Never allocates.
int compareKeys(const leveldb::Comparator& order, const leveldb::Slice& a, const leveldb::Slice& b);

// How the library's own byte order sorts `a` against `b`. Never allocates.
int compareBytewise(const leveldb::Slice& a, const leveldb::Slice& b);

}  // namespace corpus::store
