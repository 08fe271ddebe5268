// The suite's routines: what each does is what its truth in peers.py says, allocate or not, on
// the worst case its inputs allow.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>

#include "suite.h"

namespace peers {

float filterOnce(Filter& filter, float sample) { return filter.apply(sample); }

float nextSample(Voice& voice) { return voice.next(); }

float mixVoices(Mixer& mixer) {
  float sum = 0.0F;
  for (Voice* voice : mixer.voices) {
    sum += voice->next();
  }
  mixer.sink_->write(sum);
  return sum;
}

void deliver(Sink& sink, float sample) { sink.consume(sample); }

float gainThere(float sample) { return gain(sample) + 1.0F; }

float area(const Shape& shape) {
  struct Area {
    float operator()(const Square& square) const { return square.side * square.side; }
    float operator()(const Circle& circle) const {
      return 3.14159F * circle.radius * circle.radius;
    }
  };
  return std::visit(Area{}, shape);
}

float callTarget(const std::function<float(float)>& target, float sample) { return target(sample); }

std::size_t pmrOnStack(int count) {
  // Room for every element the caller may ask for: the upstream that would be asked for more
  // refuses (it throws) rather than allocate.
  std::array<std::byte, 1024> buffer;
  std::pmr::monotonic_buffer_resource arena(buffer.data(), buffer.size(),
                                            std::pmr::null_memory_resource());
  std::pmr::vector<int> values(&arena);
  values.reserve(static_cast<std::size_t>(std::clamp(count, 0, 64)));
  for (int value = 0; value < std::clamp(count, 0, 64); ++value) {
    values.push_back(value);
  }
  return values.size();
}

namespace {
std::mutex guarded;
int shared = 0;
}  // namespace

int lockedCount() {
  const std::lock_guard<std::mutex> lock(guarded);
  return ++shared;
}

long clockRead() {
  return static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Under -fmath-errno, the default, a negative value takes a call to the library to set errno.
double rootOf(double value) { return std::sqrt(value); }

int startCounter(int limit) {
  Counter counter = countTo(limit);
  counter.handle.resume();
  return counter.handle.done() ? 0 : counter.handle.promise().value;
}

// stable_sort asks for a buffer of half the range, and sorts in place only if it is refused.
int stableSort(std::array<int, 64>& values) {
  std::stable_sort(values.begin(), values.end());
  return values.front();
}

// Each block below is handed to the library, as a real routine hands on what it makes, so that no
// optimiser can remove the allocation with the free that follows it.
int nothrowNew(int value) {
  const std::unique_ptr<int> held(new (std::nothrow) int(value));
  return held ? peersLibraryRead(held.get()) : 0;
}

namespace {
struct alignas(64) Line {
  int value;
};
}  // namespace

int alignedNew(int value) {
  const auto held = std::make_unique<Line>(Line{value});
  return peersLibraryRead(&held->value);
}

std::size_t duplicate(const char* text) {
  char* copy = strdup(text);
  const std::size_t length = copy ? std::strlen(copy) : 0;
  std::free(copy);
  return length;
}

std::size_t regrow(std::size_t size) {
  auto* block = static_cast<int*>(std::realloc(nullptr, size * sizeof(int)));
  const std::size_t made = block ? size + static_cast<std::size_t>(peersLibraryRead(block)) : 0;
  std::free(block);
  return made;
}

float libraryScale(float sample) { return peersLibraryScale(sample); }

// The room is reserved ahead, so an ordinary run never grows it: a full one does.
std::size_t record(std::vector<float>& events, float sample) {
  events.push_back(sample);
  return events.size();
}

}  // namespace peers
