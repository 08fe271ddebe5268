#!/usr/bin/env python3
"""Writes small C++ programs whose every routine is known, by construction, to reach the heap on
an ordinary path or not, for the no-heap gate to be checked against.

    generate.py SEED DIRECTORY [--routines N] [--only ROUTINE] [--narrow]

Each routine (`route_K`) does a few steps, each chosen by the seed: work that allocates in one of
the ways the language and the C library offer, or work that does not; a call of a later routine
(so the calls form no cycle); a virtual call on an interface whose implementations sit in the
program's units (in anonymous namespaces whose class names repeat across units), or in a shared
library built beside it; a call through a table of function pointers, a std::function, or a
plain struct of function pointers named as another unit's class with a vtable; a call the source
marks cold, taken when the environment says so; and a throw that no run takes. Beside those, drawn
from a stream of their own so that --narrow leaves the rest of a seed's program as it was: a call
through a function pointer right after a load from a table of constants (which looks like a
switch's jump); a switch in a loop, its table's address kept out of the loop, with one case
marked unlikely that the loop takes; a virtual call on a class defined inside the routine, on a
class's second base (through a thunk), on a virtual base, and on what a second base's function
returns as itself (through a covariant return's thunk); a virtual call on an object taken
from a container, and on one a global holds that another unit sets; a signal raised, whose
handler the driver installs; and a call of the program's hidden namesake of a library's
function, or of the library's function that calls its own. A routine can allocate when a step of
its own can, or a routine, implementation, target or handler it calls can.

The driver holds the worst case the program allows: each interface's object is an implementation
that allocates where one does, each pointer's target one that allocates where one does, and the
cold calls taken. Run under the counter (counter.c, preloaded), it prints each routine's
allocations in one call, so that the truth written beside the program is checked against the
binary before the gate is: a routine that can allocate does so in that run, and one that cannot
makes no allocation.
"""

import argparse
import json
import random
from pathlib import Path

UNITS = 3
INTERFACES = 4
TABLES = 2

# Work that allocates, each as a statement block that adds to `acc` from `x`. Each block keeps its
# pointer where the compiler cannot see it unused (`keep`), so that no allocation is elided.
ALLOCATING = {
    "new": "{ auto* p = new int(x); keep(p); acc += *p; delete p; }",
    "new[]": "{ auto* p = new int[4]{x}; keep(p); acc += p[0]; delete[] p; }",
    "nothrow new": "{ auto* p = new (std::nothrow) int(x); keep(p); acc += p ? *p : 0; delete p; }",
    "aligned new": "{ auto* p = new Wide{x}; keep(p); acc += p->value; delete p; }",
    "malloc": "{ void* p = std::malloc(16); keep(p); acc += p != nullptr; std::free(p); }",
    "calloc": "{ void* p = std::calloc(4, 4); keep(p); acc += p != nullptr; std::free(p); }",
    "realloc": "{ void* p = std::realloc(nullptr, 24); keep(p); acc += !!p; std::free(p); }",
    "reallocarray": "{ void* p = reallocarray(nullptr, 3, 8); keep(p); acc += !!p; std::free(p); }",
    "aligned_alloc": "{ void* p = std::aligned_alloc(64, 64); keep(p); acc += !!p; std::free(p); }",
    "posix_memalign": (
        "{ void* p = nullptr; acc += posix_memalign(&p, 64, 64); keep(p); std::free(p); }"
    ),
    "memalign": "{ void* p = memalign(64, 64); keep(p); acc += p != nullptr; std::free(p); }",
    "valloc": "{ void* p = valloc(64); keep(p); acc += p != nullptr; std::free(p); }",
    "strdup": '{ char* p = strdup(x > 0 ? "sample" : "two"); keep(p); acc += *p; std::free(p); }',
    "vector": "{ std::vector<int> v; v.push_back(x); keep(v.data()); acc += v[0]; }",
    "string": (
        "{ std::string s(static_cast<std::size_t>(40 + (x & 7)), 'a'); keep(s.data());"
        " acc += static_cast<int>(s.size()); }"
    ),
    "make_shared": "{ auto p = std::make_shared<int>(x); keep(p.get()); acc += *p; }",
    "coroutine": "{ auto counter = countTo(x & 3); acc += counter.next(); }",
}
QUIET = {
    "arithmetic": "{ acc += x * 3 + 1; }",
    "array": "{ int a[8]{}; a[x & 7] = x; keep(a); acc += a[(x + 1) & 7]; }",
    "to_chars": (
        "{ char text[16]; auto end = std::to_chars(text, text + sizeof text, x).ptr;"
        " keep(text); acc += static_cast<int>(end - text); }"
    ),
}

