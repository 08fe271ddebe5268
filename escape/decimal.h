// An integer's decimal digits in a buffer of their own, so that formatting a number never needs
// the heap.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <limits>
#include <string_view>
#include <type_traits>

namespace demo {

template <typename T, typename... Types>
concept OneOf = (std::same_as<T, Types> || ...);

// A type whose values are numbers: every integral type but bool and the types of characters (char,
// wchar_t and the charN_t), which the language counts as integral but which are not printed as
// numbers (nor by std::format). signed char and unsigned char are numbers here, as std::format
// prints them: they are what std::int8_t and std::uint8_t name.
template <typename T>
concept Integer = std::integral<T> &&
    !OneOf<std::remove_cv_t<T>, bool, char, wchar_t, char8_t, char16_t, char32_t>;

template <Integer T>
class Decimal {
 public:
  // The digits are left unset: to_chars writes them, and zeroing them first would only be undone.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit Decimal(T value) noexcept
      : size_(static_cast<std::size_t>(std::to_chars(digits_, std::end(digits_), value).ptr -
                                       digits_)) {}

  [[nodiscard]] std::string_view view() const noexcept { return {digits_, size_}; }

 private:
  // Every digit of the widest value of T, and a sign: "-9223372036854775808" for int64_t.
  char digits_[std::numeric_limits<T>::digits10 + 2];
  std::size_t size_;
};

}  // namespace demo
