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

// A function-try-block, so the routines are still called from main itself, where a disassembly
// can find them.
int main() try {
  demo::prepareStandardOutput();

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
  // Every line already printed went out whole, since each is written in one piece. Writing this
  // one needs no heap, which has just run out.
  demo::writeStandardError("optimize_demo: out of memory\n");
  return EXIT_FAILURE;
}
