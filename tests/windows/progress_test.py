"""The Windows program's progress line, drawn through the console API. Wine
gives a program whose standard streams are on a Linux terminal a console
there and renders the console's calls on that terminal, so a pseudo-terminal
shows what the console would."""

import windows_text as win  # first: it puts the shared modules on the path

import os
import re
import tempfile
import unittest

import sumbrix_e2e as e2e
from terminal import as_on_terminal, run_on_terminal, screen

GIB = 1 << 30
# md5sum's digest of a GiB of zeros, the file the test makes.
ZEROS_DIGEST = "cd573cfaace07e7949bc0c46028904ff"
# Wine hides the cursor while it draws and erases the rest of the row with
# ESC [ K; the line itself is the program's.
LINE = re.compile(rb"(\d+\.\d%  [\d.]+ [KMG]?i?B of 1\.0 GiB  [\d.]+ [KMG]?i?B/s  \d+:\d\d left)"
                  rb"(?:\x1b\[\?25[lh])*\x1b\[K")


@e2e.needs_programs("wine")
class WindowsProgressTest(unittest.TestCase):
    def test_console_shows_progress_and_ends_as_without_it(self):
        root = os.fsdecode(e2e.scratch_directory(self, "progress", parent=os.getcwd()))
        # A sparse GiB: long enough under Wine's MD5 for a few lines.
        with open(os.path.join(root, "large.bin"), "wb") as f:
            f.truncate(GIB)
        plain = win.success(ZEROS_DIGEST, "large.bin")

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
    e2e.main()
