// The plain Handler: its first member is a pointer, as a vtable's would be, but the call through
// it is a function pointer's, which here reaches push_back.
#include <vector>

namespace {
struct Callbacks {
  void (*onValue)(void* context, int value);
};

struct Handler {
  const Callbacks* callbacks;
  void* context;
};

void keep(void* context, int value) { static_cast<std::vector<int>*>(context)->push_back(value); }
constexpr Callbacks keeping{keep};
}  // namespace

[[gnu::noinline]] __attribute__((used)) void deliver(const Handler* handler, int value) {
  handler->callbacks->onValue(handler->context, value);
}

int useStruct() {
  std::vector<int> values;
  Handler handler{&keeping, &values};
  for (int i = 0; i < 3; ++i) {
    Handler* volatile chosen = &handler;
    deliver(chosen, i);
  }
  return static_cast<int>(values.size());
}
