// Each corpus program calls its routines through measured(), which prints what the counter saw
// of one call, so that a report read from the program can be held against it.
#pragma once
#include <optimize_demo/allocation_counter.h>
#include <iostream>
#include <string_view>
#include <utility>

namespace corpus {

// Calls `call` (which returns a value) once and prints "ROUTINE BLOCKS BYTES": the allocations made
// through operator new on this thread during the call, and the bytes they asked for.
template <typename Call>
auto measured(std::string_view routine, Call&& call) {
  const demo::instruments::AllocationCounter counter;
  auto result = std::forward<Call>(call)();
  // Read before printing, whose first use of the stream may allocate.
  const auto blocks = counter.count();
  const auto bytes = counter.bytes();
  std::cout << routine << ' ' << blocks << ' ' << bytes << '\n';
  return result;
}

}  // namespace corpus
