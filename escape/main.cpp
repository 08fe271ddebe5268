// The demonstration: runs each technique once on fixed data and prints one report line for each.
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

#include "person.h"
#include "person_pool.h"
#include "print.h"
#include "sequences.h"
#include "standard_output.h"
#include "value_passing.h"

namespace {

// Every line already printed went out whole, since each is written in one piece. Writing this one
// needs no heap, which has just run out.
[[noreturn]] void endOutOfMemory() noexcept {
  demo::writeStandardError("optimize_demo: out of memory\n");
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

// A function-try-block, so the routines are still called from main itself, where a disassembly
// can find them.
int main() try {
  demo::prepareStandardOutput();
  // operator new calls this when the heap has no room, in place of throwing std::bad_alloc, whose
  // exception object needs memory too. libstdc++ keeps a buffer for such objects, but takes it
  // from the heap before main, so a heap that is out from the start leaves it none.
  std::set_new_handler(endOutOfMemory);

  const demo::Person p{"Alice", 25};
  demo::println("优化1-值传递：", demo::processPersonNew(p));

  const auto s1 = demo::sliceEscape();
  const auto s2 = demo::sliceNoEscape();
  demo::printFormat("优化2-切片：逃逸len=%d, 不逃逸len=%d\n", std::ssize(s1), std::ssize(s2));

  auto p1 = demo::createPersonNew("Bob", 30);
  // Printed before it is released: releasing clears the record.
  demo::println("优化3-对象池：", *p1);
  demo::releasePerson(std::move(p1));
  return EXIT_SUCCESS;
} catch (const std::bad_alloc&) {
  // Thrown other than by operator new: an array size too large to allocate, say.
  endOutOfMemory();
}
