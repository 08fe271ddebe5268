#!/usr/bin/env python3
"""Checks findings/heap_notes.py: which calls of a line a note names."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402,F401  (puts the instruments on the path)
from findings import heap_notes  # noqa: E402


class LineTest(unittest.TestCase):
    def test_a_note_names_only_what_reaches_the_heap_as_calling_it(self):
        # One line calls substr, which reaches the heap only on the way to throwing, and
        # push_back, which allocates: only push_back "can call operator new".
        line = heap_notes.Line()
        line.add("R", "throwing", "__cxa_allocate_exception", "substr", [])
        line.add("R", "allocates", "operator new", "push_back", [])
        self.assertEqual(line.text(), "push_back can call operator new, in R")

        throwing_only = heap_notes.Line()
        throwing_only.add("R", "throwing", "__cxa_throw", "substr", [])
        self.assertEqual(
            throwing_only.text(), "substr can call __cxa_throw only when throwing, in R"
        )

        # A route to operator new that runs only on the way to a throw (a message built for an
        # exception) is a throwing one, whatever other routes to the same call do.
        throwing_route = heap_notes.Line()
        throwing_route.add("R", "throwing", "operator new", "at", [])
        self.assertEqual(throwing_route.text(), "at can call operator new only when throwing, in R")

    def test_a_value_one_route_names_is_the_lines_and_an_overrider_is_not_allocating_elsewhere(
        self,
    ):
        # Inlined into two routines, one copy's debug information lost track of the value.
        named = heap_notes.Line()
        named.add("R", "allocates", "operator new", "reserve on text", [])
        named.add("S", "allocates", "operator new", "reserve", [])
        self.assertEqual(named.text(), "reserve on text can call operator new, in R and S")

        # A call through a vtable names the overrider it reached, which allocates itself.
        virtual = heap_notes.Line()
        virtual.add("R", "allocates", "operator new", "write of FileLogger", ["FileLogger::write"])
        self.assertEqual(virtual.text(), "write of FileLogger can call operator new, in R")
        self.assertEqual(
            heap_notes.overrider(["log::FileLogger::write [liblog.so]"]), "write of FileLogger"
        )


if __name__ == "__main__":
    unittest.main()
