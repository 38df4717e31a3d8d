"""What the program of the posix-portable configuration writes, for the
shared driver cases: the Linux program's text (linux_text), from a system
that has no way to refuse a writer. Its guard has the times and the size
alone, so a file another process holds open for writing is read, and hashed
when nothing changed it."""

from linux_text import (BANNER, BAD_COMMAND_LINE, CALCULATION_FAILED, HELP_REQUESTS, OUTPUT_FAILED, SETUP_FAILED,
                        HeldOpen, absolute, calculating, shown, success)

__all__ = ["BANNER", "BAD_COMMAND_LINE", "CALCULATION_FAILED", "HELP_REQUESTS", "OUTPUT_FAILED", "SETUP_FAILED",
           "HeldOpen", "absolute", "calculating", "shown", "success", "REFUSES_A_WRITER"]

REFUSES_A_WRITER = False
