#!/usr/bin/env python3
"""Checks that every CMake and C++ snippet of docs/your-own-code.md is a run of whole lines of a
file of examples/join_words, which the test example_uses_the_installed_package builds and runs:
so each snippet the page shows is built as it stands.

    docs_snippets_test.py
"""

import re
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PAGE = ROOT / "docs" / "your-own-code.md"
EXAMPLE = ROOT / "examples" / "join_words"
SNIPPET = re.compile(r"^```(cmake|cpp)\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def contains(lines, run):
    return any(lines[start : start + len(run)] == run for start in range(len(lines) - len(run) + 1))


class SnippetTest(unittest.TestCase):
    def test_each_snippet_is_in_the_example(self):
        files = {
            path.name: path.read_text("utf-8").splitlines()
            for path in EXAMPLE.iterdir()
            if path.is_file()
        }
        snippets = SNIPPET.findall(PAGE.read_text("utf-8"))
        self.assertGreater(len(snippets), 0, "no snippets found: has the page's form changed?")
        for language, text in snippets:
            with self.subTest(text.splitlines()[0]):
                run = text.splitlines()
                found = [name for name, lines in files.items() if contains(lines, run)]
                self.assertTrue(
                    found, f"this {language} snippet is in no file of {EXAMPLE}:\n" f"{text}"
                )


if __name__ == "__main__":
    unittest.main()
