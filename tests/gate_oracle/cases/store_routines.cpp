// The routines the gate checks, in the program: tail calls through the store's interfaces on a
// parameter (mov (%rdi),%rax; jmp *0x10(%rax)), a call through what the library returns, and a
// checksum behind the library's guard.
#include "store.h"

int compareKeys(const Comparator& order, const Slice& a, const Slice& b) {
  return order.compare(a, b);
}

int compareBytewise(const Slice& a, const Slice& b) { return bytewise()->compare(a, b); }

bool probe(const FilterPolicy& policy, const Slice& key, const Slice& filter) {
  return policy.mayMatch(key, filter);
}

std::uint32_t sum(const Slice& buffer) { return checksum(buffer.data, buffer.size); }
