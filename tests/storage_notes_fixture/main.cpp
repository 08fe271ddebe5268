// A program whose heap calls the storage report's tests know by line: one reached through a
// function inlined from a header (and one line with several routes), one the run never reaches, a
// routine with none at all, one that reaches the heap only on the way to throwing, one whose call's
// target the code does not say, one in a destructor the compiler writes, and a record whose members
// each grow; and, in virtual_calls.cpp, calls through vtables.
#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "grow.h"
#include "virtual_calls.h"

[[gnu::noinline]] std::vector<int> fill(int value) {
  std::vector<int> values;
  grow(values, value);
  return values;
}

// One line, several routes to operator new: each number's text, and the texts joined.
[[gnu::noinline]] std::string range(int low, int high) {
  return std::to_string(low) + '-' + std::to_string(high);  // the routes' one line
}

[[gnu::noinline]] std::vector<int> maybe(bool wanted) {
  std::vector<int> values;
  if (wanted) {
    values.push_back(1);  // never reached in the run
  }
  return values;
}

[[gnu::noinline]] int plain(int value) {  // no heap call
  return value * 3;
}

[[gnu::noinline]] int checked(const std::vector<int>& values, std::size_t index) {
  return values.at(index);  // throws, allocating its exception, when out of range
}

// Volatile, so that no optimiser can tell which function it holds.
int (*volatile step)(int) = plain;

[[gnu::noinline]] int through(int value) {
  return step(value) + 1;  // the call through a pointer
}

// A member function, inlined, assigning its first member: the string's `this` is the record's,
// and the note names it by its field, never `this`.
struct Named {
  std::string name;

  void rename(const char* text) {
    name = text;  // the member's assignment
  }
};

[[gnu::noinline]] std::size_t renamed(const char* text) {
  Named named;
  named.rename(text);
  return named.name.size();
}

// A record of two vectors, each grown through its own member: a note names each by its path. Of
// two element types that fill's vector does not hold, so that each push_back is called once and
// inlined, and the compiler's choices here leave fill's alone.
struct Meter {
  std::vector<double> samples;
  std::vector<long> overflow;
};

[[gnu::noinline]] std::size_t measure(Meter& meter, int value) {
  meter.samples.push_back(value);   // the first member's growth
  meter.overflow.push_back(value);  // the second member's growth
  return meter.samples.size() + meter.overflow.size();
}

// Its destructor is implicit: the compiler writes it, freeing the vector, at this line.
struct Samples {
  std::vector<int> values;
};

[[gnu::noinline]] std::size_t dropped(int count) {
  const auto samples = std::make_unique<Samples>();
  samples->values.assign(static_cast<std::size_t>(count), 1);
  return samples->values.size();
}

namespace {
fixture::Doubler chosenDoubler;
fixture::Negator chosenNegator;
fixture::Recorder chosenRecorder;
fixture::Sealed chosenSealed;
}  // namespace

// Out of line even in a link-time optimised build, so that the call's caller is left to know the
// object by the declared return type alone.
[[gnu::noinline]] fixture::Quiet& fixture::chosenQuiet(int value) {
  return value > 5 ? static_cast<Quiet&>(chosenNegator) : chosenDoubler;
}

[[gnu::noinline]] fixture::Noisy& fixture::chosenNoisy(int value) {
  return value > 5 ? static_cast<Noisy&>(chosenSealed) : chosenRecorder;
}

int main(int argc, char** /*argv*/) {
  fixture::Doubler doubler;
  fixture::Negator negator;
  fixture::Recorder recorder;
  fixture::Sealed sealed;
  // Which object each call gets is the run's to say, not the compiler's.
  fixture::Quiet& quiet = argc > 5 ? static_cast<fixture::Quiet&>(negator) : doubler;
  fixture::Noisy& noisy = argc > 5 ? static_cast<fixture::Noisy&>(sealed) : recorder;
  std::cout << fixture::stepQuiet(quiet, argc) + fixture::stepNoisy(noisy, argc) +
                   fixture::stepSealed(sealed, argc) + fixture::stepKnown(argc) +
                   fixture::stepChosenQuiet(argc) + fixture::stepChosenNoisy(argc)
            << '\n';
  const auto filled = fill(argc);
  const auto span = range(argc, argc + 1);
  const auto kept = maybe(argc > 5);
  const std::size_t held = dropped(argc);
  Meter meter;
  const std::size_t measured = measure(meter, argc);
  std::cout << filled.size() << ' ' << span << ' ' << kept.size() << ' ' << plain(argc) << ' '
            << checked(filled, 0) << ' ' << through(argc) << ' ' << held << ' ' << measured << ' '
            << renamed(argc > 5 ? "short" : "a name too long for the string's own buffer") << '\n';
}
