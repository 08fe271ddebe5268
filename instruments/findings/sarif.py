"""Writes the storage report's notes and its gate's findings as SARIF 2.1.0, the format that
code-scanning pages and editors load: each a result at its source line, as the gate says them,
one for each line a routine's routes leave its code at, with every one of those routes as a code
flow, and the routes each vouch left out, as results the vouch suppresses. A line of the source
root is given relative to it (uriBaseId SRCROOT, which the log maps to the root), so that a page
can show it wherever the code was checked out; a finding without a line (a program without debug
information) is placed at the program.
"""

import json
from pathlib import Path

from findings import no_heap

SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"
RULES = [
    {
        "id": "heap-call",
        "shortDescription": {"text": "A source line whose optimised code can reach the heap."},
    },
    {
        "id": "no-heap",
        "shortDescription": {"text": "A routine that must not reach the heap can reach it."},
    },
]


ROOT = "SRCROOT"


def location(file, line=None):
    """A place in a file: one under the source root by its relative path, another by its URI."""
    if Path(file).is_absolute():
        artifact = {"uri": Path(file).as_uri()}
    else:
        artifact = {"uri": Path(file).as_posix(), "uriBaseId": ROOT}
    place = {"artifactLocation": artifact}
    if line is not None:
        place["region"] = {"startLine": max(line, 1)}
    return {"physicalLocation": place}


def note_result(note):
    return {
        "ruleId": "heap-call",
        "level": "note",
        "message": {"text": note.text},
        "locations": [location(note.file, note.line)],
    }


def code_flow(finding):
    """A route, each function on it a step."""
    steps = [{"location": {"message": {"text": name}}} for name in finding.names]
    return {"threadFlows": [{"locations": steps}]}


def line_result(line, severity, program, allow_throwing=False):
    place = line.place or (str(Path(program).resolve()),)
    return {
        "ruleId": "no-heap",
        "level": severity,
        "message": {"text": no_heap.line_message(line, allow_throwing)},
        "codeFlows": [code_flow(finding) for finding in no_heap.shown(line, allow_throwing)],
        "locations": [location(*place)],
    }


def vouched_results(vouch, routes, program):
    """The routes a vouch left out, a result for each line they leave from, each suppressed by
    the vouch: a reviewer sees what the vouch hides and who said it."""
    results = []
    for line in no_heap.by_line(routes):
        result = line_result(line, "note", program)
        result["suppressions"] = [{"kind": "external", "justification": vouch.spelled}]
        results.append(result)
    return results


def write(path, notes, findings, allow_throwing=False, root=".", program="", vouched=()):
    """The notes and the findings, a result for each line (an error, or a warning where only
    routes on the way to throwing leave it and those are allowed), to path, with the lines under
    `root` relative to it, and a finding without a line at `program`; then, for each vouch used,
    the lines of the routes it left out, as suppressed results."""
    results = [note_result(note) for note in notes]
    failing = set(no_heap.failing(findings, allow_throwing))
    for line in no_heap.by_line(findings):
        results.append(line_result(line, no_heap.severity(line, failing), program, allow_throwing))
    for vouch, routes in vouched:
        results += vouched_results(vouch, routes, program)
    log = {
        "$schema": SCHEMA,
        "version": "2.1.0",
        "runs": [
            {
                "tool": {"driver": {"name": "optimize-demo-storage-report", "rules": RULES}},
                "originalUriBaseIds": {ROOT: {"uri": Path(root).resolve().as_uri() + "/"}},
                "results": results,
            }
        ],
    }
    with open(path, "w", encoding="utf-8") as file:
        json.dump(log, file, indent=1, ensure_ascii=False)
        file.write("\n")
