"""Follows a routine's calls to every site its code can reach that ends a path: a call to the heap
(operator new or delete, malloc and its family), one through a pointer, one on the way to
throwing, or code that cannot be followed. The walk is breadth first, so the first path found to
a site is a shortest one, and a call through a vtable's slot is followed into each function the
slot holds for the object's type and the classes derived from it."""

import collections

from calls import transfers, virtual_calls
from calls.library_facts import (
    ALLOCATING,
    ENDING,
    FREEING,
    LOCKS_A_MUTEX,
    PICKS_PURE_CODE,
    RAISES_A_SIGNAL,
    READS_THE_CLOCK,
    REPORTS_MATH_ERRORS,
    SIGNAL_RAISED_BY,
    SIGNAL_RAISED_BY_SYSTEM_CALL,
    SIGNAL_RAISED_BY_TRAP,
    STANDARD_MUTEX,
    THROWING,
    allocator_library,
    may_raise_a_signal,
    signal_raised,
)
from reading.code_flow import addresses_taken, calls_before_an_end
from reading.elf_code import Call, Function, calls_of, target_name
from reading.errors import ReportError
from reading.kernel_entries import argument_at_call
from reading.names import CLONE, COLD, name_of, short_name, spelt_as

# Several thousand functions means the walk has gone somewhere it should not: better no table
# than a half-read one.
MOST_FUNCTIONS = 5000


def kind_of(name):
    """What calling the function of that name is, if it ends a path: "allocates", "frees" or
    "throwing"; None for a function whose calls are followed."""
    for kind, pattern in (("throwing", THROWING), ("allocates", ALLOCATING), ("frees", FREEING)):
        if pattern.match(name):
            return kind
    return None


def kind_of_code(function):
    """What calling a function is, by every name its code has: a static program's malloc is also
    __libc_malloc, whichever name the address is read by."""
    kinds = {kind_of(name) for name in function.names} - {None}
    return next((kind for kind in ("throwing", "allocates", "frees") if kind in kinds), None)


# One call instruction that ends a path, the first (shortest) path found to it, and its routes: of
# that path and of every path that reaches it from another call in the program, the first path's
# first, the call instructions ((binary, address), from the routine's own outwards), the names of
# the functions they lie in, with the function the site calls last, and whether the route runs only
# on the way to throwing (a site an ordinary path reaches may be reached by throwing ones too).
Site = collections.namedtuple("Site", "kind path routes")
Route = collections.namedtuple("Route", "calls names throwing")


