// A store's interfaces, implemented in its own static library as a key-value store's are: the
// program calls through them on its parameters, and through what the library returns.
#pragma once
#include <cstddef>
#include <cstdint>

struct Slice {
  const char* data;
  std::size_t size;
};

// Never deleted through the interfaces: the library's objects live as long as the program, and
// with no destructor to run there is none to register at exit, which can allocate.
struct Comparator {
  virtual int compare(const Slice& a, const Slice& b) const = 0;

 protected:
  ~Comparator() = default;
};

struct FilterPolicy {
  virtual bool mayMatch(const Slice& key, const Slice& filter) const = 0;

 protected:
  ~FilterPolicy() = default;
};

// The library's own order, behind a function-local static.
const Comparator* bytewise();

// The library's filter policy for `bits` bits a key.
const FilterPolicy* bloom(int bits);

// A checksum over a buffer, by a table the library builds on first use.
std::uint32_t checksum(const char* data, std::size_t size);

// The routines the gate checks.
int compareKeys(const Comparator& order, const Slice& a, const Slice& b);
int compareBytewise(const Slice& a, const Slice& b);
bool probe(const FilterPolicy& policy, const Slice& key, const Slice& filter);
std::uint32_t sum(const Slice& buffer);
