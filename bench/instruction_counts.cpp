// Counts the instructions each benchmark's work executes, under valgrind's callgrind: the same on
// every run and every machine for the same binary and libraries, where a time is not. Each case
// is warmed up, then called a fixed number of times between callgrind's client requests, and
// dumped under its benchmark's name; the allocations and bytes of those calls are written beside.
//   valgrind --tool=callgrind instruction_counts COUNTS.json [--quick] [--only NAME,NAME...]
// bench/instructions.py runs it and reads the dumps.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <memory_resource>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <optimize_demo/allocation_counter.h>
#include "baselines.h"
#include "everyday.h"
#include "heap_elision.h"
#include "opaque.h"
#include "person_pool.h"
#include "sequences.h"
#include "toolchain.h"
#include "value_passing.h"
#include "word_count.h"

namespace {

using demo::Person;
using demo::bench::keep;
using demo::bench::opaque;

struct Case {
  std::string name;
  // Elements or records each call handles, for figures per item; 1 for a single call.
  std::int64_t items;
  std::int64_t calls;
  // Runs the work `calls` times.
  std::function<void(std::int64_t)> run;
};

// `call()` repeated, its result kept each time.
template <typename Call>
std::function<void(std::int64_t)> repeat(Call call) {
  return [call](std::int64_t calls) {
    for (std::int64_t i = 0; i < calls; ++i) {
      auto result = call();
      keep(result);
    }
  };
}

// A burst: `size` records taken, then all given back. The vector that holds them is made, with
// its room, before any call, so that its allocation is no call's.
template <typename Take, typename GiveBack>
std::function<void(std::int64_t)> bursts(std::int64_t size, Take take, GiveBack giveBack) {
  auto records = std::make_shared<std::vector<decltype(take("", 0))>>();
  records->reserve(static_cast<std::size_t>(size));
  return [=](std::int64_t calls) {
    const auto name = opaque(std::string_view("Bob"));
    const auto age = opaque(std::int64_t{30});
    for (std::int64_t i = 0; i < calls; ++i) {
      while (std::ssize(*records) < size) {
        records->push_back(take(name, age));
      }
      for (auto& p : *records) {
        giveBack(std::move(p));
      }
      records->clear();
    }
  };
}

// One record taken and given back, as the benchmarks' round trips do.
template <typename Take, typename GiveBack>
std::function<void(std::int64_t)> roundTrips(Take take, GiveBack giveBack) {
  return [=](std::int64_t calls) {
    const auto name = opaque(std::string_view("Bob"));
    const auto age = opaque(std::int64_t{30});
    for (std::int64_t i = 0; i < calls; ++i) {
      auto p = take(name, age);
      keep(*p);
      giveBack(std::move(p));
      benchmark::ClobberMemory();
    }
  };
}

std::vector<Case> cases(bool quick) {
  // Fewer calls where one call is long; the count is exact either way.
  const auto callsFor = [quick](std::int64_t work) {
    const std::int64_t calls = std::max<std::int64_t>(2, 100'000 / std::max<std::int64_t>(work, 1));
    return quick ? std::max<std::int64_t>(2, calls / 20) : calls;
  };
  const Person alice{"Alice", 25};
  const Person name40{std::string(40, 'x'), 25};
  const std::string sinkName(40, 'x');

  std::vector<Case> all = {
      {"BM_processPersonNew/Alice", 1, callsFor(100),
       repeat([=] { return demo::processPersonNew(alice); })},
      {"BM_processPersonRef/Alice", 1, callsFor(100),
       repeat([=] { return demo::bench::processPersonRef(alice); })},
      {"BM_processPersonNew/name40", 1, callsFor(100),
       repeat([=] { return demo::processPersonNew(name40); })},
      {"BM_processPersonRef/name40", 1, callsFor(100),
       repeat([=] { return demo::bench::processPersonRef(name40); })},
      {"BM_makePerson/name40", 1, callsFor(100), repeat([=] {
         std::string callersName = sinkName;
         return demo::makePerson(std::move(callersName), 30);
       })},
      {"BM_makePersonFromReference/name40", 1, callsFor(100), repeat([=] {
         // The caller's own string, as on the by-value side; here it is only read.
         // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
         const std::string callersName = sinkName;
         return demo::makePersonFromReference(callersName, 30);
       })},
      {"BM_sliceEscape", 1, callsFor(1000), repeat(demo::sliceEscape)},
      {"BM_sliceNoEscape", 1, callsFor(1000), repeat(demo::sliceNoEscape)},
      {"BM_sliceArray", 1, callsFor(1000), repeat(demo::bench::sliceArray)},
      {"BM_sliceInBuffer", 1, callsFor(1000), repeat([] {
         // Left unset, as in the benchmark: the vector writes what it uses.
         // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
         alignas(std::int64_t) std::array<std::byte, demo::sequenceBytes> buffer;
         std::pmr::monotonic_buffer_resource room(buffer.data(), buffer.size(),
                                                  std::pmr::null_memory_resource());
         // The sequence's size: the vector must not outlive the buffer it lives in.
         return demo::sliceInBuffer(room).size();
       })},
      {"BM_createPersonNew_releasePerson", 1, callsFor(100),
       roundTrips(demo::createPersonNew, demo::releasePerson)},
      {"BM_NewDeletePerson", 1, callsFor(100),
       roundTrips(demo::bench::newPerson, demo::bench::deletePerson)},
      {"BM_PmrPoolPerson", 1, callsFor(100),
       roundTrips(demo::bench::newPmrPerson, demo::bench::deletePmrPerson)},
      {"BM_setAndClearPerson", 1, callsFor(100),
       [](std::int64_t calls) {
         Person p;
         const auto name = opaque(std::string_view("Bob"));
         const auto age = opaque(std::int64_t{30});
         for (std::int64_t i = 0; i < calls; ++i) {
           demo::bench::setAndClearPerson(p, name, age);
           benchmark::ClobberMemory();
         }
       }},
      {"BM_localBox", 1, callsFor(100),
       repeat([] { return demo::localBox(opaque(std::int64_t{7})); })},
      {"BM_escapingBox", 1, callsFor(100),
       repeat([] { return *demo::escapingBox(opaque(std::int64_t{7})); })},
      {"BM_localText", 1, callsFor(100), repeat([] { return demo::localText(opaque('x')); })},
      {"BM_escapingText", 1, callsFor(100),
       repeat([] { return demo::escapingText(opaque('x')).size(); })},
      {"BM_localSequence", 1, callsFor(1000), repeat(demo::localSequence)},
      {"BM_escapingSequence", 1, callsFor(1000), repeat([] {
         const auto s = demo::reserveSequence(opaque(demo::sequenceLength));
         return std::accumulate(s.begin(), s.end(), std::int64_t{0});
       })},
  };

  for (const std::int64_t n : {1, 4, 16, 64, 100, 256, 1024, 4096, 16384, 65536, 262144, 1048576}) {
    if (quick && n > 4096) {
      continue;
    }
    const std::string size = "/" + std::to_string(n);
    all.push_back({"BM_growSequence" + size, n, callsFor(n * 10),
                   repeat([n] { return demo::growSequence(n); })});
    all.push_back({"BM_reserveSequence" + size, n, callsFor(n * 10),
                   repeat([n] { return demo::reserveSequence(n); })});
    // The vector is kept from run to run, so the warm-up leaves it holding n elements' room.
    auto kept = std::make_shared<std::vector<std::int64_t>>();
    all.push_back({"BM_reuseSequence" + size, n, callsFor(n * 10), [n, kept](std::int64_t calls) {
                     for (std::int64_t i = 0; i < calls; ++i) {
                       demo::reuseSequence(*kept, n);
                       keep(*kept);
                     }
                   }});
  }
  for (const std::int64_t length : {0, 8, 15, 16, 22, 23, 32, 64}) {
    const Person p{std::string(static_cast<std::size_t>(length), 'x'), 25};
    const std::string size = "/" + std::to_string(length);
    all.push_back(
        {"BM_byValue" + size, 1, callsFor(100), repeat([p] { return demo::processPersonNew(p); })});
    all.push_back({"BM_byReference" + size, 1, callsFor(100),
                   repeat([p] { return demo::bench::processPersonRef(p); })});
  }
  for (const std::int64_t burst : {1, 4, 8, 16, 64, 256}) {
    const std::string size = "/" + std::to_string(burst);
    const std::int64_t calls = callsFor(burst * 100);
    all.push_back({"BM_poolBurst" + size, burst, calls,
                   bursts(burst, demo::createPersonNew, demo::releasePerson)});
    all.push_back(
        {"BM_poolSizedBurst" + size, burst, calls,
         bursts(burst, demo::bench::createPersonLargePool, demo::bench::releasePersonLargePool)});
    all.push_back({"BM_newDeleteBurst" + size, burst, calls,
                   bursts(burst, demo::bench::newPerson, demo::bench::deletePerson)});
    all.push_back({"BM_pmrBurst" + size, burst, calls,
                   bursts(burst, demo::bench::newPmrPerson, demo::bench::deletePmrPerson)});
  }

  const std::vector<Person> people{{"Bob", 30}, {"Bea", 12}, {"Ann", 41}, {"Ben", 18}};
  const auto prefix = opaque(std::string_view("B"));
  const auto minimumAge = opaque(std::int64_t{18});
  const std::string spaces(40, ' ');
  const std::string spaces5(5, ' ');
  // As the benchmarks make them: a name of 5 bytes, which fits every library's inline buffer.
  const Person name5{std::string(5, 'x'), 25};
  const std::vector<Case> everyday = {
      {"BM_joinWithPlus/5", 1, callsFor(100), repeat([=] { return demo::joinWithPlus(name5); })},
      {"BM_describePerson/5", 1, callsFor(100),
       repeat([=] { return demo::describePerson(name5); })},
      {"BM_joinWithPlus/40", 1, callsFor(100), repeat([=] { return demo::joinWithPlus(name40); })},
      {"BM_describePerson/40", 1, callsFor(100),
       repeat([=] { return demo::describePerson(name40); })},
      {"BM_callbackInFunction", 1, callsFor(100),
       repeat([=] { return demo::callbackInFunction(people, prefix, minimumAge); })},
      {"BM_callbackAsTemplate", 1, callsFor(100),
       repeat([=] { return demo::callbackAsTemplate(people, prefix, minimumAge); })},
      {"BM_shareFromUnique", 1, callsFor(100),
       repeat([] { return demo::shareFromUnique(opaque(std::string_view("Bob")), 30); })},
      {"BM_shareWithMakeShared", 1, callsFor(100),
       repeat([] { return demo::shareWithMakeShared(opaque(std::string_view("Bob")), 30); })},
      {"BM_fillMapFromEmpty/100", 100, callsFor(10'000),
       repeat([] { return demo::fillMapFromEmpty(opaque(std::int64_t{100})); })},
      {"BM_fillMapReserved/100", 100, callsFor(10'000),
       repeat([] { return demo::fillMapReserved(opaque(std::int64_t{100})); })},
      {"BM_countSpacesInString/40", 1, callsFor(100),
       repeat([=] { return demo::countSpacesInString(opaque(spaces.c_str())); })},
      {"BM_countSpacesInView/40", 1, callsFor(100),
       repeat([=] { return demo::countSpacesInView(opaque(spaces.c_str())); })},
      {"BM_countSpacesInString/5", 1, callsFor(100),
       repeat([=] { return demo::countSpacesInString(opaque(spaces5.c_str())); })},
      {"BM_countSpacesInView/5", 1, callsFor(100),
       repeat([=] { return demo::countSpacesInView(opaque(spaces5.c_str())); })},
  };
  all.insert(all.end(), everyday.begin(), everyday.end());

  // The case study's steps, each a whole run over the text; a run is long, so two calls do.
  const std::string text = OPTIMIZE_DEMO_CASE_TEXT;
  const auto step = [&](std::string name, demo::words::TopWords (*run)(const std::string&)) {
    all.push_back({"BM_topWords/" + std::move(name), 1, 2, repeat([=] { return run(text); })});
  };
  step("first", demo::words::topWordsFirst);
  step("one_buffer", demo::words::topWordsInOneBuffer);
  step("hashed", demo::words::topWordsHashed);
  step("looked_up_by_view", demo::words::topWordsLookedUpByView);
  step("partially_sorted", demo::words::topWordsPartiallySorted);
#ifdef __cpp_lib_memory_resource
  step("in_an_arena", demo::words::topWordsInArena);
#endif
  return all;
}

std::set<std::string, std::less<>> namesIn(std::string_view list) {
  std::set<std::string, std::less<>> names;
  std::istringstream in{std::string(list)};
  for (std::string name; std::getline(in, name, ',');) {
    names.insert(name);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (RUNNING_ON_VALGRIND == 0) {
    std::cerr << "instruction_counts: run it under valgrind --tool=callgrind, which counts the "
                 "instructions\n";
    return 2;
  }
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    std::cerr << "usage: instruction_counts COUNTS.json [--quick] [--only NAME,NAME...]\n";
    return 2;
  }
  bool quick = false;
  std::set<std::string, std::less<>> only;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--quick") {
      quick = true;
    } else if (arguments[i] == "--only" && i + 1 < arguments.size()) {
      only = namesIn(arguments[++i]);
    } else {
      std::cerr << "instruction_counts: unknown argument " << arguments[i] << "\n";
      return 2;
    }
  }

  // The compiler and library beside the counts: a count is the binary's, so a table of counts
  // names them, and a check of that table knows whether it can compare.
  std::ofstream counts{std::string(arguments[0])};
  counts << R"({"context": {"compiler": ")" << demo::toolchain::compilerName()
         << R"(", "standard_library": ")" << demo::toolchain::standardLibraryName() << R"("},)"
         << "\n"
         << R"("cases": [)"
         << "\n";
  bool first = true;
  for (const Case& c : cases(quick)) {
    if (!only.empty() && !only.contains(c.name)) {
      continue;
    }
    // Warm: the pools hold their records and malloc its free blocks, as in a long run.
    c.run(2);
    const demo::instruments::AllocationCounter counter;
    CALLGRIND_ZERO_STATS;
    c.run(c.calls);
    CALLGRIND_DUMP_STATS_AT(c.name.c_str());
    counts << (first ? "" : ",\n") << R"(  {"name": ")" << c.name << R"(", "calls": )" << c.calls
           << R"(, "items": )" << c.items << R"(, "allocations": )" << counter.count()
           << R"(, "bytes": )" << counter.bytes() << "}";
    first = false;
  }
  counts << "\n]}\n";
  if (!counts) {
    std::cerr << "instruction_counts: cannot write " << arguments[0] << "\n";
    return 1;
  }
  return 0;
}
