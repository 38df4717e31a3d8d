"""End-to-end: the progress line of a long run. It is drawn on standard error
only when that is a terminal, and erased before anything else is written, so
the screen at the end is the screen of a run without it and no file or pipe
ever sees a byte of it.

A long run is made by slowing down the program's reads of a regular file with
strace, or by feeding a FIFO slowly: a few seconds, nearly no CPU."""

import hashlib
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

import sumbrix_e2e as e2e
from terminal import DRAWN, TERMINAL, as_on_terminal, run_on_terminal, screen

CHUNKS = 8
READ_DELAY_US = 200_000  # 9 reads: nearly 2 s, the line drawn from 1 s on
KNOWN_SIZE_LINE = re.compile(rb"\d+\.\d%  [\d.]+ [KMG]?i?B of 16\.0 MiB  [\d.]+ [KMG]?i?B/s  \d+:\d\d left")
NARROW_LINE = re.compile(rb"\d+\.\d%  [\d.]+ [KMG]?i?B/s  \d+:\d\d left")
UNKNOWN_SIZE_LINE = re.compile(rb"[\d.]+ [KMG]?i?B  [\d.]+ [KMG]?i?B/s")


@e2e.needs_programs("strace")
class ProgressTest(unittest.TestCase):
    def setUp(self):
        self.root = e2e.scratch_directory(self, "progress")
        self.content = os.urandom(CHUNKS * e2e.CHUNK)
        self.path = os.path.join(self.root, b"large.bin")
        with open(self.path, "wb") as f:
            f.write(self.content)
        self.digest = hashlib.md5(self.content).hexdigest()
        self.plain = e2e.success(self.digest, b"large.bin")

    def slow(self, *args):
        """The command that runs the program with each read of the file
        taking a fifth of a second longer."""
        return ["strace", "-qq", "-o", "/dev/null", "-P", self.path, "-e", "trace=read",
                "-e", f"inject=read:delay_exit={READ_DELAY_US}", *e2e.COMMAND, *args]

    def assert_drawn(self, run, pattern, columns: int) -> list:
        """The progress lines of `run`: at least three, each of `pattern` and
        leaving the last of `columns` free."""
        lines = run.lines()
        self.assertGreaterEqual(len(lines), 3)
        for line in lines:
            self.assertRegex(line, pattern)
            self.assertLess(len(line), columns)
        return lines

    def test_line_shows_mid_run_and_leaves_the_plain_screen(self):
        # No size set: 80 columns are assumed.
        for columns in (80, 0):
            with self.subTest(columns=columns):
                run = run_on_terminal(self.slow(b"large.bin"), self.root, columns=columns)
                self.assertEqual(run.status, 0)
                lines = self.assert_drawn(run, KNOWN_SIZE_LINE, 80)
                # Drawn while the file was still being read.
                self.assertIn(b"\r" + lines[0] + b"\x1b[K", run.during)
                self.assertNotIn(e2e.digest_line(self.digest, b"large.bin")[1:],
                                 run.terminal[:run.terminal.index(lines[0])])
                self.assertEqual(screen(run.terminal, 80), screen(as_on_terminal(self.plain), 80))
                # Each line erased before the next message: nothing else changed.
                self.assertEqual(DRAWN.sub(b"", run.terminal), as_on_terminal(self.plain))

    def test_standard_output_to_a_file_is_untouched_while_a_narrow_terminal_shows_progress(self):
        with tempfile.TemporaryFile() as output:
            run = run_on_terminal(self.slow(b"large.bin"), self.root, stdout=output, columns=30)
            output.seek(0)
            self.assertEqual(output.read(), self.plain)
        self.assertEqual(run.status, 0)
        self.assert_drawn(run, NARROW_LINE, 30)
        self.assertEqual(screen(run.terminal, 30), [b""])

    def test_standard_error_to_a_file_or_pipe_gets_nothing(self):
        with tempfile.TemporaryFile() as errors:
            run = run_on_terminal(self.slow(b"large.bin"), self.root, stderr=errors)
            errors.seek(0)
            self.assertEqual(errors.read(), b"")
        self.assertEqual(run.terminal, as_on_terminal(self.plain))
        self.assertEqual(run.status, 0)

        run = run_on_terminal(self.slow(b"large.bin"), self.root, stderr=subprocess.PIPE)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.terminal, as_on_terminal(self.plain))
        self.assertEqual(run.status, 0)

    def test_short_run_writes_not_a_byte_to_standard_error(self):
        with tempfile.TemporaryFile() as output:
            run = run_on_terminal([*e2e.COMMAND, b"large.bin"], self.root, stdout=output)
            output.seek(0)
            self.assertEqual(output.read(), self.plain)
        self.assertEqual(run.terminal, b"")
        self.assertEqual(run.status, 0)

    def test_fifo_shows_bytes_and_rate_without_a_percentage(self):
        fifo = os.path.join(self.root, b"fifo")
        os.mkfifo(fifo)
        pieces = 16  # one every 0.1 s

        def feed():
            # Waits for the reader without blocking, so that a program that
            # never opens the FIFO fails the test instead of hanging it.
            for _ in range(100):
                try:
                    fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError:  # ENXIO: no reader yet
                    time.sleep(0.1)
            else:
                return
            os.set_blocking(fd, True)
            with open(fd, "wb") as f:
                for at in range(0, len(self.content), len(self.content) // pieces):
                    f.write(self.content[at:at + len(self.content) // pieces])
                    f.flush()
                    time.sleep(0.1)

        writer = threading.Thread(target=feed)
        writer.start()
        run = run_on_terminal([*e2e.COMMAND, b"fifo"], self.root)
        writer.join()
        self.assertEqual(run.status, 0)
        lines = run.lines()
        self.assertGreaterEqual(len(lines), 3)
        for line in lines:
            self.assertRegex(line, UNKNOWN_SIZE_LINE)
            self.assertNotIn(b"%", line)
        plain = e2e.success(self.digest, b"fifo")
        self.assertEqual(screen(run.terminal, 80), screen(as_on_terminal(plain), 80))

    @e2e.needs_programs("bash", "setsid")
    def test_background_job_draws_nothing(self):
        # bash -m gives each job a process group of its own on the terminal
        # that is its controlling one; only the foreground job may draw.
        slow = " ".join(f"'{os.fsdecode(word)}'" for word in self.slow(b"large.bin"))
        script = f"{slow} > fg.out; echo JOB; {slow} > bg.out & wait"
        run = run_on_terminal(["setsid", "--ctty", "bash", "-m", "-c", script], self.root, stdin=TERMINAL)
        self.assertEqual(run.status, 0)
        foreground, background = run.terminal.split(b"JOB\r\n")
        self.assertGreaterEqual(len(DRAWN.findall(foreground)), 3)
        # Only bash's own "[1]+ Done" report.
        self.assertNotIn(b"\x1b", background)
        self.assertNotIn(b"%", background)
        for output in (b"fg.out", b"bg.out"):
            with open(os.path.join(self.root, output), "rb") as f:
                self.assertEqual(f.read(), self.plain)


if __name__ == "__main__":
    e2e.main()
