"""The one kind of error the instruments raise: what stops a report, in words for its one line.
Each command prints it under its own name and exits 2; exit 1 is left to mean "found"."""


class ReportError(Exception):
    """What stops the report, in words for its one line."""
