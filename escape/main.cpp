// The demonstration: runs each technique once on fixed data and prints one report line for each.
#include <iterator>
#include <utility>

#include "person.h"
#include "person_pool.h"
#include "print.h"
#include "sequences.h"
#include "standard_output.h"
#include "value_passing.h"

int main() {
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
}
