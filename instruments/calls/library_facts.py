"""What the walk knows of libraries and of the C++ runtime without reading their code: which
functions are the heap, which only throw, which of the C library's paths never allocate and why,
and what can run a signal's handler. Each fact is kept here, with its reason, apart from the
analyses that use it, so that a fact can be checked against the libraries it was read from
(READ_FROM), and a reading of a program warns where it loads another version of one.
"""

import re

# The whole malloc family: a call left out here would be followed into libc instead, where only
# luck finds the heap call beneath it. Placement new, (size_t, void*), only returns the place it is
# given, as placement delete does nothing: code to follow, which an unoptimised build calls.
ALLOCATING = re.compile(
    r"^(?:operator new(?:\[\])?\((?!unsigned long, void\*\))|(?:malloc|calloc|realloc|"
    r"reallocarray|aligned_alloc|posix_memalign|memalign|valloc|pvalloc)$)"
)
FREEING = re.compile(r"^(?:operator delete(?:\[\])?\((?!void\*, void\*\))|free$)")
# What runs only to throw, to catch, to unwind or to give up: what it allocates (an exception
# object, the runtime's record of exceptions caught, an assertion's message) is not the routine's
# ordinary work.
THROWING = re.compile(
    r"^(?:(?:__cxa_allocate_exception|__cxa_throw|__cxa_rethrow|__cxa_begin_catch|"
    r"__cxa_end_catch|_Unwind_Resume|__assert_fail|abort|__libc_fatal|__stack_chk_fail)$|"
    r"std::terminate\(|std::(?:__1::)?__throw_\w+[\[(])"
)
# Of those, what never returns: a call after which every path reaches one of these is on the way
# to throwing too.
ENDING = re.compile(
    r"^(?:(?:__cxa_throw|__cxa_rethrow|_Unwind_Resume|__assert_fail|abort|__libc_fatal|"
    r"__stack_chk_fail)$|std::terminate\(|std::(?:__1::)?__throw_\w+[\[(])"
)
# The libraries whose indirect functions (memcpy, strlen, sin, gettimeofday) each pick, as the
# program loads, one of several versions of a routine that only computes, tuned to the processor,
# or the kernel's clock read without a system call: none allocates, and their hand-written code
# jumps between versions in ways no symbol or unwind table describes, so they are not followed.
PICKS_PURE_CODE = {"libc.so.6", "libm.so.6", "libmvec.so.1"}
# The C library's clocks, which call through a pointer into the kernel's vDSO: code the kernel maps
# into every process to read the time from memory it shares, without a system call. It allocates
# nothing, and the pointer is set once, as the program starts, to that code or to a system call.
READS_THE_CLOCK = {"clock_gettime", "clock_getres", "gettimeofday", "time"}
# The C library's mutex calls, as std::mutex and std::recursive_mutex make them: their mutexes are
# made by PTHREAD_MUTEX_INITIALIZER (or its recursive kin), with no priority protocol, which is
# fixed when a mutex is made, and only the priority-protect protocol's path allocates (the thread's
# table of priority ceilings). Such a call, made from one of their member functions (inlined,
# where the debug information says so, or the library's own), allocates nothing. A mutex that the
# program destroys and makes again through native_handle() with another protocol is not covered.
LOCKS_A_MUTEX = {"pthread_mutex_lock", "pthread_mutex_unlock", "pthread_mutex_trylock"}
STANDARD_MUTEX = re.compile(r"^std::(?:__1::)?(?:recursive_)?mutex::(?:lock|unlock|try_lock)\(")
# libm's report of a domain or range error (sqrt of a negative number under -fmath-errno) for the
# SVID and X/Open error handling, which prints through stdio and calls matherr: it does either
# only when _LIB_VERSION asks for that handling, and otherwise only sets errno. Since glibc 2.27
# _LIB_VERSION is exported only to binaries linked against older versions; where no binary of
# the program takes it from libm, it cannot have changed, and the report allocates nothing.
REPORTS_MATH_ERRORS = {"__kernel_standard", "__kernel_standard_f", "__kernel_standard_l"}
MATH_ERROR_HANDLING = "_LIB_VERSION"
# What installs a signal's handler, and what can make the kernel run one in the calling thread as
# it returns: a signal raised, sent to the process or thread, or a write to a pipe no one reads
# (SIGPIPE). A program that installs a handler runs code no call names there: the walk follows
# each handler installed for that signal from such a call, and where a handler cannot be named,
# the route is into code unread. (abort's SIGABRT is on the way to throwing already; a signal
# from another thread, a timer or a fault is outside what a walk reads.)
INSTALLS_A_HANDLER = {"sigaction", "signal", "sysv_signal", "__sysv_signal", "bsd_signal", "sigset"}
# Of those, the ones that take the signal as their first argument (rdi) and the handler itself as
# their second (rsi), and what that may be without naming code: SIG_DFL, SIG_IGN, SIG_HOLD
# (sigset's) and SIG_ERR. A call of one that passes one of these installs no handler (a program
# that ignores SIGPIPE); sigaction's handler is in memory, which is not followed, so any call of
# it installs one that cannot be named. So does the C library's syscall() and a system call
# instruction of rt_sigaction (13), or of a number not proved.
TAKES_THE_HANDLER = {"signal", "sysv_signal", "__sysv_signal", "bsd_signal", "sigset"}
NO_HANDLER = {0, 1, 2, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF}
INSTALLING_SYSTEM_CALL = 13
SIGILL, SIGTRAP, SIGSEGV, SIGPIPE = 4, 5, 11, 13
# The C library's functions that can raise a signal in the calling thread, and which: the
# register of the call's arguments that holds it, or the one signal the function can raise (a
# write's SIGPIPE), or None where it may be any (syscall()'s). Their work is the system call that
# raises it: once its signal's handlers are followed, nothing else of them is.
SIGNAL_RAISED_BY = {
    "raise": "rdi", "kill": "rsi", "killpg": "rsi", "sigqueue": "rsi", "pthread_kill": "rsi",
    "pthread_sigqueue": "rsi", "tgkill": "rdx", "tkill": "rsi", "syscall": None,
    "write": SIGPIPE, "writev": SIGPIPE, "pwrite": SIGPIPE, "pwritev": SIGPIPE, "send": SIGPIPE,
    "sendto": SIGPIPE, "sendmsg": SIGPIPE, "sendmmsg": SIGPIPE,
}  # fmt: skip
RAISES_A_SIGNAL = frozenset(SIGNAL_RAISED_BY)
# The same made as a system call, by its x86-64 number: kill, tkill, tgkill, rt_sigqueueinfo and
# rt_tgsigqueueinfo raise the signal their arguments give; write, writev, pwrite64, pwritev,
# pwritev2, sendto, sendmsg, sendmmsg, sendfile, splice, tee and vmsplice can raise SIGPIPE on a
# pipe or socket no one reads. A system call whose number the code does not prove may raise any.
SIGNAL_RAISED_BY_SYSTEM_CALL = {
    62: "rsi", 200: "rsi", 234: "rdx", 129: "rsi", 297: "rdx",
    **dict.fromkeys((1, 20, 18, 296, 328, 44, 46, 307, 40, 275, 276, 278), SIGPIPE),
}  # fmt: skip
RAISING_SYSTEM_CALLS = frozenset(SIGNAL_RAISED_BY_SYSTEM_CALL)
# And the traps, by the instruction: ud2 (and its kin) raises SIGILL, int3 (int $3) SIGTRAP, and
# into SIGSEGV.
SIGNAL_RAISED_BY_TRAP = {
    "ud0": SIGILL, "ud1": SIGILL, "ud2": SIGILL, "ud2b": SIGILL, "int3": SIGTRAP, "int": SIGTRAP,
    "into": SIGSEGV,
}  # fmt: skip


