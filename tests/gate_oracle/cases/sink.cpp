// Deleting a library's object through its virtual destructor: the slot holds the deleting
// destructor, which frees, not the complete-object one of the same name.
#include <cstdio>

#include "sink.h"

[[gnu::noinline]] void dispose(Sink* sink) { delete sink; }

int main() {
  Sink* sink = makeSink();
  std::printf("%d\n", sink->write(1));
  dispose(sink);
}
