// Standard output on Windows: a console gets the text as wide characters, so it shows the same
// characters whatever its code page; a file, pipe or device gets the UTF-8 bytes unchanged.
#include <cstddef>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "standard_output.h"
#include "utf8.h"

namespace demo {
namespace {

// Converts and writes as much of `bytes` as it can, consuming what it wrote. False if a
// conversion or a write failed; what is left of `bytes` then still has to go out.
bool writeConsole(HANDLE console, std::string_view& bytes) noexcept {
  // UTF-16 needs no more units than UTF-8 needs bytes, so each piece fits this stack buffer.
  constexpr std::size_t piece = 256;
  wchar_t wide[piece];
  while (!bytes.empty()) {
    const std::size_t size = wholeCharacterPrefix(bytes.substr(0, piece));
    if (size == 0) {
      // Only the tail of a character that was cut short: nothing can make it whole.
      return false;
    }
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(size), wide,
                                            static_cast<int>(piece));
    DWORD written = 0;
    if (units == 0 ||
        !::WriteConsoleW(console, wide, static_cast<DWORD>(units), &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(size);
  }
  return true;
}

void writeBytes(HANDLE out, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// Writes to one of the process's standard handles, as text to a console and as bytes elsewhere.
void writeStandardHandle(DWORD which, std::string_view bytes) noexcept {
  const HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode) && writeConsole(out, bytes)) {
    return;
  }
  writeBytes(out, bytes);
}

}  // namespace

// Binary mode, so that nothing written through the C stream either ever gains a carriage return.
// A program started with standard output closed has no descriptor for it (the UCRT gives -2),
// and _setmode on that calls the invalid-parameter handler, which ends the process by default:
// then there is nothing to set. Standard error is only ever written through its handle, so it
// needs no mode.
void prepareStandardOutput() noexcept {
  if (const int descriptor = ::_fileno(stdout); descriptor >= 0) {
    ::_setmode(descriptor, _O_BINARY);
  }
}

void writeStandardOutput(std::string_view bytes) noexcept {
  // Whatever went through the C stream comes first, in order.
  std::fflush(stdout);
  writeStandardHandle(STD_OUTPUT_HANDLE, bytes);
}

void writeStandardError(std::string_view bytes) noexcept {
  writeStandardHandle(STD_ERROR_HANDLE, bytes);
}

}  // namespace demo
