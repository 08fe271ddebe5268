// Real-time routines as people write them, each known by construction to reach the heap or not,
// for the no-heap gate to be compared with the compiler's and a sanitizer's checks on one code.
#pragma once

#include <array>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

// What each check needs written in the source, on declarations (a definition and an overrider
// inherit it), and nothing where it is not the one built: REALTIME marks a routine that must not
// allocate (clang's -Wfunction-effects reads it as nonallocating, RealtimeSanitizer as
// nonblocking, a routine whose every call at run time it watches); REALTIME_CALLEE marks what
// such a routine calls out of sight, which the compile-time check must be told too, since it
// vouches only for code it can see. The no-heap gate reads the built code, and needs neither.
#if defined(PEERS_NONALLOCATING)
#define REALTIME [[clang::nonallocating]]
#define REALTIME_CALLEE [[clang::nonallocating]]
#elif defined(PEERS_NONBLOCKING)
#define REALTIME [[clang::nonblocking]]
#define REALTIME_CALLEE
#else
#define REALTIME
#define REALTIME_CALLEE
#endif

namespace peers {

// One implementation in the program: the compiler may guess it, and keep the call for others.
struct Filter {
  virtual float apply(float sample) REALTIME_CALLEE = 0;
  virtual ~Filter() = default;
};

// Several implementations, one of them in the shared library; none allocates.
struct Voice {
  virtual float next() REALTIME_CALLEE = 0;
  virtual ~Voice() = default;
};

// Several implementations, one of which records what it is given on the heap.
struct Sink {
  virtual void consume(float sample) REALTIME_CALLEE = 0;
  virtual ~Sink() = default;
};

// Where a mixer sends its sum: two implementations, neither allocating.
struct Output {
  virtual void write(float sample) REALTIME_CALLEE = 0;
  virtual ~Output() = default;
};

struct Mixer {
  std::array<Voice*, 4> voices{};
  Output* sink_ = nullptr;
};

struct Square {
  float side;
};
struct Circle {
  float radius;
};
using Shape = std::variant<Square, Circle>;

// A coroutine's frame is on the heap unless the compiler proves it dies in its caller.
struct Counter {
  struct promise_type {
    int value = 0;
    Counter get_return_object() { return Counter{Handle::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(int next) noexcept {
      value = next;
      return {};
    }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
  };
  using Handle = std::coroutine_handle<promise_type>;
  explicit Counter(Handle made) : handle(made) {}
  Counter(Counter&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  Counter& operator=(Counter&&) = delete;
  ~Counter() {
    if (handle) {
      handle.destroy();
    }
  }
  Handle handle;
};

// The routines, defined in routines.cpp, but for gainHere, in helpers.cpp beside its helper.
float filterOnce(Filter& filter, float sample) REALTIME;
float nextSample(Voice& voice) REALTIME;
float mixVoices(Mixer& mixer) REALTIME;
void deliver(Sink& sink, float sample) REALTIME;
float gainHere(float sample) REALTIME;
float gainThere(float sample) REALTIME;
float area(const Shape& shape) REALTIME;
float callTarget(const std::function<float(float)>& target, float sample) REALTIME;
std::size_t pmrOnStack(int count) REALTIME;
int lockedCount() REALTIME;
long clockRead() REALTIME;
double rootOf(double value) REALTIME;
int startCounter(int limit) REALTIME;
int stableSort(std::array<int, 64>& values) REALTIME;
int nothrowNew(int value) REALTIME;
int alignedNew(int value) REALTIME;
std::size_t duplicate(const char* text) REALTIME;
std::size_t regrow(std::size_t size) REALTIME;
float libraryScale(float sample) REALTIME;
std::size_t record(std::vector<float>& events, float sample) REALTIME;

// The helper, inlined into gainHere in its own unit and called out of line from gainThere.
float gain(float sample) REALTIME_CALLEE;

// A coroutine, in helpers.cpp: its frame is made on the heap, where startCounter cannot see.
Counter countTo(int limit);

}  // namespace peers

// The shared library's: a voice, made there, a scale, and what reads a block it is handed.
extern "C" peers::Voice* peersLibraryVoice() REALTIME_CALLEE;
extern "C" float peersLibraryScale(float sample) REALTIME_CALLEE;
extern "C" int peersLibraryRead(const int* value) REALTIME_CALLEE;
