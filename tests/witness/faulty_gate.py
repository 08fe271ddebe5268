#!/usr/bin/env python3
"""The storage report with one fault put into its resolver, for the witness to be seen to catch:

    faulty_gate.py FAULT ARGUMENT...

FAULT is "case" (the first case of each switch's table is dropped) or "candidate" (the first
function each virtual call resolves to is dropped); the ARGUMENTs are the report's own.
"""

import dataclasses
import runpy
import sys
from pathlib import Path

INSTRUMENTS = Path(__file__).resolve().parent.parent.parent / "instruments"
sys.path.insert(0, str(INSTRUMENTS))

from calls import virtual_calls  # noqa: E402
from reading import code_flow  # noqa: E402


def drop_a_case():
    read = code_flow.table_jump

    def table_jump(*arguments):
        table = read(*arguments)
        if table is None or not table.cases:
            return table
        return dataclasses.replace(table, cases=table.cases[1:])

    code_flow.table_jump = table_jump


def drop_a_candidate():
    resolve = virtual_calls.VirtualCalls.resolve

    def dropping(self, classes, offset):
        found = resolve(self, classes, offset)
        return found._replace(functions=found.functions[1:]) if found.functions else found

    virtual_calls.VirtualCalls.resolve = dropping


FAULTS = {"case": drop_a_case, "candidate": drop_a_candidate}

if __name__ == "__main__":
    FAULTS[sys.argv[1]]()
    report = INSTRUMENTS / "storage_report.py"
    sys.argv = [str(report), *sys.argv[2:]]
    runpy.run_path(str(report), run_name="__main__")
