"""The gate's reading of each indirect call and jump it walks, kept as data: where the site is and
what code the gate takes it to reach, so that a run can be held against the reading (witness.py)
rather than against a second model of the program built for the check.

A site is indirect when the machine, not the instruction, picks where it goes: a call or jump
through a register or memory (a vtable's slot, a switch's table, a pointer), and a call to a PLT
entry or through a slot of the global offset table, which goes where the dynamic linker bound
the name. Each record says where the gate took it to go, as stretches of code: one address for a
function, a function's own code for a switch whose cases were not listed, a whole library for a
call the gate leaves to that library's own choice (memcpy's version for the processor). A site
the gate cannot resolve is "unknown" (targets None): its route is already a finding.
"""

import collections
import json

# A stretch of code, [start, end) in the binary at `binary` (a resolved path): where a site may go.
Target = collections.namedtuple("Target", "binary start end")
# One indirect site as the gate read it: the binary that holds it, the instruction's address,
# what kind of transfer it is ("virtual", "switch", "bound", "picked", "unknown"), and its
# targets, a tuple of Target, or None where the gate does not know them.
Transfer = collections.namedtuple("Transfer", "binary site kind targets")

# The whole of a binary, for a site whose choice the gate leaves to a library it trusts to pick
# only code that computes.
WHOLE = (0, 1 << 64)


def function_target(function):
    """The one address a call that reaches `function` lands on."""
    return Target(function.binary.real_path, function.start, function.start + 1)


def address_target(binary, address):
    return Target(binary.real_path, address, address + 1)


def whole_target(binary):
    return Target(binary.real_path, *WHOLE)


class Transfers:
    """Every indirect site of one program's walk, each recorded once: a site is visited on every
    route that reaches it, and its reading does not depend on the route."""

    def __init__(self):
        self._by_site = {}

    def add(self, binary, site, kind, targets):
        key = (binary.real_path, site)
        if key in self._by_site:
            return
        kept = None if targets is None else tuple(sorted(set(targets)))
        self._by_site[key] = Transfer(key[0], site, kind, kept)

    def by_site(self):
        """The records keyed by (binary, site), as load gives them."""
        return dict(self._by_site)

    def __iter__(self):
        return iter(sorted(self._by_site.values(), key=lambda each: (each.binary, each.site)))


def as_json(transfers):
    """The records, as the report writes them: addresses in hexadecimal, for a reader to compare
    with a disassembly."""
    return {
        "transfers": [
            {
                "binary": each.binary,
                "site": hex(each.site),
                "kind": each.kind,
                "targets": None
                if each.targets is None
                else [
                    {"binary": target.binary, "start": hex(target.start), "end": hex(target.end)}
                    for target in each.targets
                ],
            }
            for each in transfers
        ]
    }


def write(path, transfers):
    with open(path, "w", encoding="utf-8") as file:
        json.dump(as_json(transfers), file, indent=1)
        file.write("\n")


def load(path):
    """The records a report wrote, keyed by (binary, site); raises ValueError where the file is
    not such records."""
    with open(path, encoding="utf-8") as file:
        data = json.load(file)
    records = {}
    try:
        for each in data["transfers"]:
            targets = each["targets"]
            record = Transfer(
                each["binary"],
                int(each["site"], 16),
                each["kind"],
                None
                if targets is None
                else tuple(
                    Target(t["binary"], int(t["start"], 16), int(t["end"], 16)) for t in targets
                ),
            )
            records[record.binary, record.site] = record
    except (KeyError, TypeError, AttributeError) as error:
        raise ValueError(f"{path}: not a record of transfers ({error})") from None
    return records
