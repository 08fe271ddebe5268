"""The frame sizes the compiler wrote down for each function: Clang's .stack_sizes section in
the program, and GCC's .su files (-fstack-usage), beside the program after a link-time-optimised
link, beside each object without one (under the directories the reader names, or CMake's), or
named by the reader."""

import glob
import os
import re
import struct

from reading.elf_code import Demangler
from reading.errors import ReportError
from reading.names import short_name
from reading.source_lines import leb128


def frames_from_section(contents):
    """Clang's .stack_sizes: per function, its address (8 bytes) and its frame (ULEB128)."""
    frames = {}
    position = 0
    while position < len(contents):
        (address,) = struct.unpack_from("<Q", contents, position)
        frames[address], position = leb128(contents, position + 8)
    return frames


# A name (or a name at one place) that one .su file gives more than one size.
AMBIGUOUS = -1


# A .su line's place and function: "file:line:column:function" from GCC, the function named bare
# after a link-time-optimised link ("fill") and with its signature otherwise ("void
# demo::fill(long)"); "file:line:function" from Clang, the function's name mangled; and
# "<built-in>:function" for code the compiler made up.
USAGE_PLACE = re.compile(r"^(?:(?P<file>.*?):(?P<line>\d+)(?::\d+)?|<built-in>):(?P<name>.+)$")


class FrameTable:
    """Frame sizes from .su files, by a function's own name (without scope or parameters, so that
    namesakes share it) and by that name at the place the function is defined (its file's name and
    line), which tells namesakes apart. A key given two sizes is AMBIGUOUS."""

    def __init__(self):
        self.by_name = {}
        self.by_place = {}

    def add(self, name, place, size):
        self.by_name[name] = size if self.by_name.get(name, size) == size else AMBIGUOUS
        if place is not None:
            key = (place, name)
            self.by_place[key] = size if self.by_place.get(key, size) == size else AMBIGUOUS

    def replace_with(self, newer):
        """Takes every key of a newer table: a later link's sizes replace an earlier link's."""
        self.by_name.update(newer.by_name)
        self.by_place.update(newer.by_place)

    def merge(self, other):
        """Takes every key of another object's table; two sizes for one key are two functions."""
        for table, theirs in ((self.by_name, other.by_name), (self.by_place, other.by_place)):
            for key, size in theirs.items():
                table[key] = size if table.get(key, size) == size else AMBIGUOUS


def frames_from_file(path):
    """GCC's or Clang's .su lines: "place:function<TAB>bytes<TAB>kind"."""
    table = FrameTable()
    entries = []
    with open(path, encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            fields = line.rstrip("\n").split("\t")
            where = USAGE_PLACE.match(fields[0]) if len(fields) == 3 else None
            if not where or not fields[1].isdigit():
                raise ReportError(f"{path}:{number}: not a line of stack usage")
            place = (os.path.basename(where["file"]), int(where["line"])) if where["file"] else None
            entries.append((where["name"], place, int(fields[1])))
    names = Demangler()([name for name, _, _ in entries])
    for name, (_, place, size) in zip(names, entries):
        table.add(short_name(name).rsplit("::", 1)[-1], place, size)
    return table


def frames_from_files(paths):
    """The sizes of a link-time-optimised link's files, read oldest first, so that an entry of the
    last link replaces one left by an earlier link whose units were split differently."""
    table = FrameTable()
    for path in sorted(paths, key=os.path.getmtime):
        table.replace_with(frames_from_file(path))
    return table


def frames_of_objects(directory):
    """The .su files GCC writes beside each object it compiles without link-time optimisation,
    anywhere under directory. Each object is compiled once, so two files that give one key
    different sizes name different functions: AMBIGUOUS too."""
    table = FrameTable()
    for path in glob.glob(os.path.join(glob.escape(directory), "**", "*.su"), recursive=True):
        if ".ltrans" not in path:
            table.merge(frames_from_file(path))
    return table


# Why a routine's frame is not given.
NOT_RECORDED = (
    "the build recorded none (-fstack-usage or -fstack-size-section), or GCC's .su files lie "
    "beside objects elsewhere than CMakeFiles/ beside the program (--stack-usage-under DIR reads "
    "them)"
)


def cmake_objects(program):
    """Where CMake puts the objects of a program's targets without being told otherwise: in
    CMakeFiles/ of the build directory the program is written to."""
    directory = os.path.join(os.path.dirname(os.path.abspath(program)), "CMakeFiles")
    return [directory] if os.path.isdir(directory) else []


class Frames:
    """The frame sizes the build wrote down for one program, read when first asked: a routine's
    notes need none, so files the report cannot use stop nothing until a frame is asked for."""

    def __init__(self, program, extra_files, objects_under, lines=None):
        section = program.elf.get_section_by_name(".stack_sizes")
        self.by_address = frames_from_section(section.data()) if section else {}
        self.program = program
        # Without a directory given, the one CMake writes the objects to, as a reader's build does.
        self.objects_under = list(objects_under) or cmake_objects(program.path)
        self.lines = lines
        # Files given by name are read at once: one that cannot be read is a mistake to say.
        self.given = frames_from_files(extra_files)
        self._table = None

    def table(self):
        if self._table is None:
            files = glob.glob(glob.escape(self.program.path) + ".ltrans*.ltrans.su")
            self._table = frames_from_files(files)
            self._table.replace_with(self.given)
            for directory in self.objects_under:
                objects = frames_of_objects(directory)
                for mine, theirs in (
                    (self._table.by_name, objects.by_name),
                    (self._table.by_place, objects.by_place),
                ):
                    for key, size in theirs.items():
                        mine.setdefault(key, size)
        return self._table

    def of(self, function):
        """The function's frame in bytes, and None, or None and why it is not given."""
        if function.start in self.by_address:
            return self.by_address[function.start], None
        table = self.table()
        name = short_name(function.name).rsplit("::", 1)[-1]
        # Where the debug information says the function is defined tells its namesakes apart.
        defined = self.lines.first_line(function.start) if self.lines else None
        if defined:
            size = table.by_place.get(((os.path.basename(defined[0]), defined[1]), name))
            if size is not None and size != AMBIGUOUS:
                return size, None
        size = table.by_name.get(name)
        if size == AMBIGUOUS:
            return None, (
                f"the frame-size files give functions named {name} different sizes, and "
                f"cannot say which is {short_name(function.name)}'s"
            )
        return (size, None) if size is not None else (None, NOT_RECORDED)
