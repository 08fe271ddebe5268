// Standard output on POSIX systems: plain write(2) calls, with no stdio buffer to allocate and no
// SIGPIPE to end the program when the reader has gone.
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "standard_output.h"

namespace demo {
namespace {

void writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void prepareStandardOutput() noexcept { std::signal(SIGPIPE, SIG_IGN); }

void writeStandardOutput(std::string_view bytes) noexcept { writeAll(STDOUT_FILENO, bytes); }

void writeStandardError(std::string_view bytes) noexcept { writeAll(STDERR_FILENO, bytes); }

}  // namespace demo
