// A mutex made by hand with the priority-protect protocol, whose lock allocates the thread's table
// of priority ceilings the first time: locked outside std::mutex, the gate must fail it.
#include <pthread.h>

namespace {
pthread_mutex_t guarded;
int shared = 0;
}  // namespace

[[gnu::noinline]] int lockedCount() {
  pthread_mutex_lock(&guarded);
  const int count = ++shared;
  pthread_mutex_unlock(&guarded);
  return count;
}

int main() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_PROTECT);
  pthread_mutex_init(&guarded, &attributes);
  return lockedCount() == 1 ? 0 : 1;
}
