"""Where the unwinder can resume a function's code: the landing pads its language-specific data
area (LSDA, in .gcc_except_table) lists for its calls, the code an exception's cleanup or catch
runs. No jump goes there, so an analysis that follows a function's jumps must know them, or it
would take what holds on its jumps' ways for all that holds there."""

from reading.unwind_extents import OMIT, UNREADABLE, uleb128

# The encodings of a call-site table's entries (DW_EH_PE_*) this reads, by their size.
SIZES = {0x02: 2, 0x03: 4, 0x04: 8, 0x0B: 4}
ULEB128 = 0x01


def landing_pads(binary, function):
    """The addresses in the function's part of the code where the unwinder resumes it; an empty
    set where its unwind table names no LSDA; None where its LSDA cannot be read, so that any
    instruction may be one."""
    extent = binary.unwind_extents.extent_holding(function.start)
    if extent is None:
        return set()
    lsda = binary.unwind_extents.lsda.get(extent[0])
    if lsda is None:
        return set()
    data = binary.bytes_from(lsda) if lsda != UNREADABLE else None
    if data is None:
        return None
    try:
        return read_landing_pads(data, extent[0])
    except (IndexError, KeyError):
        return None


def read_landing_pads(data, start):
    """The landing pads of an LSDA whose function starts at `start`."""
    at = 0
    if data[at] != OMIT:
        return None  # a landing pads' base of its own: not written by GCC or Clang for x86-64
    at += 1
    if data[at] != OMIT:
        at += 1
        _, at = uleb128(data, at)  # the offset of the type table
    else:
        at += 1
    encoding = data[at]
    at += 1
    length, at = uleb128(data, at)
    end = at + length
    pads = set()
    while at < end:
        _, at = entry(data, at, encoding)  # where the calls it covers start
        _, at = entry(data, at, encoding)  # and their length
        pad, at = entry(data, at, encoding)
        _, at = uleb128(data, at)  # the action
        if pad:
            pads.add(start + pad)
    return pads


def entry(data, at, encoding):
    if encoding == ULEB128:
        return uleb128(data, at)
    size = SIZES[encoding]
    return int.from_bytes(data[at : at + size], "little"), at + size