PRELUDE = """\
// Written by tests/gate_oracle/generate.py: each routine's truth is in truth.json.
#include "program.h"

#include <malloc.h>
#include <charconv>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {
constexpr int kWeights[8] = {3, 1, 4, 1, 5, 9, 2, 6};
}  // namespace
"""

HEADER = """\
// Written by tests/gate_oracle/generate.py.
#pragma once
#include <functional>
{includes}
// Each routine is kept whole and under its own name, for the gate to be asked about it: GCC would
// otherwise clone one with its constant arguments folded in, and drop the original.
#if defined(__clang__)
#define ROUTINE [[gnu::noinline]]
#else
#define ROUTINE [[gnu::noipa]]
#endif

// What the compiler cannot see through: a pointer kept here is used, so no allocation is elided.
void keep(const void* pointer);

{interfaces}
using Target = int (*)(int);

// The objects, targets and choices every routine works on: the driver fills it.
struct Env {{
{fields}
  std::function<int(int)> function;
  Target weighted = nullptr;
  bool cold = false;
}};

{wider}{routines}
{factories}
"""

# What the wider steps share: the objects held in containers and in globals, which the driver
# fills, and the flag a signal's handler sets.
WIDER_INCLUDES = "#include <array>\n#include <csignal>\n"
WIDER_HEADER = """\
{globals}
extern volatile int signalled;
void onSignal(int signal);
int throughLibrary(int x);

"""

SUPPORT = """\
// Written by tests/gate_oracle/generate.py: what the units share.
#include "program.h"

void keep(const void* pointer) {
  static const void* volatile kept;
  kept = pointer;
}
"""

COROUTINE = """\
namespace {
// A generator of one value: its frame is allocated unless the compiler elides it.
struct Counter {
  struct promise_type {
    int value = 0;
    Counter get_return_object() { return Counter{Handle::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(int v) noexcept { value = v; return {}; }
    void return_void() noexcept {}
    void unhandled_exception() { std::terminate(); }
  };
  using Handle = std::coroutine_handle<promise_type>;
  explicit Counter(Handle h) : handle(h) { keep(h.address()); }
  Counter(Counter&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  ~Counter() {
    if (handle) handle.destroy();
  }
  int next() { handle.resume(); return handle.promise().value; }
  Handle handle;
};
[[gnu::noinline]] Counter countTo(int n) { co_yield n + 1; }
struct alignas(64) Wide { int value; };
}  // namespace
"""

# Each unit's `deliver`: in one unit, a call through a class named Handler that has a vtable; in
# the others, through a plain struct of the same name that holds a pointer to a struct of
# function pointers. Both reach `handled`.
HANDLER_CLASS = """\
namespace {
struct Handler {
  virtual ~Handler() = default;
  virtual int handle(int x) { return handled(x); }
};
[[gnu::noinline]] int deliverTo(Handler* handler, int x) { return handler->handle(x); }
[[gnu::noinline]] int deliver(int x) {
  Handler handler;
  Handler* volatile chosen = &handler;
  return deliverTo(chosen, x);
}
}  // namespace
"""
HANDLER_STRUCT = """\
namespace {
struct Callbacks {
  int (*onValue)(int);
};
struct Handler {
  const Callbacks* callbacks;
  int bias;
};
constexpr Callbacks callbacks{handled};
[[gnu::noinline]] int deliverTo(const Handler* handler, int x) {
  return handler->callbacks->onValue(x + handler->bias);
}
[[gnu::noinline]] int deliver(int x) {
  Handler handler{&callbacks, 0};
  const Handler* volatile chosen = &handler;
  return deliverTo(chosen, x);
}
}  // namespace
"""


