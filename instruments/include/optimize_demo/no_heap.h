// Marks in the source for the no-heap gate (optimize-demo-storage-report --no-heap --marked): a
// routine that must never reach the heap, and one call of a routine's that you vouch for.
//
//   OPTIMIZE_DEMO_NO_HEAP(audio::render);
//   OPTIMIZE_DEMO_NO_HEAP_VOUCH(audio::render, fftwf_execute);
//
// Write a mark at namespace scope, after what it names is declared, one mark a line. Each mark
// records the addresses of the functions it names, so renaming one is a compile error rather than a
// gate that silently checks nothing, and the gate finds the functions by those addresses, never by
// a name it could confuse with another. A member function is named with its class, Class::member;
// a virtual one is vouched for by its class and slot, for every override. An overloaded name is
// picked with OPTIMIZE_DEMO_NO_HEAP_AS(int (*)(int), scale), the pointer type first.
//
// The marks are kept in a section of their own that the linker keeps even with --gc-sections
// (the attributes used and retain) and that the program never reads: they add no code, only 64
// bytes each and their strings. On a target that is not ELF, where the gate cannot read the
// program, the marks only check that the names exist.
#pragma once

namespace optimize_demo::no_heap_marks {

enum class Kind : unsigned { check = 1, vouch = 2 };

// One mark as the gate reads it: 64 bytes whatever the functions' types (a function pointer's
// 8 bytes, or a member function pointer's 16), each field at an offset of its own.
template <class Routine, class Callee>
struct alignas(16) Mark {
  Kind kind;
  unsigned line;
  const char* file;
  const char* callee_spelling;
  alignas(16) Routine routine;
  alignas(16) Callee callee;
};

template <class Routine, class Callee>
constexpr Mark<Routine, Callee> mark(Kind kind, unsigned line, const char* file,
                                     const char* callee_spelling, Routine routine, Callee callee) {
  static_assert(sizeof(Routine) <= 16 && sizeof(Callee) <= 16, "a function's address");
  return {kind, line, file, callee_spelling, routine, callee};
}

}  // namespace optimize_demo::no_heap_marks

#define OPTIMIZE_DEMO_NO_HEAP_JOIN2(a, b) a##b
#define OPTIMIZE_DEMO_NO_HEAP_JOIN(a, b) OPTIMIZE_DEMO_NO_HEAP_JOIN2(a, b)
#define OPTIMIZE_DEMO_NO_HEAP_NAME OPTIMIZE_DEMO_NO_HEAP_JOIN(optimize_demo_no_heap_mark_, __LINE__)

#if defined(__ELF__)
#define OPTIMIZE_DEMO_NO_HEAP_KEPT [[gnu::used, gnu::retain, gnu::section("optimize_demo_marks")]]
#else
#define OPTIMIZE_DEMO_NO_HEAP_KEPT [[maybe_unused]]
#endif

#define OPTIMIZE_DEMO_NO_HEAP_MARK(kind, routine, spelling, callee)                              \
  OPTIMIZE_DEMO_NO_HEAP_KEPT static constexpr auto OPTIMIZE_DEMO_NO_HEAP_NAME =                  \
      ::optimize_demo::no_heap_marks::mark(::optimize_demo::no_heap_marks::Kind::kind, __LINE__, \
                                           __FILE__, spelling, routine, callee)

// Checks that `routine` never reaches the heap.
#define OPTIMIZE_DEMO_NO_HEAP(routine) OPTIMIZE_DEMO_NO_HEAP_MARK(check, &routine, nullptr, nullptr)

// The same for one overload of an overloaded name: `type` is the pointer to it, as in
// OPTIMIZE_DEMO_NO_HEAP_AS(int (*)(double), scale).
#define OPTIMIZE_DEMO_NO_HEAP_AS(type, routine) \
  OPTIMIZE_DEMO_NO_HEAP_MARK(check, static_cast<type>(&routine), nullptr, nullptr)

// Your word that the calls `caller` makes of `callee` never reach the heap: the routes through
// them are left out of every check, and the gate lists the vouch with them. Other callers of
// `callee` stay checked.
#define OPTIMIZE_DEMO_NO_HEAP_VOUCH(caller, callee) \
  OPTIMIZE_DEMO_NO_HEAP_MARK(vouch, &caller, #callee, &callee)
