"""The one kind of error the instruments raise: what stops a report, in words for its one line.
Each command prints it under its own name and exits 2; exit 1 is left to mean "found". And the
one kind of warning: what a reading goes on despite, which the command prints as one line too."""

import sys
import warnings


class ReportError(Exception):
    """What stops the report, in words for its one line."""


class ReadingWarning(UserWarning):
    """What a reading goes on despite (code read without its debug information), in words for
    one line."""


def say_warnings_as(name):
    """Has each ReadingWarning printed as one line under the command's name, every time it is
    given; other warnings as Python prints them."""
    warnings.simplefilter("always", ReadingWarning)
    shown = warnings.showwarning

    def show(message, category, *rest, **options):
        if issubclass(category, ReadingWarning):
            print(f"{name}: warning: {message}", file=sys.stderr)
        else:
            shown(message, category, *rest, **options)

    warnings.showwarning = show
