"""Writes the storage report's notes and its gate's findings as SARIF 2.1.0, the format that
code-scanning pages and editors load: each a result at its source line, a finding's route as a
code flow.
"""

import json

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


def location(file, line):
    return {
        "physicalLocation": {
            "artifactLocation": {"uri": file},
            "region": {"startLine": max(line, 1)},
        }
    }


def note_result(note):
    return {
        "ruleId": "heap-call",
        "level": "note",
        "message": {"text": note.text},
        "locations": [location(note.file, note.line)],
    }


def finding_result(finding, severity):
    result = {
        "ruleId": "no-heap",
        "level": severity,
        "message": {"text": no_heap.message(finding)},
        "codeFlows": [
            {
                "threadFlows": [
                    {
                        "locations": [
                            {"location": {"message": {"text": name}}} for name in finding.names
                        ]
                    }
                ]
            }
        ],
    }
    if finding.place:
        result["locations"] = [location(*finding.place)]
    return result


def write(path, notes, findings, allow_throwing=False):
    """The notes and the findings (each an error, or a warning where throwing is allowed) to
    path."""
    results = [note_result(note) for note in notes]
    for finding in findings:
        allowed = allow_throwing and finding.kind == "throwing"
        results.append(finding_result(finding, "warning" if allowed else "error"))
    log = {
        "$schema": SCHEMA,
        "version": "2.1.0",
        "runs": [
            {
                "tool": {"driver": {"name": "optimize-demo-storage-report", "rules": RULES}},
                "results": results,
            }
        ],
    }
    with open(path, "w", encoding="utf-8") as file:
        json.dump(log, file, indent=1, ensure_ascii=False)
        file.write("\n")