class Walk:
    """Every site a routine's code can reach, walked breadth first, so that the first path found
    to a site is a shortest one."""

    def __init__(self, program, resolve_virtual=True):
        self.program = program  # a Program: the executable, its libraries and their binding
        self.resolve_virtual = resolve_virtual
        # (binary's path, call's address) -> the names of the functions a call through a vtable
        # resolved to, for each such call walked: every name of each one's code, since functions
        # the compiler found identical share it (GCC's identical code folding, on at -O2).
        self.resolved = {}
        self._ending = {}  # (binary, function's start) -> its calls on the way to an end
        self._walked = set()  # (binary's path, function's start) of each function a walk reached
        self._routes_kept = {}  # a site's key -> the routes to it kept, as compared
        self._steps = {}  # (binary, function's start, name) -> how a route names it
        # (binary, a call's slot) -> what it reaches: a call is visited on every route.
        self._targets = {}
        # What each indirect call or jump walked was taken to reach, for a run to be held to.
        self.transfers = transfers.Transfers()

    def virtual_targets(self, binary, slot):
        """What a call through a vtable's slot can reach, from the type the debug information
        gives the object's register where its vtable pointer is loaded."""
        key = (binary, slot)
        if key not in self._targets:
            self._targets[key] = self._virtual_targets(binary, slot)
        return self._targets[key]

    def _virtual_targets(self, binary, slot):
        lines = binary.debug_information if self.resolve_virtual else None
        if lines is None or slot.displacement != 0 or folded(binary, lines, slot.load):
            return virtual_calls.UNKNOWN
        classes = lines.classes_held(slot.load, slot.register)
        if not classes and slot.source is not None:
            # The object's pointer was itself loaded: from a field of an object described, or
            # from where a variable's value is kept in memory (a spill to the stack).
            load, register, offset = slot.source
            classes = lines.classes_held(load, register, offset)
            if not classes:
                classes = lines.classes_stored(load, register, offset)
            if not classes and slot.holder is not None:
                # The field's holder was itself reloaded, from where a variable is kept.
                classes = lines.classes_stored(*slot.holder, field=offset)
        if not classes and slot.returned is not None:
            # The object is what a call returned, a pointer to a class its declaration names.
            classes = lines.classes_returned(slot.returned)
        return self.program.classes.resolve(frozenset(classes), slot.offset)

    def sites(self, routine):
        found = {}
        # A function is walked once on an ordinary path and once on a throwing one: reached first
        # on the way to a throw, it must still be walked when an ordinary path reaches it, or its
        # sites would show as throwing only.
        # A function is walked again for each call in the program that reaches it, the last on
        # its path, so that each of those calls, and the source line it lies under, reaches its
        # sites; the sites themselves are counted once.
        seen = {(routine.binary.path, routine.start, False, None)}
        self._walked = {(routine.binary.path, routine.start)}
        self._routes_kept = {}
        queue = collections.deque([(routine, [short_name(routine.name)], (), False)])
        while queue:
            function, path, calls, throwing = queue.popleft()
            ending = self.calls_before_an_end(function)
            for address, call in calls_of(function):
                here = (*calls, (function.binary, address))
                on_the_way = throwing or address in ending
                self.visit(function, call, path, here, on_the_way, found, seen, queue)
            if len(self._walked) > MOST_FUNCTIONS:
                raise ReportError(
                    f"{short_name(routine.name)}: its calls reach more than "
                    f"{MOST_FUNCTIONS} functions; the walk is lost"
                )
        return sorted(found.values(), key=lambda site: (site.kind, len(site.path)))

    def calls_before_an_end(self, function):
        """The calls of a function after which it can only throw, unwind or give up."""
        key = (function.binary, function.start)
        if key not in self._ending:
            self._ending[key] = calls_before_an_end(
                function,
                ENDING.match,
                lambda instruction: target_name(function.binary, instruction),
            )
        return self._ending[key]

    def keep(self, found, key, site):
        """The first path to a site, unless it was a throwing one and this one is not; and the
        calls of every path to it, each once."""
        route = site.routes[0]
        kept = self._routes_kept.setdefault(key, set())
        known = (route.calls, tuple(route.names), route.throwing)
        if key not in found or (found[key].kind == "throwing" and site.kind != "throwing"):
            routes = found[key].routes if key in found else []
            found[key] = site._replace(routes=[*site.routes, *routes])
        elif known not in kept:
            found[key].routes.append(route)
        kept.add(known)

    def entry(self, calls):
        """The last call in the program on a path: which of its calls a function is walked
        for."""
        for call in reversed(calls):
            if call[0] is self.program.executable:
                return call
        return None

    def visit(self, function, call, path, calls, throwing, found, seen, queue):
        binary, address = calls[-1]
        key = (binary.path, address)
        if call.kind == "kernel":
            if may_raise_a_signal(call.target):
                signal = signal_entering(function, address, call)
                key = (binary.path, "signal", address)
                self.run_handlers(
                    function, key, call.name, signal, path, calls, throwing, found, seen, queue,
                    entering=True,
                )  # fmt: skip
            return
        if call.kind == "switch":
            # A jump through a table the code proves, to the entries it lists: the cases within
            # the function, whose code is all walked, and what lies outside it (its cold part, a
            # function tail-called), each given as a call of its own at the same site.
            targets = [transfers.address_target(binary, case) for case in call.target]
            self.transfers.add(binary, address, "switch", targets)
            return
        if call.kind == "virtual":
            resolved = self.virtual_targets(binary, call.target)
            if resolved.complete:
                # A name no binary has code for leaves the call's reading open: it is unread.
                targets = None
                if not resolved.unfound:
                    targets = [transfers.function_target(each) for each in resolved.functions]
                    targets += [transfers.address_target(*each) for each in resolved.unnamed]
                self.transfers.add(binary, address, "virtual", targets)
                if key not in self.resolved:
                    self.resolved[key] = {
                        name for target in resolved.functions for name in target.names
                    }
                    self.resolved[key] |= set(resolved.unfound)
                    self.resolved[key] |= {unnamed(*each) for each in resolved.unnamed}
                followed = [Call("direct", target, None) for target in resolved.functions]
                followed += [Call("named", None, name) for name in resolved.unfound]
                for each in followed:
                    self.visit(function, each, path, calls, throwing, found, seen, queue)
                for holder, start in resolved.unnamed:
                    self.follow_unnamed(holder, start, path, calls, throwing, found, seen, queue)
                return
            self.transfers.add(binary, address, "virtual", None)
            call = call._replace(kind="unknown")
        if call.kind == "unknown":
            self.transfers.add(binary, address, "unknown", None)
            kind = "throwing" if throwing else "unknown"
            names = [*path, "(a call through a pointer)"]
            self.keep(found, key, Site(kind, names, [Route(calls, names, throwing)]))
            return
        if call.kind == "picked":
            # What the indirect function whose resolver is at that address picks: followed as a
            # call of that function, where a symbol says one starts there.
            resolver = binary.function_at(call.target)
            if (
                resolver is None
                or resolver.start != call.target
                or resolver.start not in binary.indirect
            ):
                picked = (
                    f"code that the resolver at {call.target:#x} in {binary.label} picks, unread"
                )
                names = [*path, picked]
                key = (binary.path, "unread", call.target)
                self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))
                self.transfers.add(binary, address, "picked", None)
                return
            self.transfers.add(binary, address, "picked", self.bound_targets(resolver))
            call = Call("direct", resolver, None)
        if call.kind == "undecoded":
            undecoded = f"code at {call.target:#x} in {binary.label} that the decoder cannot read"
            names = [*path, undecoded]
            self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))
            return
        target = None
        if call.kind == "direct" and isinstance(call.target, Function):
            target = call.target
            name = target.name
        elif call.kind == "direct":
            target = binary.function_at(call.target)
            if target is None:
                self.follow_unnamed(binary, call.target, path, calls, throwing, found, seen, queue)
                return
            name = target.name
        else:
            name = call.name
        kind = kind_of(name) if target is None else kind_of_code(target)
        if call.kind == "named":
            # Where the dynamic linker binds the name: the PLT's jump, or the slot's, goes there.
            target = self.program.bind(name, call.target)
            self.transfers.add(binary, address, "bound", self.bound_targets(target))
        if target is not None and allocator_library(target.binary.label):
            kind = kind or "allocates"
        if kind and throwing:
            kind = "throwing"
        if kind:
            names = [*path, short_name(name)]
            self.keep(found, key, Site(kind, names, [Route(calls, names, throwing)]))
            return
        if target is None:
            key = ("unread", name)
            unfound = f"{short_name(name)} (no code found for it)"
            names = [*path, unfound]
            self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))
            return
        raising = sorted(RAISES_A_SIGNAL & set(target.names))
        if raising and self.program.installs_signal_handlers:
            key = (target.binary.path, "signal", target.start)
            how = SIGNAL_RAISED_BY[raising[0]]
            signal = signal_raised(
                how, lambda register: argument_at_call(function, address, register)
            )
            raised_by = short_name(name)
            self.run_handlers(
                function, key, raised_by, signal, path, calls, throwing, found, seen, queue
            )
            if target.binary.label == "libc.so.6":
                return  # its work is the system call, whose signal was read here
        if target.binary.label == "libc.so.6" and READS_THE_CLOCK & set(target.names):
            return
        if (
            target.binary.label == "libc.so.6"
            and LOCKS_A_MUTEX & set(target.names)
            and locks_a_standard_mutex(function, binary, address)
        ):
            return
        if (
            target.binary.label == "libm.so.6"
            and REPORTS_MATH_ERRORS & set(target.names)
            and not self.program.chooses_math_error_handling
        ):
            return
        if target.start in target.binary.indirect:
            if target.binary.label in PICKS_PURE_CODE:
                return
            choices = self.choices(target)
            if not choices:
                names = [*path, f"{short_name(name)} (code it picks as the program loads, unread)"]
                key = (target.binary.path, "unread", target.start)
                self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))
            for choice in choices:
                self.enqueue(choice, path, calls, throwing, seen, queue)
            return
        self.enqueue(target, path, calls, throwing, seen, queue)

    def run_handlers(
        self, function, key, raised_by, signal, path, calls, throwing, found, seen, queue,
        entering=False,
    ):  # fmt: skip
        """Where the kernel may run a signal's handler as it returns to the thread that raised
        the signal (`raised_by`, at the last of `calls`, the instruction that enters the kernel
        where `entering`): each handler the program installs for that signal (None: for any) is
        walked as a call from there. Where one cannot be named, the route is unread (a site at
        key)."""
        handlers = self.program.handlers_of(signal)
        if handlers is None:
            names = [*path, f"{raised_by} (which may run a signal's handler, unread)"]
            site = Site(
                "throwing" if throwing else "unread", names, [Route(calls, names, throwing)]
            )
            self.keep(found, key, site)
            return
        functions = list({handler.function: None for handler in handlers})
        if entering and functions:
            # At the instruction that enters the kernel, the handlers are where it goes next; a
            # call of a function that raises one is that call's own transfer.
            binary, address = calls[-1]
            targets = [transfers.function_target(each) for each in functions]
            self.transfers.add(binary, address, "signal", targets)
        via = [*path, f"{raised_by} (which may run a signal's handler)"]
        for each in functions:
            self.visit(
                function, Call("direct", each, None), via, calls, throwing, found, seen, queue
            )

    def bound_targets(self, target):
        """Where a call bound to `target` by the dynamic linker lands: the function itself, or
        for an indirect function what its resolver can pick (any code of a library trusted to
        pick only code that computes); None where that is not known."""
        if target is None:
            return None
        if target.start not in target.binary.indirect:
            return [transfers.function_target(target)]
        if target.binary.label in PICKS_PURE_CODE:
            return [transfers.whole_target(target.binary)]
        return [transfers.function_target(choice) for choice in self.choices(target)] or None

    def enqueue(self, target, path, calls, throwing, seen, queue):
        entry = self.entry(calls)
        if (target.binary.path, target.start, throwing, entry) in seen:
            return
        seen.add((target.binary.path, target.start, throwing, entry))
        self._walked.add((target.binary.path, target.start))
        queue.append((target, [*path, self.step(target)], calls, throwing))

    @staticmethod
    def choices(resolver):
        """The code an indirect function can pick: each address of code its resolver computes,
        as the symbol that starts there or as the unwind tables describe it; none where one
        address is neither, since then what runs cannot be read."""
        binary = resolver.binary
        found = {}
        for address in addresses_taken(resolver):
            if binary.code_section(address) is None or address in found:
                continue
            named = binary.function_at(address)
            if named is not None and named.start == address:
                found[address] = named
                continue
            described = binary.described_code(address, unnamed(binary, address))
            if described is None:
                return []
            found[address] = described
        return list(found.values())

    def follow_unnamed(self, binary, address, path, calls, throwing, found, seen, queue):
        """Code no symbol covers, in a stripped library whose detached debug information the
        system does not hold: followed from address to where the unwind tables say the code
        around it ends, as any function is (whether a call in it runs only on the way to a throw
        is read from its code, not its name); a site, one however many calls reach it, where
        they describe none."""
        described = binary.code_from(address, unnamed(binary, address))
        if described is None:
            self.keep_unnamed(binary, address, path, calls, throwing, found)
        else:
            self.enqueue(described, path, calls, throwing, seen, queue)

    def keep_unnamed(self, binary, address, path, calls, throwing, found):
        """A site for code no symbol covers: one however many calls reach it."""
        names = [*path, unnamed(binary, address)]
        key = (binary.path, "unread", address)
        self.keep(found, key, Site("unread", names, [Route(calls, names, throwing)]))

    def step(self, function):
        """How a route names a function it passes through; the program's own by name alone. (A
        route starts at the routine, by the name it was asked by, in whichever binary.)"""
        key = (function.binary, function.start, function.name)
        if key not in self._steps:
            described = function.name == unnamed(function.binary, function.start)
            name = function.name if described else short_name(function.name)
            if function.binary is not self.program.executable and not described:
                name += f" [{function.binary.label}]"
            self._steps[key] = name
        return self._steps[key]


