"""The Windows program's progress line, drawn through the console API. Wine
gives a program whose standard streams are on a Linux terminal a console
there and renders the console's calls on that terminal, so a pseudo-terminal
shows what the console would."""

import hashlib
import os
import re
import sys
import tempfile
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
from terminal import as_on_terminal, run_on_terminal, screen  # noqa: E402
import windows_text as win  # noqa: E402

GIB = 1 << 30
# Wine hides the cursor while it draws and erases the rest of the row with
# ESC [ K; the line itself is the program's.
LINE = re.compile(rb"(\d+\.\d%  [\d.]+ [KMG]?i?B of 1\.0 GiB  [\d.]+ [KMG]?i?B/s  \d+:\d\d left)"
                  rb"(?:\x1b\[\?25[lh])*\x1b\[K")


@e2e.needs_programs("wine")
class WindowsProgressTest(unittest.TestCase):
    def test_console_shows_progress_and_ends_as_without_it(self):
        with tempfile.TemporaryDirectory(prefix="sumbrix-progress-", dir=os.getcwd()) as root:
            # A sparse GiB: long enough under Wine's MD5 for a few lines.
            with open(os.path.join(root, "large.bin"), "wb") as f:
                f.truncate(GIB)
            zeros = hashlib.md5()
            for _ in range(GIB // (1 << 20)):
                zeros.update(bytes(1 << 20))
            plain = win.success(zeros.hexdigest(), "large.bin")

            with self.subTest(stdout="file"):
                with tempfile.TemporaryFile() as output:
                    run = run_on_terminal([*e2e.COMMAND, "large.bin"], root, stdout=output)
                    output.seek(0)
                    self.assertEqual(output.read(), plain)
                self.assertEqual(run.status, 0)
                self.assertGreaterEqual(len(LINE.findall(run.terminal)), 2, run.terminal[:300])
                self.assertEqual(screen(run.terminal, 80), [b""])

            with self.subTest(stdout="console"):
                run = run_on_terminal([*e2e.COMMAND, "large.bin"], root)
                self.assertEqual(run.status, 0)
                self.assertGreaterEqual(len(LINE.findall(run.terminal)), 2, run.terminal[:300])
                self.assertEqual(screen(run.terminal, 80), screen(as_on_terminal(plain), 80))


if __name__ == "__main__":
    win.main()