class Program:
    """One generated program: its routines' steps, its classes and targets, and the truth."""

    def __init__(self, seed, routines, wider=True):
        self.random = random.Random(seed)
        # The steps added since the first generator, drawn apart from the others.
        self.wider = random.Random(seed * 7919 + 1) if wider else None
        self.seed = seed
        self.count = routines
        # Each interface's implementations: (where: "unit N" or "library", allocates).
        self.implementations = {
            k: [self.placement() for _ in range(self.random.randint(1, 3))]
            for k in range(INTERFACES)
        }
        self.tables = {t: [self.random.random() < 0.4 for _ in range(2)] for t in range(TABLES)}
        self.function_allocates = self.random.random() < 0.5
        self.handler_allocates = self.random.random() < 0.5
        self.weighted_allocates = self.wider.random() < 0.5 if self.wider else False
        self.signal_allocates = self.wider.random() < 0.5 if self.wider else False
        # Whether the program's hidden namesake of a library's function allocates, and the
        # library's own, which the library's calls bind to.
        self.namesakes_allocate = {
            where: self.wider.random() < 0.5 if self.wider else False
            for where in ("program", "library")
        }
        self.steps = [self.steps_of(k) for k in range(routines)]
        self.truth = {}
        for k in reversed(range(routines)):
            self.truth[name(k)] = any(self.step_allocates(step) for step in self.steps[k])
        self.kept = list(range(routines))

    def only(self, routine):
        """Keeps one routine and those it calls, the smallest program that shows what the gate
        says of it: the same seed gives the same steps, so the same code."""
        wanted, kept = [int(routine.removeprefix("route_"))], set()
        while wanted:
            k = wanted.pop()
            if k not in kept:
                kept.add(k)
                wanted += [value for kind, value in self.steps[k] if kind == "call"]
        self.kept = sorted(kept)
        self.truth = {name(k): self.truth[name(k)] for k in self.kept}

    def placement(self):
        where = self.random.choice([f"unit {u}" for u in range(UNITS)] + ["library"] * 2)
        return where, self.random.random() < 0.5

    def steps_of(self, k):
        steps = []
        for _ in range(self.random.randint(1, 3)):
            roll = self.random.random()
            later = k + 1 < self.count
            if roll < 0.25 and later:
                steps.append(("call", self.random.randrange(k + 1, min(self.count, k + 12))))
            elif roll < 0.45:
                steps.append(("virtual", self.random.randrange(INTERFACES)))
            elif roll < 0.52:
                steps.append(("table", self.random.randrange(TABLES)))
            elif roll < 0.57:
                steps.append(("function", None))
            elif roll < 0.62:
                steps.append(("handler", None))
            elif roll < 0.70:
                steps.append(("cold", self.random.random() < 0.6))
            elif roll < 0.75:
                steps.append(("throw", None))
            elif roll < 0.88:
                steps.append(("allocates", self.random.choice(sorted(ALLOCATING))))
            else:
                steps.append(("quiet", self.random.choice(sorted(QUIET))))
        if self.wider is not None:
            wider = self.wider
            roll = wider.random()
            if roll < 0.08:
                steps.append(("weighted", None))
            elif roll < 0.16:
                steps.append(("switch loop", wider.random() < 0.5))
            elif roll < 0.21:
                steps.append(("local class", (wider.randrange(INTERFACES), wider.random() < 0.5)))
            elif roll < 0.26:
                first = wider.randrange(INTERFACES)
                second = (first + wider.randrange(1, INTERFACES)) % INTERFACES
                steps.append(("second base", (first, second, wider.random() < 0.5)))
            elif roll < 0.31:
                steps.append(("virtual base", (wider.randrange(INTERFACES), wider.random() < 0.5)))
            elif roll < 0.36:
                steps.append(("container", wider.randrange(INTERFACES)))
            elif roll < 0.41:
                steps.append(("global", wider.randrange(INTERFACES)))
            elif roll < 0.45:
                steps.append(("raise", None))
            elif roll < 0.50:
                steps.append(("covariant", wider.random() < 0.5))
            elif roll < 0.55:
                steps.append(("namesake", wider.choice(["program", "library"])))
        return steps

    def step_allocates(self, step):
        kind, value = step
        if kind == "call":
            return self.truth[name(value)]
        if kind in ("virtual", "container", "global"):
            return any(allocates for _, allocates in self.implementations[value])
        if kind in ("local class", "virtual base"):
            return value[1]
        if kind == "second base":
            return value[2]
        if kind == "raise":
            return self.signal_allocates
        if kind == "namesake":
            return self.namesakes_allocate[value]
        if kind == "table":
            return any(self.tables[value])
        if kind == "function":
            return self.function_allocates
        if kind == "handler":
            return self.handler_allocates
        if kind == "weighted":
            return self.weighted_allocates
        if kind in ("cold", "switch loop", "covariant"):
            return value
        return kind == "allocates"

    @staticmethod
    def work(allocates, salt):
        """A block of work that allocates or not, chosen by `salt`."""
        table = ALLOCATING if allocates else QUIET
        return table[sorted(table)[salt % len(table)]]

    def write(self, directory):
        directory.mkdir(parents=True, exist_ok=True)
        interfaces = "\n".join(
            f"struct Interface{k} {{\n  virtual ~Interface{k}() = default;\n"
            f"  virtual int step(int x) = 0;\n}};"
            for k in range(INTERFACES)
        )
        fields = "\n".join(f"  Interface{k}* object{k} = nullptr;" for k in range(INTERFACES))
        fields += "\n" + "\n".join(f"  Target table{t}[2] = {{}};" for t in range(TABLES))
        routines = "\n".join(f"int {name(k)}(const Env& env, int x);" for k in self.kept)
        factories = [
            f"Interface{k}* make{k}_{n}();"
            for k, places in self.implementations.items()
            for n in range(len(places))
        ]
        factories += [f"int target{t}_{n}(int x);" for t in range(TABLES) for n in range(2)]
        factories += ["int functionTarget(int x);", "int handled(int x);", "int weighed(int x);"]
        wider, includes, support = "", "", SUPPORT
        if self.wider is not None:
            fields += "\n" + "\n".join(
                f"  std::array<Interface{k}*, 2> held{k} = {{}};" for k in range(INTERFACES)
            )
            globals_ = "\n".join(f"extern Interface{k}* global{k};" for k in range(INTERFACES))
            wider = WIDER_HEADER.format(globals=globals_)
            includes = WIDER_INCLUDES
            support += "\n".join(f"Interface{k}* global{k} = nullptr;" for k in range(INTERFACES))
            support += "\nvolatile int signalled = 0;\n"
        (directory / "program.h").write_text(
            HEADER.format(
                includes=includes,
                interfaces=interfaces,
                fields=fields,
                wider=wider,
                routines=routines,
                factories="\n".join(factories),
            )
        )
        (directory / "support.cpp").write_text(support)
        units = {f"unit {u}": [] for u in range(UNITS)}
        units["library"] = []
        for k, places in self.implementations.items():
            for n, (where, allocates) in enumerate(places):
                work = self.work(allocates, k * 7 + n)
                # Named by the interface and its count in the unit: the same names in every
                # unit's anonymous namespace.
                held = sum(1 for other, _ in places[:n] if other == where)
                kind = f"Implementation{k}_{held}"
                units[where].append(
                    f"namespace {{\n{implementation(kind, f'Interface{k}', work)}}}  // namespace\n"
                    f"Interface{k}* make{k}_{n}() {{ return new {kind}; }}\n"
                )
        for t, entries in self.tables.items():
            for n, allocates in enumerate(entries):
                units["unit 0"].append(self.target(f"target{t}_{n}", allocates, t * 3 + n))
        units["unit 1"].append(self.target("functionTarget", self.function_allocates, 5))
        units["unit 2"].append(self.target("handled", self.handler_allocates, 11))
        units["unit 2"].append(self.target("weighed", self.weighted_allocates, 13))
        if self.wider is not None:
            work = self.work(self.signal_allocates, 17)
            units["unit 2"].append(
                "void onSignal(int signal) {\n  int x = signal;\n  int acc = 0;\n"
                f"  {work}\n  signalled = acc;\n}}\n"
            )
            # A function of the library's, and the program's hidden one of the same name, which
            # the library's own call never binds to.
            hidden = '[[gnu::visibility("hidden")]] int namesake(int x)'
            units["unit 0"].append(
                self.target("namesake", self.namesakes_allocate["program"], 19).replace(
                    "int namesake(int x)", hidden, 1
                )
            )
            for u in range(1, UNITS):
                units[f"unit {u}"].insert(0, hidden + ";\n")
            units["library"].append(
                self.target("namesake", self.namesakes_allocate["library"], 23)
                + "int throughLibrary(int x) { return namesake(x) + 1; }\n"
            )
        units["unit 0"].append(HANDLER_CLASS)
        for u in range(1, UNITS):
            units[f"unit {u}"].append(HANDLER_STRUCT)
        for k in self.kept:
            units[f"unit {k % UNITS}"].append(self.routine(k))
        for where, parts in units.items():
            file = "library.cpp" if where == "library" else f"unit{where.split()[1]}.cpp"
            (directory / file).write_text(PRELUDE + COROUTINE + "\n" + "\n".join(parts))
        (directory / "driver.cpp").write_text(self.driver())
        truth = {"seed": self.seed, "routines": self.truth}
        (directory / "truth.json").write_text(json.dumps(truth, indent=1) + "\n")

    def target(self, called, allocates, salt):
        work = self.work(allocates, salt)
        return f"int {called}(int x) {{\n  int acc = 0;\n  {work}\n  return acc;\n}}\n"

    def routine(self, k):
        lines, helpers = [], []
        for index, (kind, value) in enumerate(self.steps[k]):
            if kind == "call":
                lines.append(f"acc += {name(value)}(env, x + 1);")
            elif kind == "virtual":
                lines.append(f"acc += env.object{value}->step(x);")
            elif kind == "table":
                lines.append(f"acc += env.table{value}[x & 1](x);")
            elif kind == "function":
                lines.append("acc += env.function(x);")
            elif kind == "handler":
                lines.append("acc += deliver(x);")
            elif kind == "cold":
                helper = f"rare{k}_{index}"
                helpers.append(
                    f"[[gnu::cold, gnu::noinline]] static int {helper}(int x) {{\n"
                    f"  int acc = 0;\n  {self.work(value, k + index)}\n  return acc;\n}}\n"
                )
                lines.append(f"if (env.cold) [[unlikely]] acc += {helper}(x);")
            elif kind == "throw":
                lines.append('if (x > 1000000) throw std::invalid_argument("no such sample");')
            elif kind == "weighted":
                # A table of constants read just before the call through the pointer.
                lines.append("acc += env.weighted(kWeights[static_cast<unsigned>(x) & 7]);")
            elif kind == "switch loop":
                # Every case taken once, the unlikely one with its work, the table's address kept
                # out of the loop.
                cases = " ".join(
                    f"case {c}: acc += {c * 3 + 1} * x; break;" for c in range(8) if c != 5
                )
                work = self.work(value, k + index)
                lines.append(
                    "for (int i = 0; i < 8; ++i) { switch ((x + i) & 7) { "
                    f"{cases} case 5: [[unlikely]] {{ {work} }} break; }} }}"
                )
            elif kind == "local class":
                interface, allocates = value
                lines.append(
                    f"{{ struct Local final : Interface{interface} {{ int step(int x) override "
                    f"{{ int acc = 0; {self.work(allocates, k + index)} return acc; }} }} local; "
                    f"Interface{interface}* volatile chosen = &local; acc += chosen->step(x); }}"
                )
            elif kind in ("second base", "virtual base"):
                # Called through the base whose vtable's slot holds a thunk to the overrider.
                *_, called, allocates = value
                if kind == "second base":
                    made, bases = f"Both{k}_{index}", f"Interface{value[0]}, Interface{called}"
                else:
                    made, bases = f"Shared{k}_{index}", f"virtual Interface{called}"
                work = self.work(allocates, k + index)
                helpers.append(
                    f"namespace {{\n{implementation(made, bases, work)}}}  // namespace\n"
                )
                lines.append(
                    f"{{ {made} made; Interface{called}* volatile chosen = &made; "
                    "acc += chosen->step(x); }"
                )
            elif kind == "covariant":
                # A class's second base returns it as itself, through a thunk that adjusts both
                # the object and what is returned.
                pad, source, made = (f"{each}{k}_{index}" for each in ("Pad", "Source", "Made"))
                work = self.work(value, k + index)
                helpers.append(
                    f"namespace {{\nstruct {pad} {{\n  virtual ~{pad}() = default;\n"
                    f"  long pad = 0;\n}};\nstruct {source} {{\n  virtual ~{source}() = default;\n"
                    f"  virtual {source}* self() = 0;\n  virtual int run(int x) = 0;\n}};\n"
                    f"struct {made} final : {pad}, {source} {{\n"
                    f"  {made}* self() override {{ return this; }}\n"
                    f"  int run(int x) override {{\n    int acc = 0;\n    {work}\n    return acc;\n"
                    f"  }}\n}};\n}}  // namespace\n"
                )
                lines.append(
                    f"{{ {made} made; {source}* volatile chosen = &made; "
                    "acc += chosen->self()->run(x); }"
                )
            elif kind == "container":
                lines.append(f"acc += env.held{value}[static_cast<unsigned>(x) & 1]->step(x);")
            elif kind == "global":
                lines.append(f"acc += global{value}->step(x);")
            elif kind == "raise":
                lines.append("std::raise(SIGUSR1);\n  acc += signalled;")
            elif kind == "namesake":
                called = "namesake" if value == "program" else "throughLibrary"
                lines.append(f"acc += {called}(x);")
            else:
                table = ALLOCATING if kind == "allocates" else QUIET
                lines.append(table[value])
        body = "\n  ".join(lines)
        return (
            f"{''.join(helpers)}ROUTINE int {name(k)}(const Env& env, int x) {{\n"
            f"  int acc = 0;\n  {body}\n  return acc;\n}}\n"
        )

    def driver(self):
        objects = []
        for k, places in self.implementations.items():
            chosen = next((n for n, (_, allocates) in enumerate(places) if allocates), 0)
            objects.append(f"  env.object{k} = make{k}_{chosen}();")
        for t, entries in self.tables.items():
            chosen = next((n for n, allocates in enumerate(entries) if allocates), 0)
            objects.append(f"  env.table{t}[0] = env.table{t}[1] = target{t}_{chosen};")
        if self.wider is not None:
            for k in range(INTERFACES):
                objects.append(f"  env.held{k}[0] = env.held{k}[1] = global{k} = env.object{k};")
            raised = any(kind == "raise" for k in self.kept for kind, _ in self.steps[k])
            if raised:
                objects.append("  std::signal(SIGUSR1, onSignal);")
        calls = "\n".join(f'  measure("{name(k)}", {name(k)}, env, argc);' for k in self.kept)
        return DRIVER.format(objects="\n".join(objects), calls=calls)


