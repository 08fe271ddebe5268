// Records every block that a few routines take from the heap and give back, in order, and writes
// the recordings as JSON for tools/figures/charts.py to draw: what the counts say in sum, shown in
// time.
//   heap_timeline OUTPUT.json
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <optimize_demo/allocation_counter.h>
#include "baselines.h"
#include "person.h"
#include "person_pool.h"
#include "sequences.h"
#include "toolchain.h"
#include "value_passing.h"

namespace {

using demo::instruments::HeapEvent;
using demo::instruments::HeapRecording;

struct Recording {
  std::string name;
  std::string title;
  std::vector<HeapEvent> events;
  std::size_t dropped = 0;
};

constexpr std::size_t burstSize = 16;

// Runs `work` once to warm up, unless the cold start is the point, then once recorded. What `work`
// returns is freed after the recording has ended: a block handed to the caller is never freed in
// it.
enum class WarmUp { no, yes };
template <typename Work>
Recording record(std::string name, std::string title, WarmUp warmUp, Work work) {
  if (warmUp == WarmUp::yes) {
    (void)work();
  }
  Recording result{std::move(name), std::move(title), {}, 0};
  // Room for every event, made before the recording starts, so copying them allocates nothing.
  result.events.reserve(HeapRecording::capacity);
  std::optional<decltype(work())> kept;
  const HeapRecording recording;
  kept.emplace(work());
  result.events.assign(recording.events().begin(), recording.events().end());
  result.dropped = recording.dropped();
  return result;
}

// Two bursts of records, each taken all at once and then all given back; returns how many.
template <typename Take, typename GiveBack>
int twoBursts(std::vector<std::unique_ptr<demo::Person>>& records, Take take, GiveBack giveBack) {
  constexpr int bursts = 2;
  for (int burst = 0; burst < bursts; ++burst) {
    while (records.size() < burstSize) {
      records.push_back(take("Bob", 30));
    }
    for (auto& p : records) {
      giveBack(std::move(p));
    }
    records.clear();
  }
  return bursts;
}

// Blocks are named by the order of their allocations: an address may be given out again.
void writeEvents(std::ostream& out, const std::vector<HeapEvent>& events) {
  std::map<const void*, std::size_t> blockAt;
  std::size_t blocks = 0;
  out << "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    const HeapEvent& event = events[i];
    const bool allocation = event.kind == HeapEvent::Kind::allocation;
    if (allocation) {
      blockAt[event.block] = blocks++;
    }
    const auto found = blockAt.find(event.block);
    out << (i == 0 ? "" : ", ") << R"({"kind": ")" << (allocation ? "allocation" : "free")
        << R"(", "block": )" << (found != blockAt.end() ? std::to_string(found->second) : "null")
        << R"(, "size": )" << event.size << "}";
  }
  out << "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: heap_timeline OUTPUT.json\n";
    return 2;
  }
  const demo::Person longName{std::string(40, 'x'), 25};
  std::vector<std::unique_ptr<demo::Person>> records;
  records.reserve(burstSize);

  std::vector<Recording> recordings;
  recordings.push_back(record("sliceEscape", "sliceEscape: grows from empty to 100 elements",
                              WarmUp::yes, demo::sliceEscape));
  recordings.push_back(record("sliceNoEscape", "sliceNoEscape: reserve(100), then fill",
                              WarmUp::yes, demo::sliceNoEscape));
  recordings.push_back(record("processPersonNew",
                              "processPersonNew: a 40-byte name, the record by value", WarmUp::yes,
                              [&] { return demo::processPersonNew(longName); }));
  recordings.push_back(record("describePerson",
                              "describePerson: a 40-byte name, the record by reference",
                              WarmUp::yes, [&] { return demo::describePerson(longName); }));
  // personPool starts empty, as in a run of the program: its own records are made in the first
  // burst and never freed after.
  recordings.push_back(
      record("personPool", "personPool: two bursts of 16 records, from empty", WarmUp::no,
             [&] { return twoBursts(records, demo::createPersonNew, demo::releasePerson); }));
  recordings.push_back(record(
      "newDelete", "new and delete: two bursts of 16 records", WarmUp::yes,
      [&] { return twoBursts(records, demo::bench::newPerson, demo::bench::deletePerson); }));

  std::ofstream out(argv[1]);
  out << R"({
  "context": {"compiler": ")"
      << demo::toolchain::compilerName() << R"(", "standard_library": ")"
      << demo::toolchain::standardLibraryName() << R"("},
  "recordings": [
)";
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const Recording& r = recordings[i];
    out << R"(    {"name": ")" << r.name << R"(", "title": ")" << r.title << R"(", "dropped": )"
        << r.dropped << R"(, "events": )";
    writeEvents(out, r.events);
    out << "}" << (i + 1 < recordings.size() ? "," : "") << "\n";
  }
  out << "  ]\n}\n";
  if (!out) {
    std::cerr << "heap_timeline: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
