"""A run started from Explorer, on a console of its own: the window stays
after the last line until a key is pressed, and the file is closed by then,
so that another program may write it while the window is read. A stand-in
for Explorer (explorer.exe, built from explorer.cpp) starts the program as
Explorer does, with the console it has; Wine draws that console on a
pseudo-terminal, where the test reads the screen and presses a key."""

import hashlib
import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
from terminal import as_on_terminal, screen  # noqa: E402
import windows_text as win  # noqa: E402


PROMPT = b"\nPress any key to close this window."
# A run that shows no prompt, or does not end, within this many seconds fails.
STUCK = 120


def explorer_program() -> str:
    """The stand-in for Explorer, built beside the program unless named."""
    return os.environ.get("SUMBRIX_EXPLORER") or os.path.join(
        os.path.dirname(e2e.COMMAND[-1]), "tests", "windows", "explorer.exe")


class ExplorerRun:
    """The program started from the stand-in for Explorer, with standard
    input and error on a new pseudo-terminal, and standard output there too
    unless `stdout` is given."""

    def __init__(self, args, cwd, stdout=None):
        self._terminal, console = pty.openpty()
        command = [*e2e.COMMAND[:-1], explorer_program(), win.absolute(e2e.COMMAND[-1]), *args]
        self.process = subprocess.Popen(command, cwd=cwd, stdin=console, stderr=console,
                                        stdout=console if stdout is None else stdout)
        os.close(console)
        self.screen = b""

    def read_until(self, text: bytes) -> bool:
        """Reads the screen until it shows `text`; false if the program ends
        or STUCK seconds pass first."""
        deadline = time.monotonic() + STUCK
        while text not in self.screen and time.monotonic() < deadline:
            ready, _, _ = select.select([self._terminal], [], [], 1)
            if not ready:
                continue
            try:
                piece = os.read(self._terminal, 65536)
            except OSError:  # the pseudo-terminal's reader gets EIO at the end
                return False
            if not piece:
                return False
            self.screen += piece
        return text in self.screen

    def press_key(self):
        os.write(self._terminal, b"x")

    def wait(self) -> int:
        return self.process.wait(timeout=STUCK)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self._terminal)
        return False


@e2e.needs_programs("wine")
class StartedFromExplorerTest(unittest.TestCase):
    def setUp(self):
        self.root = os.fsdecode(e2e.scratch_directory(self, "explorer"))
        with open(os.path.join(self.root, "dropped.txt"), "wb") as f:
            f.write(b"dropped on the program")

    def test_window_waits_for_a_key_after_the_last_line_with_the_file_closed(self):
        digest = hashlib.md5(b"dropped on the program").hexdigest()
        for args, expected, status in (
                (["dropped.txt"], win.success(digest, "dropped.txt"), 0),
                ([], win.BANNER + win.BAD_COMMAND_LINE, 1),
                (["missing.txt"], win.BANNER + win.SETUP_FAILED, 1)):
            with self.subTest(args=args), ExplorerRun(args, self.root) as run:
                self.assertTrue(run.read_until(PROMPT.strip()), run.screen)
                self.assertEqual(screen(run.screen, 80),
                                 screen(as_on_terminal(expected + win.crlf(PROMPT)), 80))
                # The program still waits, and the file is free for a writer.
                self.assertIsNone(run.process.poll())
                with win.HeldOpen("write", "dropped.txt", self.root):
                    pass
                run.press_key()
                self.assertEqual(run.wait(), status)

    def test_output_to_a_file_ends_the_run_by_itself(self):
        with tempfile.TemporaryFile() as output, ExplorerRun(["dropped.txt"], self.root, stdout=output) as run:
            self.assertEqual(run.wait(), 0)
            output.seek(0)
            written = output.read()
        digest = hashlib.md5(b"dropped on the program").hexdigest()
        self.assertEqual(written, win.success(digest, "dropped.txt"))


if __name__ == "__main__":
    win.main()
