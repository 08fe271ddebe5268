"""A program as the dynamic linker maps it: the executable and the libraries it loads, in the
order the loader searches them, each read once, with what only the whole program tells: which
definition a call by name binds to, the classes its binaries hold, and whether it may install a
signal's handler or choose how libm reports its errors."""

import functools
import warnings

from calls import virtual_calls
from calls.library_facts import (
    INSTALLS_A_HANDLER,
    MATH_ERROR_HANDLING,
    OWN_HANDLERS,
    outside_the_facts,
)
from reading.elf_code import Binary, Demangler, defined_versions, dynamic_names, shared_libraries
from reading.errors import ReadingWarning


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
    def installs_signal_handlers(self):
        """Whether a binary of the program other than the C library's own can install a signal's
        handler: it names a function that installs one."""
        return any(
            INSTALLS_A_HANDLER & dynamic_names(binary)
            for binary in self.binaries
            if binary.label not in OWN_HANDLERS
        )

    @functools.cached_property
    def chooses_math_error_handling(self):
        """Whether a binary of the program other than libm names _LIB_VERSION, taken from libm or
        copied from it, so that it may choose the error handling that prints."""
        return any(
            MATH_ERROR_HANDLING in dynamic_names(binary)
            for binary in self.binaries
            if binary.label != "libm.so.6"
        )
