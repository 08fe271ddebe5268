"""A program as the dynamic linker maps it: the executable and the libraries it loads, in the
order the loader searches them, each read once, with what only the whole program tells: which
definition a call by name binds to, the classes its binaries hold, and whether it may install a
signal's handler or choose how libm reports its errors."""

import collections
import functools
import warnings

from calls import virtual_calls
from calls.library_facts import (
    INSTALLING_SYSTEM_CALL,
    INSTALLS_A_HANDLER,
    MATH_ERROR_HANDLING,
    NO_HANDLER,
    OWN_HANDLERS,
    TAKES_THE_HANDLER,
    outside_the_facts,
)
from reading.elf_code import (
    Binary,
    Demangler,
    address_taken,
    defined_versions,
    dynamic_names,
    shared_libraries,
)
from reading.kernel_entries import argument_at_call, system_call_number
from reading.errors import ReadingWarning


# A signal's handler the program installs: the signal it is installed for (None where the code
# does not prove one), and its function.
Handler = collections.namedtuple("Handler", "signal function")


class Program:
    """One reading of a program, built once and passed down: each binary owns its symbols,
    decoded code and debug information, and the program owns what its binaries tell together.
    Nothing is read twice for it, and nothing of it is kept anywhere else.

    `closed_world` takes the classes the binaries hold as all there are, even where the program
    can load code as it runs."""

    def __init__(self, executable, libraries, closed_world=False):
        self.executable = executable
        self.libraries = libraries
        self.binaries = [executable, *libraries]
        self.closed_world = closed_world
        self._bound = {}  # (name, symbol) -> the function a call by them binds to, or None
        for binary in libraries:
            outside = outside_the_facts(binary.label, defined_versions(binary.elf))
            if outside:
                warnings.warn(outside, ReadingWarning)

    @classmethod
    def load(cls, path, closed_world=False, preload=()):
        """The program at path with the libraries the dynamic linker maps for it here, with
        `preload` (as LD_PRELOAD gives them) first, whose names are demangled once for all of
        them."""
        demangled = Demangler()
        libraries = [Binary(each, demangled) for each in shared_libraries(path, preload)]
        return cls(Binary(path, demangled), libraries, closed_world)

    def bind(self, name, symbol=None):
        """The function a call by name binds to, as the dynamic linker binds it: the first
        binary, in the order the loader searches them, that exports a definition of it; by its
        symbol where the call gives it, since several functions can share a demangled name,
        and of the version the symbol names (name@VERSION), where it names one, or of none."""
        if (name, symbol) not in self._bound:
            self._bound[name, symbol] = self._bind(name, symbol)
        return self._bound[name, symbol]

    def _bind(self, name, symbol):
        for binary in self.binaries:
            if symbol and "@" in symbol:
                # A reference of one version binds to a definition of that version, or to one
                # defined without a version.
                function = binary.versioned.get(symbol)
                function = function or binary.unversioned.get(symbol.split("@")[0])
            elif symbol:
                function = binary.exported.get(symbol)
            else:
                function = binary.exported_by_name.get(name)
            if function:
                return function
        return None

    @functools.cached_property
    def classes(self):
        """The classes the binaries hold and the calls through their vtables, read once."""
        return virtual_calls.VirtualCalls(self.binaries, self.bind, self.closed_world)

    @functools.cached_property
    def signal_handlers(self):
        """The handlers the program's binaries, other than the C library's own, install, each
        a Handler: its function passed to an installing function as a constant address of code
        that a symbol starts; None where a binary may install one that cannot be named so: one
        given to sigaction (in memory, not followed), a value the code does not prove, an
        installer's address kept, or the system call made itself."""
        found = []
        for binary in self.binaries:
            if binary.label in OWN_HANDLERS:
                continue
            installed = handlers_installed(binary)
            if installed is None:
                return None
            found += [handler for handler in installed if handler not in found]
        return found

    def handlers_of(self, signal):
        """The handlers the kernel may run for the signal (None: any signal), or None where a
        handler cannot be named."""
        handlers = self.signal_handlers
        if handlers is None:
            return None
        return [
            handler
            for handler in handlers
            if signal is None or handler.signal is None or handler.signal == signal
        ]

    @property
    def installs_signal_handlers(self):
        """Whether a binary of the program other than the C library's own may install a signal's
        handler: it calls a function that installs one with anything but a disposition that runs
        no code (SIG_IGN, SIG_DFL), takes such a function's address, or makes the system call
        itself."""
        return self.signal_handlers is None or bool(self.signal_handlers)

    @functools.cached_property
    def chooses_math_error_handling(self):
        """Whether a binary of the program other than libm names _LIB_VERSION, taken from libm or
        copied from it, so that it may choose the error handling that prints."""
        return any(
            MATH_ERROR_HANDLING in dynamic_names(binary)
            for binary in self.binaries
            if binary.label != "libm.so.6"
        )


def handlers_installed(binary):
    """The handlers the binary's code installs (Program.signal_handlers), or None where it may
    install one that cannot be named. Each call of an installing function, and of the C library's
    syscall(), is read where its bytes lie, and so is each system call instruction: a binary is
    not decoded whole."""
    named = INSTALLS_A_HANDLER & dynamic_names(binary)
    calls_the_kernel = {"syscall"} & dynamic_names(binary)
    if (named or calls_the_kernel) and address_taken(binary, named | calls_the_kernel):
        return None  # kept as a pointer, to be called anywhere
    found = {}
    for address, name in binary.branches_to(named | calls_the_kernel):
        at = instruction_at(binary, address)
        if at is False:
            return None  # in code no function covers: not read, so not known
        if at is None:
            continue  # the bytes lie inside another instruction
        function, _, _ = at
        if name in TAKES_THE_HANDLER:
            handler = argument_at_call(function, address, "rsi")
            if handler in NO_HANDLER:
                continue
            code = binary.function_at(handler) if handler is not None else None
            if code is None or code.start != handler:
                return None
            signal = argument_at_call(function, address, "rdi")
            found[signal, code.start] = Handler(signal, code)
        elif name == "syscall":
            if argument_at_call(function, address, "rdi") in (None, INSTALLING_SYSTEM_CALL):
                return None
        else:
            return None  # sigaction: its handler is in memory, not followed
    for address in binary.code_bytes_at(SYSTEM_CALL_BYTES):
        at = instruction_at(binary, address)
        if at is False:
            return None
        if at is not None:
            function, instructions, index = at
            number = system_call_number(function, instructions, index)
            if number in (None, INSTALLING_SYSTEM_CALL):
                return None
    return list(found.values())


# The bytes of the syscall instruction.
SYSTEM_CALL_BYTES = b"\x0f\x05"


def instruction_at(binary, address):
    """(the function, its instructions, the index of the one at address) where an instruction
    starts at address; None where the address lies inside one; False where no function the
    binary's symbols or unwind tables describe covers it."""
    function = binary.function_at(address)
    if function is None:
        extent = binary.unwind_extents.extent_holding(address)
        if extent is None:
            return False
        function = binary.described_code(extent[0], "code without a name")
    instructions = function.instructions()
    for index, instruction in enumerate(instructions):
        if instruction.address == address:
            return function, instructions, index
    return None
