// The store's library: a bytewise and a reversed order, a Bloom filter and a table-driven
// checksum. None of them allocates: the gate must pass the routines that call them.
#include <array>
#include <cstring>

#include "store.h"

namespace {

int bytes(const Slice& a, const Slice& b) {
  const int order = std::memcmp(a.data, b.data, a.size < b.size ? a.size : b.size);
  if (order != 0) {
    return order;
  }
  return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
}

struct Bytewise final : Comparator {
  int compare(const Slice& a, const Slice& b) const override { return bytes(a, b); }
};

struct Reversed final : Comparator {
  int compare(const Slice& a, const Slice& b) const override { return bytes(b, a); }
};

std::uint32_t hash(const Slice& key) {
  std::uint32_t value = 2166136261U;
  for (std::size_t index = 0; index < key.size; ++index) {
    value = (value ^ static_cast<unsigned char>(key.data[index])) * 16777619U;
  }
  return value;
}

struct Bloom final : FilterPolicy {
  explicit Bloom(int bits) : probes(bits > 1 ? bits / 2 : 1) {}
  bool mayMatch(const Slice& key, const Slice& filter) const override {
    if (filter.size == 0) {
      return false;
    }
    const std::size_t bits = filter.size * 8;
    std::uint32_t value = hash(key);
    for (int probe = 0; probe < probes; ++probe) {
      const std::size_t bit = value % bits;
      if ((static_cast<unsigned char>(filter.data[bit / 8]) & (1U << (bit % 8))) == 0) {
        return false;
      }
      value += (value >> 17) | (value << 15);
    }
    return true;
  }
  int probes;
};

std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t index = 0; index < table.size(); ++index) {
    std::uint32_t value = index;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1U) != 0 ? 0xEDB88320U ^ (value >> 1) : value >> 1;
    }
    table[index] = value;
  }
  return table;
}

}  // namespace

const Comparator* bytewise() {
  static const Bytewise order;
  return &order;
}

const Comparator* reversed() {
  static const Reversed order;
  return &order;
}

const FilterPolicy* bloom(int bits) {
  static const Bloom policy(bits);
  return &policy;
}

std::uint32_t checksum(const char* data, std::size_t size) {
  // Built on first use, behind a guard: its only way to the heap is the guard's exception.
  static const std::array<std::uint32_t, 256> table = makeTable();
  std::uint32_t value = 0xFFFFFFFFU;
  for (std::size_t index = 0; index < size; ++index) {
    value = table[(value ^ static_cast<unsigned char>(data[index])) & 0xFFU] ^ (value >> 8);
  }
  return ~value;
}
