// Where the output layer's two writers send their bytes on Windows: each to its own standard
// handle. Both handles are pointed at files of their own for the length of a case, so a byte that
// goes to the wrong one shows. And what a console shows of a line longer than the writer converts
// at once.
#include <gtest/gtest.h>

#include <cstdlib>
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

// A console gets the text converted to wide characters, a piece of at most 256 bytes at a time. A
// line of "x" and 200 two-byte characters puts a character across the first cut, which must move
// back to the character's start, or the console shows a replacement character for each half.
// There is a console only when the test runs on a terminal: the windows_console_long_line test
// runs it on one, and says so with OPTIMIZE_DEMO_IN_CONSOLE; elsewhere it is skipped.
TEST(ConsoleTest, ALineLongerThanOnePieceShowsWhole) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(out, &mode)) {
    ASSERT_EQ(std::getenv("OPTIMIZE_DEMO_IN_CONSOLE"), nullptr) << "standard output is no console";
    GTEST_SKIP() << "standard output is not a console";
  }
  std::string line = "x";
  std::wstring expected = L"x";
  for (int i = 0; i < 200; ++i) {
    line += "\xC3\xA9";
    expected += L'\u00E9';
  }
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(out, &before));

  writeStandardOutput(line);

  std::wstring shown(expected.size(), L'?');
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(out, shown.data(), static_cast<DWORD>(shown.size()),
                                            before.dwCursorPosition, &read));
  writeStandardOutput("\n");
  EXPECT_EQ(read, expected.size());
  EXPECT_TRUE(shown == expected) << "the console shows something else than the line written";
}

}  // namespace
}  // namespace demo
