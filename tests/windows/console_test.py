"""Names on a console, through the console's wide-character API, and a run
on a console that ends by itself. Wine gives a program whose standard
streams are on a Linux terminal a console there and draws it on that
terminal in the locale's encoding (UTF-8 here), so a pseudo-terminal shows
what the console would. Wine draws a run of spaces as a cursor move, so the
screen is compared, not the bytes."""

import hashlib
import os
import sys
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
from terminal import TERMINAL, as_on_terminal, run_on_terminal, screen  # noqa: E402
import windows_text as win  # noqa: E402


# Each name, and what the console shows of it. Wine's console holds one
# UTF-16 unit a cell and draws each half of a surrogate pair as U+FFFD.
NAMES = [
    ("café.txt", "café.txt"),
    ("λόγος.txt", "λόγος.txt"),
    ("日本語.txt", "日本語.txt"),
    ("smile-🙂.bin", "smile-\ufffd\ufffd.bin"),
    ("c1-\u009b-csi.bin", "c1-?-csi.bin"),
    ("del-\u007f-nel-\u0085.bin", "del-?-nel-?.bin"),
]
# A run stuck waiting for a key is ended after this many seconds, and fails.
STUCK = "300"


def run_on_console(args, cwd):
    """A run with standard input, output and error on the console, as from a
    command prompt."""
    return run_on_terminal(["timeout", STUCK, *e2e.COMMAND, *args], cwd, stdin=TERMINAL)


@e2e.needs_programs("wine", "timeout")
class WindowsConsoleTest(unittest.TestCase):
    def setUp(self):
        self.root = os.fsdecode(e2e.scratch_directory(self, "console"))

    def test_console_shows_each_name_with_controls_as_question_marks(self):
        content = b"shown on a console"
        digest = hashlib.md5(content).hexdigest()
        for name, shown in NAMES:
            with self.subTest(name=name):
                with open(os.path.join(self.root, name), "wb") as f:
                    f.write(content)
                run = run_on_console([name], self.root)
                expected = win.crlf(e2e.success(digest, shown.encode()))
                self.assertEqual(screen(run.terminal, 80), screen(as_on_terminal(expected), 80))
                self.assertEqual(run.status, 0)

    def test_run_on_a_console_of_its_own_ends_without_waiting(self):
        # Started by no Explorer, the program never waits for a key, not
        # even after the usage line.
        with open(os.path.join(self.root, "file"), "wb") as f:
            f.write(b"x")
        for args, expected, status in (([], win.BANNER + win.BAD_COMMAND_LINE, 1),
                                       (["file"], win.success(hashlib.md5(b"x").hexdigest(), "file"), 0)):
            with self.subTest(args=args):
                run = run_on_console(args, self.root)
                self.assertEqual(screen(run.terminal, 80), screen(as_on_terminal(expected), 80))
                self.assertEqual(run.status, status)


if __name__ == "__main__":
    win.main()
