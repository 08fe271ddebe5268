#!/usr/bin/env python3
"""Checks reading/names.py: a function's name as a report prints it."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402,F401  (puts the instruments on the path)
from reading import names  # noqa: E402


class ShortNameTest(unittest.TestCase):
    CASES = [
        ("operator new(unsigned long)@plt", "operator new"),
        ("demo::processPersonNew[abi:cxx11](demo::Person)", "demo::processPersonNew"),
        (
            "void demo::(anonymous namespace)::fill<std::vector<long, std::allocator<long> > >"
            "(std::vector<long, std::allocator<long> >&, long)",
            "demo::{anonymous}::fill",
        ),
        ("demo::growSequence(long) [clone .cold]", "demo::growSequence (cold)"),
        # Brackets inside parameters and template arguments, as real libraries have them.
        (
            "nlohmann::basic_json<std::map>::at<char const (&) [6], 0>(char const (&) [6]) const",
            "nlohmann::basic_json::at",
        ),
        (
            "std::string& std::string::operator=<std::basic_string_view<char> >"
            "(std::basic_string_view<char> const&)",
            "std::string::operator=",
        ),
        ("bool std::operator< <int>(int const&, int const&)", "std::operator<"),
        ("std::ostream& std::operator<<(std::ostream&, char const*)", "std::operator<<"),
    ]

    def test_names_lose_what_a_path_does_not_need(self):
        for symbol, expected in self.CASES:
            with self.subTest(symbol):
                self.assertEqual(names.short_name(symbol), expected)


if __name__ == "__main__":
    unittest.main()
