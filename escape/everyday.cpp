// The everyday forms and the ones that avoid their allocations, side by side.
#include "everyday.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace demo {
namespace {

// Takes its callback as whatever type the caller has: nothing is copied, and the call can inline.
template <typename Matches>
std::int64_t countMatchingWith(const std::vector<Person>& people, const Matches& matches) {
  // By reference: count_if takes its predicate by value, and a copied std::function copies its
  // callable to the heap once more. (Not std::ranges::count_if, which libc++ 14 lacks.)
  return std::count_if(people.begin(), people.end(), std::cref(matches));
}

// Takes its callback as std::function, as an interface that must accept any callable does.
DEMO_NOINLINE std::int64_t countMatching(const std::vector<Person>& people,
                                         const std::function<bool(const Person&)>& matches) {
  return countMatchingWith(people, matches);
}

// The callback both forms use, capturing callbackCaptureBytes.
auto startsWithAndIsAtLeast(std::string_view prefix, std::int64_t minimumAge) {
  const auto matches = [prefix, minimumAge](const Person& p) {
    return p.Age >= minimumAge && p.Name.starts_with(prefix);
  };
  static_assert(sizeof(matches) == callbackCaptureBytes);
  return matches;
}

template <typename Map>
Map fillSquares(Map squares, std::int64_t n) {
  for (std::int64_t key = 0; key < n; ++key) {
    squares.emplace(key, key * key);
  }
  return squares;
}

}  // namespace

std::string joinWithPlus(const Person& p) {
  return p.Name + " is " + std::to_string(p.Age) + " years old";
}

std::int64_t callbackInFunction(const std::vector<Person>& people, std::string_view prefix,
                                std::int64_t minimumAge) {
  return countMatching(people, startsWithAndIsAtLeast(prefix, minimumAge));
}

std::int64_t callbackAsTemplate(const std::vector<Person>& people, std::string_view prefix,
                                std::int64_t minimumAge) {
  return countMatchingWith(people, startsWithAndIsAtLeast(prefix, minimumAge));
}

std::shared_ptr<Person> shareFromUnique(std::string_view name, std::int64_t age) {
  // The record is made first; the shared_ptr that takes it over allocates its counts apart.
  std::shared_ptr<Person> shared = std::make_unique<Person>(Person{std::string(name), age});
  return shared;
}

std::shared_ptr<Person> shareWithMakeShared(std::string_view name, std::int64_t age) {
  return std::make_shared<Person>(Person{std::string(name), age});
}

Squares fillMapFromEmpty(std::int64_t n) { return fillSquares(Squares{}, n); }

Squares fillMapReserved(std::int64_t n) {
  Squares squares;
  squares.reserve(static_cast<std::size_t>(std::max(n, std::int64_t{0})));
  return fillSquares(std::move(squares), n);
}

std::int64_t countSpacesInString(const std::string& text) {
  return std::count(text.begin(), text.end(), ' ');
}

std::int64_t countSpacesInView(std::string_view text) {
  return std::count(text.begin(), text.end(), ' ');
}

}  // namespace demo
