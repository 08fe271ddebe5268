// Prints how many times each routine calls operator new in one call, counted as the unit tests
// count: for the storage report to set beside the calls left in the routine's code, and, with
// --json, for the documentation's tables, named with the build that counted them.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <optimize_demo/allocation_counter.h>
#include "heap_elision.h"
#include "person.h"
#include "person_pool.h"
#include "sequences.h"
#include "thread_pools.h"
#include "toolchain.h"
#include "value_passing.h"

namespace {

// Each routine is called as the program calls it, or as its unit test does: the pools start
// empty, so a first take makes a record; the kept sequence has been filled once already.
std::unique_ptr<demo::Person> held;
std::vector<std::int64_t> kept;

struct Call {
  const char* routine;
  // Returns something of the result, for main to keep: a call whose result is unused could be
  // left out by an optimiser that sees the routine has no other effect.
  std::int64_t (*run)();
};

// A pool's two routines, as main uses them: borrow Bob's record, then hand it back.
template <auto create>
std::int64_t take() {
  held = create("Bob", 30);
  return held->Age;
}

template <auto release>
std::int64_t giveBack() {
  release(std::move(held));
  return 0;
}

constexpr Call calls[] = {
    {"processPersonNew",
     [] {
       // A named record, which the call copies into the parameter, as main's is.
       const demo::Person p{"Alice", 25};
       return std::ssize(demo::processPersonNew(p));
     }},
    {"describePerson",
     [] {
       return std::ssize(demo::describePerson({"Alice", 25}));
     }},
    {"sliceEscape", [] { return std::ssize(demo::sliceEscape()); }},
    {"sliceNoEscape", [] { return std::ssize(demo::sliceNoEscape()); }},
    {"growSequence", [] { return std::ssize(demo::growSequence(demo::sequenceLength)); }},
    {"reserveSequence", [] { return std::ssize(demo::reserveSequence(demo::sequenceLength)); }},
    {"reuseSequence",
     [] {
       demo::reuseSequence(kept, demo::sequenceLength);
       return std::ssize(kept);
     }},
    {"createPersonNew", take<demo::createPersonNew>},
    {"releasePerson", giveBack<demo::releasePerson>},
    {"createPersonThisThread", take<demo::createPersonThisThread>},
    {"releasePersonThisThread", giveBack<demo::releasePersonThisThread>},
    {"createPersonShared", take<demo::createPersonShared>},
    {"releasePersonShared", giveBack<demo::releasePersonShared>},
    {"localBox", [] { return demo::localBox(7); }},
    {"escapingBox", [] { return *demo::escapingBox(7); }},
    {"localText", [] { return static_cast<std::int64_t>(demo::localText('x')); }},
    {"escapingText", [] { return std::ssize(demo::escapingText('x')); }},
    {"localSequence", [] { return demo::localSequence(); }},
};

// What decides whether a compiler removes an allocation: whether it optimised, and whether a
// sanitizer took over the heap. GCC says so with macros, Clang through __has_feature.
#if defined(__OPTIMIZE__)
constexpr bool optimised = true;
#else
constexpr bool optimised = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr std::string_view sanitizer = "address";
#elif defined(__SANITIZE_THREAD__)
constexpr std::string_view sanitizer = "thread";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::string_view sanitizer = "address";
#elif __has_feature(thread_sanitizer)
constexpr std::string_view sanitizer = "thread";
#else
constexpr std::string_view sanitizer;
#endif
#else
constexpr std::string_view sanitizer;
#endif

}  // namespace

// "ROUTINE COUNT" per line on standard output; with --json FILE, one object with the build's
// context, into FILE. Every name and count printed is plain ASCII without quotes: no escaping.
int main(int argc, char** argv) {
  std::ofstream file;
  if (argc == 3 && std::string_view{argv[1]} == "--json") {
    file.open(argv[2]);
    if (!file) {
      std::cerr << "allocations_per_call: cannot write " << argv[2] << '\n';
      return 2;
    }
    file << R"({"context": {"compiler": ")" << demo::toolchain::compilerName()
         << R"(", "standard_library": ")" << demo::toolchain::standardLibraryName()
         << R"(", "optimised": )" << (optimised ? "true" : "false") << R"(, "sanitizer": ")"
         << sanitizer << "\"},\n \"allocations_per_call\": {";
  }
  const bool json = file.is_open();
  demo::reuseSequence(kept, demo::sequenceLength);
  std::string_view separator = "\n  ";
  for (const auto& [routine, run] : calls) {
    const demo::instruments::AllocationCounter counter;
    // Written to memory the compiler must assume someone reads.
    volatile const std::int64_t result = run();
    static_cast<void>(result);
    if (json) {
      file << separator << '"' << routine << "\": " << counter.count();
      separator = ",\n  ";
    } else {
      std::cout << routine << ' ' << counter.count() << '\n';
    }
  }
  if (json) {
    file << "}}\n";
    file.close();
    return file ? 0 : 2;
  }
}
