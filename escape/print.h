// Printing without touching the heap: each line is put together in a fixed buffer on the stack and
// handed to standard output in one write, or in a few when it is longer than the buffer.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "decimal.h"
#include "person.h"
#include "standard_output.h"
#include "utf8.h"

namespace demo {

// A line on its way to standard output.
class OutputBuffer {
 public:
  // Where the bytes go. A plain function pointer, so a test can see the pieces a long line is cut
  // into without the buffer costing more than a pointer.
  using Sink = void (*)(std::string_view) noexcept;

  // The bytes are left unset: each is written before it is read, and zeroing 256 of them for
  // every line would be wasted work.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit OutputBuffer(Sink sink = writeStandardOutput) noexcept : sink_(sink) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() = default;

  void append(std::string_view text) noexcept {
    while (!text.empty()) {
      if (room() == 0) {
        writeWholeCharacters();
      }
      const std::size_t part = std::min(text.size(), room());
      std::copy_n(text.data(), part, bytes_.data() + used_);
      used_ += part;
      text.remove_prefix(part);
    }
  }

  void flush() noexcept {
    sink_(std::string_view(bytes_.data(), used_));
    used_ = 0;
  }

 private:
  [[nodiscard]] std::size_t room() const noexcept { return bytes_.size() - used_; }

  // Writes a full buffer up to its last whole character and keeps the rest (3 bytes at most) for
  // the next write: a console that converts each write to wide characters must see no half of one.
  void writeWholeCharacters() noexcept {
    const std::string_view full(bytes_.data(), used_);
    const std::size_t whole = wholeCharacterPrefix(full);
    sink_(full.substr(0, whole));
    std::copy(full.begin() + static_cast<std::ptrdiff_t>(whole), full.end(), bytes_.begin());
    used_ -= whole;
  }

  Sink sink_;
  // Enough for every line of the report; a longer line is simply written in parts.
  std::array<char, 256> bytes_;
  std::size_t used_ = 0;
};

// The default form of an operand: text unchanged, integers in decimal, a record as its fields in
// order, space-separated, in braces.
inline void appendDefaultForm(OutputBuffer& out, std::string_view text) noexcept {
  out.append(text);
}

void appendDefaultForm(OutputBuffer& out, Integer auto value) noexcept {
  out.append(Decimal(value).view());
}

inline void appendDefaultForm(OutputBuffer& out, const Person& p) noexcept {
  out.append("{");
  out.append(p.Name);
  out.append(" ");
  out.append(Decimal(p.Age).view());
  out.append("}");
}

// What println and printFormat can print: text, numbers and records. A character or a bool is
// none of these, so passing one fails to compile here instead of printing a number.
template <typename T>
concept HasDefaultForm = requires(OutputBuffer& out, const T& value) {
  appendDefaultForm(out, value);
};

// Prints the operands in their default forms, one space apart, then a line feed.
template <HasDefaultForm First, HasDefaultForm... Rest>
void println(const First& first, const Rest&... rest) noexcept {
  OutputBuffer out;
  appendDefaultForm(out, first);
  ((out.append(" "), appendDefaultForm(out, rest)), ...);
  out.append("\n");
  out.flush();
}

namespace detail {
// Declared, never defined: a consteval call to it fails to compile, naming the problem.
void formatDoesNotMatchItsArguments();

template <typename T>
consteval char conversionFor() {
  return Integer<T> ? 'd' : 's';
}
}  // namespace detail

// A printf-style format whose conversions are checked against the argument types when the program
// is compiled: "%d" takes an integer, "%s" text. No other conversions exist, so '%' has no escape.
template <typename... Args>
class FormatString {
 public:
  template <typename Text>
  requires std::convertible_to<const Text&, std::string_view>
  consteval FormatString(const Text& text) : text_(text) {
    if (!matchesArguments(text_)) {
      detail::formatDoesNotMatchItsArguments();
    }
  }

  [[nodiscard]] constexpr std::string_view text() const noexcept { return text_; }

 private:
  static consteval bool matchesArguments(std::string_view text) {
    constexpr std::array<char, sizeof...(Args)> expected = {detail::conversionFor<Args>()...};
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        continue;
      }
      if (used == expected.size() || i + 1 == text.size() || text[i + 1] != expected[used]) {
        return false;
      }
      ++used;
      ++i;
    }
    return used == expected.size();
  }

  std::string_view text_;
};

// Prints `format` with each conversion replaced by the next argument's default form.
template <HasDefaultForm... Args>
void printFormat(FormatString<std::type_identity_t<Args>...> format, const Args&... args) noexcept {
  OutputBuffer out;
  std::string_view rest = format.text();
  const auto appendNext = [&](const auto& arg) {
    const std::size_t conversion = rest.find('%');
    out.append(rest.substr(0, conversion));
    appendDefaultForm(out, arg);
    rest.remove_prefix(conversion + 2);
  };
  (appendNext(args), ...);
  out.append(rest);
  out.flush();
}

}  // namespace demo
