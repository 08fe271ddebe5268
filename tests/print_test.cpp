// The output layer: the exact bytes each printing call writes, and that it writes them without
// allocating. Standard output is pointed at a temporary file for the length of each case, or at a
// pipe where a write is to be cut short.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <optimize_demo/allocation_counter.h>
#include "person.h"
#include "print.h"
#include "standard_output.h"
#include "utf8.h"

namespace demo {
namespace {

// Redirects file descriptor 1 for its lifetime and hands back what was written to it.
class CapturedStdout {
 public:
  CapturedStdout() : file_(std::tmpfile()), saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~CapturedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  [[nodiscard]] std::string written() const {
    std::string bytes;
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
      bytes.push_back(static_cast<char>(c));
    }
    return bytes;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// Longer than the output layer's line buffer, so they go out in parts; the second has 3-byte
// characters across every place where a part could end.
const std::string longText(1000, 'x');
std::string repeated(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) {
    result += text;
  }
  return result;
}
const std::string longChineseText = repeated("优化", 200);

struct PrintCase {
  const char* name;
  void (*print)();
  std::string expected;
};

class PrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintTest, WritesTheExactBytesWithoutAllocating) {
  const auto& [name, print, expected] = GetParam();
  std::int64_t made = 0;
  std::string written;
  {
    const CapturedStdout captured;
    const instruments::AllocationCounter counter;
    print();
    made = counter.count();
    written = captured.written();
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(made, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintTest,
    ::testing::Values(
        PrintCase{"TextOperands",
                  [] { println("优化1-值传递：", std::string_view("Alice is 25 years old")); },
                  "优化1-值传递： Alice is 25 years old\n"},
        PrintCase{"RecordOperand",
                  [] {
                    println("优化3-对象池：", Person{"Bob", 30});
                  },
                  "优化3-对象池： {Bob 30}\n"},
        PrintCase{"EmptyNameNegativeAge",
                  [] {
                    println(Person{"", -1});
                  },
                  "{ -1}\n"},
        PrintCase{"IntegerOperands", [] { println(std::int64_t{-9}, 0, 7U); }, "-9 0 7\n"},
        // std::int8_t and std::uint8_t are signed and unsigned char: numbers, as with std::format.
        PrintCase{"ByteSizedIntegers", [] { println(std::int8_t{-5}, std::uint8_t{200}); },
                  "-5 200\n"},
        // The widest integers have more digits than a string holds without the heap.
        PrintCase{"WidestIntegers",
                  [] {
                    println(std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::uint64_t>::max());
                  },
                  "-9223372036854775808 9223372036854775807 18446744073709551615\n"},
        PrintCase{"Format", [] { printFormat("优化2-切片：逃逸len=%d, 不逃逸len=%d\n", 100, 100); },
                  "优化2-切片：逃逸len=100, 不逃逸len=100\n"},
        PrintCase{"FormatWithText", [] { printFormat("%s is %d years old", "Alice", -25); },
                  "Alice is -25 years old"},
        PrintCase{"LineLongerThanTheBuffer", [] { println(std::string_view(longText), 1); },
                  longText + " 1\n"},
        PrintCase{"MultibyteLineLongerThanTheBuffer",
                  [] { println(std::string_view(longChineseText)); }, longChineseText + "\n"}),
    [](const ::testing::TestParamInfo<PrintCase>& info) { return info.param.name; });

// The pieces a line was handed out in, recorded instead of written.
std::vector<std::string> pieces;
void recordPiece(std::string_view piece) noexcept { pieces.emplace_back(piece); }

class OutputBufferTest : public ::testing::TestWithParam<std::string_view> {};

// A console converts each piece to wide characters on its own, so no piece may end partway
// through a character.
TEST_P(OutputBufferTest, CutsALongLineOnlyBetweenWholeCharacters) {
  const std::string text = std::string(GetParam()) + longChineseText;
  pieces.clear();
  OutputBuffer out(recordPiece);
  out.append(text);
  out.flush();

  ASSERT_GT(pieces.size(), 1U) << "the line should not have fit the buffer";
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(wholeCharacterPrefix(pieces[i]), pieces[i].size()) << "piece " << i;
    joined += pieces[i];
  }
  EXPECT_EQ(joined, text);
}

// Each lead shifts the places where the buffer fills up across the 3-byte characters.
INSTANTIATE_TEST_SUITE_P(Leads, OutputBufferTest, ::testing::Values("", "a", "ab"));

void ignoreSignal(int /*signal*/) {}

// A write into a full pipe that a signal interrupts returns what it wrote so far; the rest must
// still go out. The writer fills the pipe (64 KiB) and blocks; a reader, while it waits, sends it a
// signal whose handler asks for no restart, then reads all. Should the signal come before the
// writer blocks, nothing is cut short and the test passes without proving anything.
TEST(StandardOutputTest, AWriteCutShortBySignalIsFinished) {
  struct sigaction handler {};
  handler.sa_handler = ignoreSignal;  // no SA_RESTART
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &saved), 0);
  std::array<int, 2> pipeEnds{};
  ASSERT_EQ(::pipe(pipeEnds.data()), 0);
  // Named, not unpacked: a lambda may not capture a structured binding before clang 16.
  const int readEnd = pipeEnds[0];
  const int writeEnd = pipeEnds[1];
  const std::string text = repeated("0123456789abcdef", 64 * 1024);  // 1 MiB

  std::string received;
  const pthread_t writer = ::pthread_self();
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::pthread_kill(writer, SIGUSR1);
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0; (got = ::read(readEnd, chunk.data(), chunk.size())) != 0;) {
      if (got > 0) {
        received.append(chunk.data(), static_cast<std::size_t>(got));
      }
    }
  });
  const int savedStdout = ::dup(STDOUT_FILENO);
  ::dup2(writeEnd, STDOUT_FILENO);
  writeStandardOutput(text);
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  ::close(writeEnd);
  reader.join();
  ::close(readEnd);
  ::sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

}  // namespace
}  // namespace demo