DRIVER = """\
// Written by tests/gate_oracle/generate.py: runs each routine once in the worst case the program
// allows and prints its allocations, counted by the preloaded counter.
#include "program.h"

#include <cstdio>

extern "C" long oracleAllocations() __attribute__((weak));

namespace {{
using Routine = int (*)(const Env&, int);

// Called through a pointer the compiler cannot follow, and with an argument it cannot know, so
// that every routine keeps its code whole, whatever link-time optimisation sees.
void measure(const char* name, Routine routine, const Env& env, int x) {{
  Routine volatile chosen = routine;
  long before = oracleAllocations ? oracleAllocations() : -1;
  int result = chosen(env, x);
  long after = oracleAllocations ? oracleAllocations() : -1;
  std::printf("%s %ld %d\\n", name, after - before, result & 1);
}}
}}  // namespace

int main(int argc, char**) {{
  Env env;
{objects}
  env.function = functionTarget;
  env.weighted = weighed;
  env.cold = true;
{calls}
}}
"""


def name(k):
    return f"route_{k:03d}"


def implementation(kind, bases, work):
    """A class of the bases whose one function, step, does the work."""
    return (
        f"struct {kind} final : {bases} {{\n  int step(int x) override {{\n    int acc = 0;\n"
        f"    {work}\n    return acc;\n  }}\n}};\n"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seed", type=int)
    parser.add_argument("directory", type=Path)
    parser.add_argument("--routines", type=int, default=100)
    parser.add_argument("--only", metavar="ROUTINE", help="keep ROUTINE and what it calls")
    parser.add_argument(
        "--narrow", action="store_true", help="leave out the steps added since the first"
    )
    arguments = parser.parse_args()
    program = Program(arguments.seed, arguments.routines, wider=not arguments.narrow)
    if arguments.only:
        program.only(arguments.only)
    program.write(arguments.directory)


if __name__ == "__main__":
    main()
