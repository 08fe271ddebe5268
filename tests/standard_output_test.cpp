// Where the output layer's two writers send their bytes on Windows: each to its own standard
// handle. Both handles are pointed at files of their own for the length of a case, so a byte that
// goes to the wrong one shows.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "standard_output.h"

namespace demo {
namespace {

// Points one standard handle at a new temporary file, deleted when closed, and puts the handle
// back when it ends.
class RedirectedHandle {
 public:
  explicit RedirectedHandle(DWORD which) : which_(which), saved_(::GetStdHandle(which)) {
    char directory[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof directory, directory);
    EXPECT_NE(length, 0u);
    EXPECT_NE(::GetTempFileNameA(directory, "out", 0, path), 0u);
    file_ = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_NE(file_, INVALID_HANDLE_VALUE) << "cannot create " << path;
    ::SetStdHandle(which_, file_);
  }
  ~RedirectedHandle() {
    ::SetStdHandle(which_, saved_);
    ::CloseHandle(file_);
  }
  RedirectedHandle(const RedirectedHandle&) = delete;
  RedirectedHandle& operator=(const RedirectedHandle&) = delete;

  [[nodiscard]] std::string written() const {
    ::SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
    std::string bytes;
    char chunk[256];
    DWORD read = 0;
    while (::ReadFile(file_, chunk, sizeof chunk, &read, nullptr) && read > 0) {
      bytes.append(chunk, read);
    }
    return bytes;
  }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

struct WriterCase {
  const char* name;
  void (*write)(std::string_view) noexcept;
  bool toStandardError;
};

class StandardHandleTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(StandardHandleTest, WritesToItsOwnHandleAndNoOther) {
  const auto& [_, write, toStandardError] = GetParam();
  const std::string_view line = "optimize_demo: out of memory\n";
  std::string toOutput;
  std::string toError;
  {
    const RedirectedHandle output(STD_OUTPUT_HANDLE);
    const RedirectedHandle error(STD_ERROR_HANDLE);
    write(line);
    toOutput = output.written();
    toError = error.written();
  }
  EXPECT_EQ(toError, toStandardError ? line : "");
  EXPECT_EQ(toOutput, toStandardError ? "" : line);
}

INSTANTIATE_TEST_SUITE_P(Writers, StandardHandleTest,
                         ::testing::Values(WriterCase{"StandardOutput", writeStandardOutput, false},
                                           WriterCase{"StandardError", writeStandardError, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo
