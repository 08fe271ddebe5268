#!/usr/bin/env python3
"""Checks that every test of a build has a timeout, so that one that hangs fails in a plain ctest
run too, without a preset's timeout.

    timeouts_test.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys


def untimed(ctest, build):
    """The names of the build's tests that set no timeout of their own."""
    listed = subprocess.run(
        [ctest, "--test-dir", build, "--show-only=json-v1"],
        capture_output=True,
        text=True,
        check=True,
    )
    tests = json.loads(listed.stdout)["tests"]
    return [
        test["name"]
        for test in tests
        if not any(item["name"] == "TIMEOUT" for item in test.get("properties", []))
    ]


def main():
    ctest, build = sys.argv[1:3]
    missing = untimed(ctest, build)
    for name in missing:
        print(f"timeouts: {name} has no timeout", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