def may_raise_a_signal(entry):
    """Whether an entry to the kernel (reading.kernel_entries) can make it run a signal's handler
    in the calling thread."""
    return entry.kind == "trap" or entry.number is None or entry.number in RAISING_SYSTEM_CALLS


def signal_raised(how, argument):
    """The signal raised, as SIGNAL_RAISED_BY and its kin say `how`: the constant the register
    holds (argument(register), or None where the code does not prove one), the signal itself, or
    None where it may be any."""
    return argument(how) if isinstance(how, str) else how


# The C library and the dynamic linker install handlers of their own (system's, for one), never
# one that runs the program's code.
OWN_HANDLERS = {"libc.so.6", "ld-linux-x86-64.so.2"}
# Libraries that are an allocator, by soname, every function of which is the heap: their entry
# points have names of their own (mi_malloc, mallocx, tc_malloc), beside the ones that replace
# malloc's.
ALLOCATOR_LIBRARIES = re.compile(r"^lib(?:jemalloc|mimalloc|tcmalloc|tcmalloc_minimal)\.so(?:\.|$)")


def allocator_library(label):
    """Whether a binary, by its file's name, is a dedicated allocator's library."""
    return ALLOCATOR_LIBRARIES.match(label) is not None


# The libraries the facts above were read from, by soname: their newest symbol version, as
# Debian 12 ships them (glibc 2.36, GCC 12's libstdc++). A program that loads another version of
# one is read with these facts still, and warned of: a fact may not hold there.
READ_FROM = {
    "libc.so.6": "GLIBC_2.36",
    "libm.so.6": "GLIBC_2.35",
    "libstdc++.so.6": "GLIBCXX_3.4.30",
}


def newest(versions, family):
    """The newest of the versions named FAMILY_n.n..., or None."""
    numbered = []
    for name in versions:
        number = name.removeprefix(family)
        if name.startswith(family) and number.replace(".", "").isdigit() and number:
            numbered.append((tuple(int(part) for part in number.split(".") if part), name))
    return max(numbered)[1] if numbered else None


def outside_the_facts(label, versions):
    """Why a binary, by its file's name and the versions it defines, lies outside the libraries
    the facts were read from; None where it does not, or no fact is of it."""
    read = READ_FROM.get(label)
    if read is None:
        return None
    family = read.rstrip("0123456789.")
    found = newest(versions, family)
    if found == read:
        return None
    return (
        f"{label} defines {found or 'no ' + family + ' version'}, where the gate's facts of it "
        f"were read from the one whose newest is {read}: a fact of it may not hold"
    )
