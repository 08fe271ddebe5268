// The Handler with a vtable.
#include <cstdio>

namespace {
struct Handler {
  virtual ~Handler() = default;
  virtual void handle(int value) { std::printf("%d\n", value); }
};
}  // namespace

void useClass(int value) {
  Handler handler;
  Handler* volatile chosen = &handler;
  chosen->handle(value);
}
