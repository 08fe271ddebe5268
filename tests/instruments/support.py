"""What the instruments' tests share: the instruments on the import path, functions assembled
and linked as a program the reader reads, programs built from C++ units, and the storage report
run as a command."""

import subprocess
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1]
INSTRUMENTS = TESTS.parent / "instruments"
sys.path.insert(0, str(INSTRUMENTS))
from reading import elf_code  # noqa: E402  (found through the path above)

SCRIPT = INSTRUMENTS / "storage_report.py"
FIXTURE_SOURCES = TESTS / "storage_notes_fixture"


def function(name, *lines):
    """An assembled function named `name`, as a symbol the report can find."""
    body = "\n".join(f"  {line}" for line in lines)
    return f".globl {name}\n.type {name},@function\n{name}:\n{body}\n.size {name}, .-{name}\n"


# What every case may call: functions by name, a PLT entry that jumps through a slot, a slot of
# the global offset table, a pointer in a variable and a table.
LIBRARY = "\n".join(
    [
        function("_ZdlPv", "ret"),  # operator delete(void*)
        function("free", "ret"),
        function("_Z1fl.cold", "ret"),  # f(long) [clone .cold]
        "stub: jmp *slot(%rip)",  # no symbol of a function's: what a PLT entry is
        '.section .got.plt,"aw"',
        "slot: .quad 0",
        '.section .got,"aw"',
        "got: .quad 0",
        ".data",
        "variable: .quad 0",
        "table: .quad 0, 0",
        ".text",
    ]
)


def assembled(directory, source, link=()):
    """The code linked as a program (with the linker's options `link`) and read as the report
    reads one, with the two slots named as a dynamic link would fill them."""
    directory = Path(directory)
    (directory / "code.s").write_text(source + "\n" + LIBRARY + "\n", "utf-8")
    for command in (
        ["as", "--64", "-o", "code.o", "code.s"],
        ["ld", *link, "-o", "code", "--entry=0", "code.o"],
    ):
        subprocess.run(command, cwd=directory, check=True, capture_output=True)
    binary = elf_code.Binary(str(directory / "code"))
    symbols = binary.elf.get_section_by_name(".symtab")
    address = {symbol.name: symbol["st_value"] for symbol in symbols.iter_symbols()}
    binary.slots = {address["slot"]: "malloc", address["got"]: "operator new(unsigned long)"}
    return binary


def report(*arguments, options=(), timeout=None):
    """The report's run on `arguments` after `options`; stopped after `timeout` seconds, where
    given."""
    return subprocess.run(
        [sys.executable, str(SCRIPT), *options, *map(str, arguments)],
        capture_output=True,
        text=True,
        check=False,
        timeout=timeout,
    )


def built(directory, units, compiler, *flags, link=()):
    """The program built in directory from units, {file name: (its source, its own flags)},
    each compiled with `flags` too, and linked with `link`."""
    directory = Path(directory)
    for unit, (source, own) in units.items():
        (directory / unit).write_text(source, "utf-8")
        command = [compiler, "-std=c++20", *flags, *own, "-c", unit]
        subprocess.run(command, cwd=directory, check=True)
    objects = [str(Path(unit).with_suffix(".o")) for unit in units]
    subprocess.run([compiler, *objects, *link, "-o", "program"], cwd=directory, check=True)
    return directory / "program"


def line_of(path, marker):
    """The number of the line of the fixture's source that holds `marker`."""
    lines = (FIXTURE_SOURCES / path).read_text("utf-8").splitlines()
    return next(number for number, line in enumerate(lines, 1) if marker in line)
