// Runs one of the suite's routines once and prints "ROUTINE ALLOCATIONS", as the counter
// preloaded beside it (counter.c) saw the call: on an ordinary input, or, with "worst", on the
// worst the routine allows, the input its truth is checked on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "suite.h"

extern "C" long oracleAllocations() __attribute__((weak));

namespace {

struct Lowpass final : peers::Filter {
  float last = 0.0F;
  float apply(float sample) override { return last = (last + sample) * 0.5F; }
};

struct Sine final : peers::Voice {
  float phase = 0.0F;
  float next() override { return phase += 0.01F; }
};

struct Pulse final : peers::Voice {
  bool high = false;
  float next() override { return (high = !high) ? 1.0F : -1.0F; }
};

struct Level final : peers::Sink {
  float peak = 0.0F;
  void consume(float sample) override { peak = sample > peak ? sample : peak; }
};

// The one implementation of any interface here that allocates.
struct Recorder final : peers::Sink {
  std::vector<float> samples;
  void consume(float sample) override { samples.push_back(sample); }
};

struct Speaker final : peers::Output {
  float written = 0.0F;
  void write(float sample) override { written = sample; }
};

struct Silence final : peers::Output {
  void write(float /*sample*/) override {}
};

long counted() { return oracleAllocations ? oracleAllocations() : -1; }

// The allocations of the last call measured, and only of the call: what the driver sets up for
// it is counted by no one.
long allocations = 0;

template <typename Call>
double measured(Call call) {
  const long before = counted();
  const double result = static_cast<double>(call());
  allocations = counted() - before;
  return result;
}

// Returns what the routine computed, so that none of it is optimised away.
double run(std::string_view routine, bool worst) {
  using namespace peers;
  Lowpass lowpass;
  Sine sine;
  Pulse pulse;
  Level level;
  Recorder recorder;
  Speaker speaker;
  Silence silence;
  Voice& voice = worst ? *peersLibraryVoice() : static_cast<Voice&>(sine);
  if (routine == "filterOnce") return measured([&] { return filterOnce(lowpass, 0.5F); });
  if (routine == "nextSample") return measured([&] { return nextSample(voice); });
  if (routine == "mixVoices") {
    Mixer mixer{{&sine, &pulse, peersLibraryVoice(), &voice},
                worst ? static_cast<Output*>(&silence) : &speaker};
    return measured([&] { return mixVoices(mixer); });
  }
  if (routine == "deliver") {
    Sink& sink = worst ? static_cast<Sink&>(recorder) : level;
    measured([&] {
      deliver(sink, 0.5F);
      return 0;
    });
    return level.peak + static_cast<double>(recorder.samples.size());
  }
  if (routine == "gainHere") return measured([&] { return gainHere(worst ? 3.0F : 0.5F); });
  if (routine == "gainThere") return measured([&] { return gainThere(worst ? -3.0F : 0.5F); });
  if (routine == "area") {
    const Shape shape = worst ? Shape{Circle{2.0F}} : Shape{Square{2.0F}};
    return measured([&] { return area(shape); });
  }
  if (routine == "callTarget") {
    const std::function<float(float)> target = [](float sample) { return sample * 2.0F; };
    return measured([&] { return callTarget(target, 0.5F); });
  }
  if (routine == "pmrOnStack") return measured([&] { return pmrOnStack(worst ? 64 : 16); });
  if (routine == "lockedCount") return measured([&] { return lockedCount(); });
  if (routine == "clockRead") return measured([&] { return clockRead() & 1; });
  if (routine == "rootOf") return measured([&] { return rootOf(worst ? -1.0 : 2.0); });
  if (routine == "startCounter") return measured([&] { return startCounter(3); });
  if (routine == "stableSort") {
    std::array<int, 64> values{};
    for (std::size_t index = 0; index < values.size(); ++index) {
      values[index] = static_cast<int>((index * 37) % 64);
    }
    return measured([&] { return stableSort(values); });
  }
  if (routine == "nothrowNew") return measured([&] { return nothrowNew(7); });
  if (routine == "alignedNew") return measured([&] { return alignedNew(7); });
  if (routine == "duplicate") return measured([&] { return duplicate("sample"); });
  if (routine == "regrow") return measured([&] { return regrow(48); });
  if (routine == "libraryScale") return measured([&] { return libraryScale(0.5F); });
  if (routine == "record") {
    std::vector<float> events;
    events.reserve(16);
    events.resize(worst ? events.capacity() : 0);
    return measured([&] { return record(events, 0.5F); });
  }
  std::fprintf(stderr, "driver: no routine named %.*s\n", static_cast<int>(routine.size()),
               routine.data());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: driver ROUTINE [worst]\n", stderr);
    return 2;
  }
  const bool worst = argc > 2 && std::strcmp(argv[2], "worst") == 0;
  const double result = run(argv[1], worst);
  std::printf("%s %ld %d\n", argv[1], allocations, result != 0.0);
}
