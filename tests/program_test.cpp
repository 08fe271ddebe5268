// The built program as a user runs it: the report byte for byte, and a clean exit however standard
// output is broken.
#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has a program declare the environment itself; glibc's <unistd.h> also does.
extern "C" char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

std::string readAll(int fd) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t n = 0; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string readFile(const std::string& path) {
  // open() and fcntl() are variadic in C, for their optional third argument.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "cannot open " << path;
  if (fd < 0) {
    return {};
  }
  std::string bytes = readAll(fd);
  ::close(fd);
  return bytes;
}

// A pipe whose ends are closed in a spawned program unless it is handed them. (pipe2 would set the
// flag in the same call, but it is not POSIX; nothing else here spawns meanwhile.)
void makePipe(int (&ends)[2]) {
  ASSERT_EQ(::pipe(ends), 0);
  for (const int end : ends) {
    ASSERT_EQ(::fcntl(end, F_SETFD, FD_CLOEXEC), 0);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  }
}

// The report that every platform's build must print: 43, 49 and 30 bytes of UTF-8, line feeds only.
std::string expectedReport() { return readFile(EXPECTED_REPORT_PATH); }

// Where the program's standard output goes in a run.
enum class Stdout { Captured, Closed, DeviceFull, PipeWithoutReader };

struct Outcome {
  int exitStatus = -1;
  std::string stdoutBytes;
  std::string stderrBytes;
};

// Runs the program with the given standard output and arguments, and with `environment` added to
// the variables it inherits. The pipes are close-on-exec, so the program holds no end of
// them but the ones it is given. Its SIGPIPE is reset to the default, so the program itself must
// be what stops a dead reader from killing it.
Outcome runProgram(Stdout out = Stdout::Captured, std::vector<std::string> args = {},
                   std::vector<std::string> environment = {}) {
  int outPipe[2];
  int errPipe[2];
  makePipe(outPipe);
  makePipe(errPipe);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (out) {
    case Stdout::Captured:
    case Stdout::PipeWithoutReader:
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
      break;
    case Stdout::Closed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
    case Stdout::DeviceFull:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (out == Stdout::PipeWithoutReader) {
    ::close(outPipe[0]);
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::string program = OPTIMIZE_DEMO_PATH;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    envp.push_back(*variable);
  }
  for (std::string& variable : environment) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  Outcome run;
  if (out != Stdout::PipeWithoutReader) {
    run.stdoutBytes = readAll(outPipe[0]);
    ::close(outPipe[0]);
  }
  run.stderrBytes = readAll(errPipe[0]);
  ::close(errPipe[0]);

  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(ProgramTest, PrintsTheReportByteForByte) {
  const std::string expected = expectedReport();
  ASSERT_EQ(expected.size(), 122U);
  const Outcome run = runProgram();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.stdoutBytes, expected);
  EXPECT_EQ(run.stderrBytes, "");
}

TEST(ProgramTest, IgnoresItsArguments) {
  const Outcome run = runProgram(Stdout::Captured, {"--help", "-v", "extra"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.stdoutBytes, expectedReport());
}

struct BrokenStdoutCase {
  const char* name;
  Stdout out;
};

class BrokenStdoutTest : public ::testing::TestWithParam<BrokenStdoutCase> {};

TEST_P(BrokenStdoutTest, RunsToTheEndAndExitsZeroSilently) {
  if (GetParam().out == Stdout::DeviceFull && ::access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "this system has no /dev/full";
  }
  const Outcome run = runProgram(GetParam().out);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.stderrBytes, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenStdoutTest,
                         ::testing::Values(BrokenStdoutCase{"Closed", Stdout::Closed},
                                           BrokenStdoutCase{"DeviceFull", Stdout::DeviceFull},
                                           BrokenStdoutCase{"PipeWithoutReader",
                                                            Stdout::PipeWithoutReader}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef FAILING_MALLOC_PATH
// A file of this test run's own, created empty, for the preloaded malloc to write its count into.
class TemporaryFile {
 public:
  TemporaryFile() : path_(::testing::TempDir() + "optimize_demo_malloc_calls.XXXXXX") {
    const int fd = ::mkstemp(path_.data());
    EXPECT_GE(fd, 0) << "cannot create a file like " << path_;
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// How many times a run of the program called malloc, or 0 if that cannot be found out.
long mallocCallsOfARun(const std::string& preload) {
  const TemporaryFile countFile;
  const Outcome counted =
      runProgram(Stdout::Captured, {}, {preload, "FAILING_MALLOC_COUNT=" + countFile.path()});
  EXPECT_EQ(counted.exitStatus, 0);
  const std::string text = readFile(countFile.path());
  long calls = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), calls);
  EXPECT_TRUE(error == std::errc{} && end == text.data() + text.size())
      << "the count file " << countFile.path() << " holds \"" << text << "\", not a number";
  return calls;
}

// The stand-in fails as the C library's malloc does when the heap is out: null, with errno set
// to ENOMEM. Its malloc is called directly, from the module loaded here.
TEST(FailingMallocTest, AFailedCallSetsErrnoToENOMEM) {
  ASSERT_EQ(::setenv("FAILING_MALLOC_AT", "1", 1), 0);
  void* const module = ::dlopen(FAILING_MALLOC_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  using Malloc = void* (*)(std::size_t);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives functions as void*.
  const auto failingMalloc = reinterpret_cast<Malloc>(::dlsym(module, "malloc"));
  ASSERT_NE(failingMalloc, nullptr);
  errno = 0;
  EXPECT_EQ(failingMalloc(16), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  ::unsetenv("FAILING_MALLOC_AT");
  ::dlclose(module);
}
#endif

// Every allocation of a run is made to fail in turn, from the first to the last the run makes:
// once alone, and once with every later allocation failing too, so that nothing the program does
// after running out may need the heap.
TEST(ProgramTest, RunningOutOfMemoryAnywhereEndsCleanlyWithOneLineOnStandardError) {
#ifndef FAILING_MALLOC_PATH
  GTEST_SKIP() << "needs malloc replaced by LD_PRELOAD: built only with glibc, and without a "
                  "sanitizer, whose own malloc cannot be replaced";
#else
  const std::string preload = "LD_PRELOAD=" FAILING_MALLOC_PATH;
  const long calls = mallocCallsOfARun(preload);
  ASSERT_GE(calls, 2);

  const std::string report = expectedReport();
  const auto expectCleanEnd = [&](const Outcome& run) {
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.stderrBytes, "optimize_demo: out of memory\n");
    EXPECT_TRUE(report.starts_with(run.stdoutBytes)) << run.stdoutBytes;
    EXPECT_TRUE(run.stdoutBytes.empty() || run.stdoutBytes.ends_with('\n'))
        << "a report line was cut short: " << run.stdoutBytes;
  };
  for (long k = 1; k <= calls; ++k) {
    const std::string at = std::to_string(k);
    SCOPED_TRACE("allocation " + at + " of " + std::to_string(calls) + " fails");
    const Outcome once = runProgram(Stdout::Captured, {}, {preload, "FAILING_MALLOC_AT=" + at});
    // libstdc++ allocates a buffer for its own use before main, and carries on without it when
    // that fails.
    if (k == 1 && once.exitStatus == 0) {
      EXPECT_EQ(once.stdoutBytes, report);
      EXPECT_EQ(once.stderrBytes, "");
    } else {
      expectCleanEnd(once);
    }
    SCOPED_TRACE("and every allocation after it");
    expectCleanEnd(runProgram(Stdout::Captured, {}, {preload, "FAILING_MALLOC_FROM=" + at}));
  }
#endif
}

}  // namespace
