// Two functions the linker folds into one address: their code is the same, their objects' types
// are not, and only the logger allocates.
#include <cstdio>
#include <string>

struct Filter {
  virtual ~Filter() = default;
  virtual int process(int sample) = 0;
};
struct Logger {
  virtual ~Logger() = default;
  virtual int process(int sample) = 0;
};

[[gnu::noinline]] int filterSample(Filter& filter, int sample) { return filter.process(sample); }
[[gnu::noinline]] int logSample(Logger& logger, int sample) { return logger.process(sample); }

namespace {
struct Halve final : Filter {
  int process(int sample) override { return sample / 2; }
};
std::string* kept = nullptr;
// Keeps what it allocates, so that no compiler may leave the allocation out.
struct Record final : Logger {
  int process(int sample) override {
    kept = new std::string(static_cast<std::size_t>(64 + sample), 'x');
    return static_cast<int>(kept->size());
  }
};
}  // namespace

Filter* volatile filterUsed = nullptr;
Logger* volatile loggerUsed = nullptr;

int main(int argc, char**) {
  Halve halve;
  Record record;
  filterUsed = &halve;
  loggerUsed = &record;
  std::printf("%d %d\n", filterSample(*filterUsed, argc), logSample(*loggerUsed, argc));
}
