#!/usr/bin/env python3
"""Checks that every relative link of README.md and docs/ leads somewhere: to a file or folder of
the project, and, where it names a heading (`page.md#a-heading`), to a heading of that page."""

import re
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
# [text](target) and ![alt](target), the target up to a space or the closing parenthesis.
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```$", re.MULTILINE | re.DOTALL)


def anchors(page):
    """The anchors a Markdown renderer gives the page's headings, as GitHub makes them."""
    found = set()
    for heading in re.findall(r"^#+ (.+)$", FENCE.sub("", page.read_text("utf-8")), re.MULTILINE):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug)
    return found


class LinksTest(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        for page in PAGES:
            text = FENCE.sub("", page.read_text("utf-8"))
            for target in LINK.findall(text):
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                destination = (page.parent / path).resolve() if path else page
                with self.subTest(page=page.name, link=target):
                    self.assertTrue(destination.exists(), f"{destination} does not exist")
                    if anchor and destination.suffix == ".md":
                        self.assertIn(anchor, anchors(destination))


if __name__ == "__main__":
    unittest.main()
