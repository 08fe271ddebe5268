// Formats a record into new text with a single allocation: measure first, reserve once, then
// append, so no temporary string is built along the way.
#include "value_passing.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

namespace demo {

std::string processPersonNew(Person p) {
  // Room for the longest value, "-9223372036854775808": every digit plus the sign.
  char digits[std::numeric_limits<std::int64_t>::digits10 + 2];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), p.Age).ptr;
  const std::string_view age(digits, static_cast<std::size_t>(end - digits));

  constexpr std::string_view is = " is ";
  constexpr std::string_view yearsOld = " years old";

  std::string text;
  text.reserve(p.Name.size() + is.size() + age.size() + yearsOld.size());
  text.append(p.Name).append(is).append(age).append(yearsOld);
  return text;
}

}  // namespace demo