def locks_a_standard_mutex(function, binary, address):
    """Whether the call at address, in function, is made by a member function of std::mutex or
    std::recursive_mutex: the function itself, or one the debug information says was inlined
    there."""
    if STANDARD_MUTEX.match(function.name):
        return True
    lines = binary.debug_information
    functions = lines.functions_at(address) if lines else []
    return any(STANDARD_MUTEX.match(name) for name in functions)


def unnamed(binary, address):
    return f"code at {address:#x} in {binary.label}, which has no name"


def routine_in(binary, routine):
    """The function a routine names, as a reader writes it (reading.names.spelt_as) or by its
    mangled symbol; never a cold part. GCC's clones of it (`.part.0` after partial inlining,
    `.isra.0`, `.constprop.0`) belong to it: the routine is its own code where that is kept, and
    its one clone where it is not. A name several functions have stops the report, listing the
    spelling that picks each."""
    if routine in binary.by_symbol:
        return binary.by_symbol[routine]
    matches = {
        function.start: function
        for function in binary.functions
        if COLD not in function.name and spelt_as(function.name, routine)
    }
    whole = {
        start: function for start, function in matches.items() if not CLONE.search(function.name)
    }
    if whole:
        matches = whole
    if len(matches) > 1:
        names = "; ".join(sorted(CLONE.sub("", function.name) for function in matches.values()))
        raise ReportError(
            f"{routine}: more than one function has that name; name one as it is spelt here, "
            f"with its parameters: {names}"
        )
    return next(iter(matches.values()), None)


def signal_entering(function, address, call):
    """The signal that the instruction at address, a kernel entry that can raise one, raises in
    the calling thread, as the code proves it; None where it may be any."""
    if call.target.kind == "trap":
        how = SIGNAL_RAISED_BY_TRAP.get(call.name)
    else:
        how = SIGNAL_RAISED_BY_SYSTEM_CALL.get(call.target.number)
    return signal_raised(how, lambda register: argument_at_call(function, address, register))


def folded(binary, lines, address):
    """Whether the code at address is that of several functions (a linker's identical code
    folding gives two functions one address) of which the debug information does not describe
    each: the types it gives there are the described ones', and may not be the others'."""
    code = binary.function_at(address)
    if code is None or len(code.names) < 2:
        return False
    described = lines.described_functions(address)
    if not described:
        return False
    full = {name for name in described if "(" in name}
    short = {name_of(name) for name in described}
    return not all(
        CLONE.sub("", name) in full or (not full and name_of(name) in short) for name in code.names
    )
