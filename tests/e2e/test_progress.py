"""End-to-end: the progress line of a long run. It is drawn on standard error
only when that is a terminal and the program is in its foreground, and erased
before anything else is written, so the screen at the end is the screen of a
run without it and no file or pipe ever sees a byte of it. A background job
writes nothing to the terminal at all.

A long run is made by slowing down the program's reads of a regular file with
strace, or by feeding a FIFO slowly: a few seconds, nearly no CPU. The cases
with job control run an interactive shell in tmux."""

import contextlib
import hashlib
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import sumbrix_e2e as e2e
from terminal import (DRAWN, DRAWN_PLAIN, TERMINAL, TmuxShell, as_on_terminal, run_on_terminal, screen,
                      shell_command)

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
        # With no size set 80 columns are assumed. A dumb terminal (an
        # editor's shell buffer, a CI log), or one that names no type, would
        # show an escape sequence as text: it gets carriage returns and spaces.
        cases = [("80 columns", {"columns": 80}, DRAWN),
                 ("no size", {"columns": 0}, DRAWN),
                 ("TERM=dumb", {"env": {"TERM": "dumb"}}, DRAWN_PLAIN),
                 ("no TERM", {"env": {"TERM": None}}, DRAWN_PLAIN)]
        for label, options, drawn in cases:
            with self.subTest(label):
                run = run_on_terminal(self.slow(b"large.bin"), self.root, **options)
                self.assertEqual(run.status, 0)
                texts = [text.rstrip(b" ") for text in drawn.findall(run.terminal)]
                lines = [text for text in texts if text]
                self.assertGreaterEqual(len(lines), 3)
                for line in lines:
                    self.assertRegex(line, KNOWN_SIZE_LINE)
                if drawn is DRAWN:
                    for line in lines:
                        self.assertLess(len(line), 80)
                    # Drawn while the file was still being read.
                    self.assertIn(b"\r" + lines[0] + b"\x1b[K\r", run.during)
                    self.assertNotIn(e2e.digest_line(self.digest, b"large.bin")[1:],
                                     run.terminal[:run.terminal.index(lines[0])])
                else:
                    self.assertNotIn(b"\x1b", run.terminal)
                    # The last one erased with spaces before the digest line.
                    self.assertEqual(texts[-1], b"")
                self.assertEqual(screen(run.terminal, 80), screen(as_on_terminal(self.plain), 80))
                # Each line erased before the next message: nothing else changed.
                self.assertEqual(drawn.sub(b"", run.terminal), as_on_terminal(self.plain))

    def test_standard_output_to_a_file_is_untouched_while_a_narrow_terminal_shows_progress(self):
        with tempfile.TemporaryFile() as output:
            run = run_on_terminal(self.slow(b"large.bin"), self.root, stdout=output, columns=30)
            output.seek(0)
            self.assertEqual(output.read(), self.plain)
        self.assertEqual(run.status, 0)
        self.assert_drawn(run, NARROW_LINE, 30)
        self.assertEqual(screen(run.terminal, 30), [b""])

    def test_standard_error_to_a_file_or_pipe_gets_nothing(self):
        for to_file in (True, False):
            with self.subTest("a file" if to_file else "a pipe"), tempfile.TemporaryFile() as errors:
                run = run_on_terminal(self.slow(b"large.bin"), self.root,
                                      stderr=errors if to_file else subprocess.PIPE)
                errors.seek(0)
                # One of the two is empty by construction.
                self.assertEqual(errors.read() + run.stderr, b"")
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
        # 16 pieces, one every 0.1 s.
        fifo = e2e.FifoFeeder(self, os.path.join(self.root, b"fifo"))
        writer = fifo.feed_in_background(self.content, pieces=16, pause=0.1)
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


# The line for a FIFO, as tmux shows it (str); after Ctrl-Z, with the "^Z"
# the terminal echoes over its first two columns (unless a redraw already
# under way when the key came wrote over it).
FIFO_LINE = re.compile(r"[\d.]+ [KMG]?i?B  [\d.]+ [KMG]?i?B/s")
STOPPED_FIFO_LINE = re.compile(r"(\^Z)?[\d.]* ?[KMG]?i?B  [\d.]+ [KMG]?i?B/s")


@e2e.needs_programs("tmux", "bash")
class JobControlTest(unittest.TestCase):
    """A run on a FIFO from an interactive shell with job control: stopped
    with Ctrl-Z, resumed in the background or the foreground, while the test
    feeds the FIFO, so each step waits for the one before, not for a time."""

    def start(self, columns: int = 80, stty: str = "", term: str = ""):
        """A shell in tmux running the program on a FIFO with standard output
        to a file, once its progress line shows; with TERM set to `term` if
        given."""
        # A folder as deep as a build tree may lie: tmux's socket must not go
        # there.
        root = os.path.join(e2e.scratch_directory(self, "jobs"), b"d" * 100)
        os.mkdir(root)
        self.output = os.path.join(root, b"out")
        self.fifo = e2e.FifoFeeder(self, os.path.join(root, b"fifo"))
        self.shell = TmuxShell(self, root, columns=columns)
        if stty:
            self.shell.type(f"stty {stty}")
            self.shell.wait_for(lambda rows: rows[-2:] == [f"$ stty {stty}", "$"], "prompt after stty")
        # The program by a name of the test's own: the rows the cases look
        # for then hold the same text wherever the tree is (a command exactly
        # as wide as the window leaves the row after it marked as wrapped).
        os.symlink(shutil.which(e2e.COMMAND[-1]), os.path.join(root, b"sumbrix"))
        self.job = (f"TERM={term} " if term else "") + shell_command(*e2e.COMMAND[:-1], "./sumbrix", "fifo")
        self.job += " > out"
        self.shell.type(self.job)
        self.fifo.open()
        self.shell.wait_for(lambda rows: FIFO_LINE.fullmatch(rows[-1]), "progress line", self.fifo.feed)
        self.program = self.shell.child()

    def stop(self):
        self.shell.press("C-z")
        self.shell.wait_for(lambda rows: rows[-1] == "$" and "Stopped" in rows[-2], "stopped job")

    def finish(self):
        """Ends the FIFO and waits for the program to exit; it must never
        stop on its way there (SIGTTOU). A tracing stop ("t") is no such
        stop: LeakSanitizer traces the sanitized program at its exit."""
        self.fifo.close()
        deadline = time.monotonic() + TmuxShell.DEADLINE
        while (state := e2e.process_state(self.program)) not in ("", "Z"):
            self.assertNotEqual(state, "T", "the program was stopped")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.shell.settle()
        with open(self.output, "rb") as f:
            self.assertEqual(f.read(), e2e.success(self.fifo.digest.hexdigest(), b"fifo"))

    def test_background_job_leaves_the_row_and_what_is_typed_alone(self):
        # Under `stty tostop` a write to the terminal from the background
        # would stop the program with SIGTTOU.
        for stty in ("-tostop", "tostop"):
            with self.subTest(stty=stty):
                self.start(stty=stty)
                self.stop()
                self.shell.type("bg")
                self.shell.wait_for(lambda rows: rows[-2:] == [f"[1]+ {self.job} &", "$"], "job in the background")
                # Read in the background, long enough for redraws to be due.
                for _ in range(10):
                    self.fifo.feed()
                    time.sleep(0.05)
                self.shell.type("echo typed", enter=False)
                self.shell.wait_for(lambda rows: rows[-1] == "$ echo typed", "typed text")
                self.finish()
                # What the user typed since, and above it the line as it was
                # when the job stopped.
                rows = self.shell.rows()
                self.assertEqual(rows[-3:], ["$ bg", f"[1]+ {self.job} &", "$ echo typed"])
                self.assertEqual(rows[-6], f"$ {self.job}")
                self.assertRegex(rows[-5], STOPPED_FIFO_LINE)
                self.assertRegex(rows[-4], r"^\[1\]\+  Stopped  ")

    def test_job_back_in_the_foreground_draws_again_and_erases_its_line(self):
        self.start()
        self.stop()
        self.shell.type("fg")
        self.shell.wait_for(lambda rows: rows[-2:] == ["$ fg", self.job], "job in the foreground")
        self.shell.wait_for(lambda rows: FIFO_LINE.fullmatch(rows[-1]) and rows[-2] == self.job,
                            "progress line in the foreground", self.fifo.feed)
        self.finish()
        self.assertEqual(self.shell.rows()[-3:], ["$ fg", self.job, "$"])

    def test_signal_erases_the_line_and_ends_the_run_by_it(self):
        # bash reports the signal on a row of its own, and after Ctrl-C
        # starts a new line; its report of SIGQUIT tells whether the limits
        # allowed a core dump.
        cases = [("Ctrl-C", "", "C-c", "", 130),
                 ("Ctrl-C, TERM=dumb", "dumb", "C-c", "", 130),
                 ("Ctrl-\\", "", "C-\\", r"Quit( \(core dumped\))?", 131),
                 ("SIGTERM", "", signal.SIGTERM, "Terminated", 143),
                 ("SIGHUP", "", signal.SIGHUP, "Hangup", 129)]
        for label, term, send, report, status in cases:
            with self.subTest(label):
                self.start(term=term)
                if isinstance(send, str):
                    self.shell.press(send)
                else:
                    os.kill(self.program, send)
                self.shell.wait_for(lambda rows: rows[-1] == "$", "prompt")
                job, reported, prompt = self.shell.rows()[-3:]
                self.assertEqual((job, prompt), (f"$ {self.job}", "$"))
                self.assertRegex(reported, f"^{report}$")
                self.shell.type("echo $?")
                self.shell.wait_for(lambda rows: rows[-2:] == [str(status), "$"], "the status")

    def test_signal_to_a_background_job_writes_nothing(self):
        self.start()
        self.stop()
        self.shell.type("bg")
        self.shell.wait_for(lambda rows: rows[-2:] == [f"[1]+ {self.job} &", "$"], "job in the background")
        stopped = self.shell.rows()
        os.kill(self.program, signal.SIGTERM)
        while e2e.process_state(self.program) not in ("", "Z"):
            time.sleep(0.05)
        self.shell.settle()
        # The line as it was when the job stopped, and bash's report after.
        self.assertRegex(stopped[-5], STOPPED_FIFO_LINE)
        self.assertEqual(self.shell.rows()[:len(stopped)], stopped)

    def test_narrowed_terminal_keeps_no_piece_of_the_line(self):
        # tmux re-wraps the line over two rows when narrowed below its width
        # and keeps the cursor on the first of them; the next redraw erases
        # both. The drawn line is some 20 columns wide, its shortest form 8.
        self.start(columns=80)
        self.assertGreater(len(self.shell.rows()[-1]), 12)
        self.shell.resize(12)
        self.shell.wait_for(lambda rows: re.fullmatch(r"[\d.]+ [KMG]?i?B", rows[-1]), "narrow line", self.fifo.feed,
                            joined=False)
        self.finish()
        for columns in (12, 80):
            self.shell.resize(columns)
            self.assertEqual(self.shell.rows(), [f"$ {self.job}", "$"])

    def test_narrowed_dumb_terminal_keeps_the_end_of_the_line_below(self):
        # Without escape sequences the spaces reach only the first of the
        # rows the line was re-wrapped over: the rest of it stays below the
        # prompt (a limit the README states).
        self.start(columns=80, term="dumb")
        self.assertGreater(len(self.shell.rows()[-1]), 12)
        self.shell.resize(12)
        self.fifo.feed()
        self.finish()
        self.assertRegex(self.shell.rows(joined=False)[-1], r"[KMG]?i?B/s$")



# How long the kernel holds a writer's open for a lease that is not let go
# (45 s by default): a writer that waited less was let go by the program.
with open("/proc/sys/fs/lease-break-time", encoding="ascii") as _f:
    LEASE_BREAK_TIME = int(_f.read())
STOPPED_CHUNKS = 40  # 8 s of slowed reads: far more than any case takes
KNOWN_SIZE_ROW = re.compile(r"\d+\.\d%  .* left")
# What a redraw calls in the trace: the check that the terminal can take the
# write, or the write itself.
REDRAW_CALL = re.compile(rb"^(poll\(\[\{fd=2,|writev\(2,)", re.MULTILINE)


def takes_output_now(terminal: int) -> bool:
    """Whether a write to the terminal `terminal` would go through at once:
    not while its output is stopped (Ctrl-S)."""
    poller = select.poll()
    poller.register(terminal, select.POLLOUT)
    return bool(poller.poll(0))


@e2e.needs_programs("tmux", "bash", "strace")
class StoppedOutputTest(unittest.TestCase):
    """A run on a regular file, which it holds a lease on, ended by SIGTERM
    while the terminal's output is stopped (Ctrl-S): right away, or once a
    redraw was due meanwhile. The run must let a writer in at once and end
    without waiting for the terminal (Ctrl-Q)."""

    def run_stopped(self, during_redraw: bool):
        root = e2e.scratch_directory(self, "stopped")
        path = os.path.join(root, b"large.bin")
        with open(path, "wb") as f:
            for _ in range(STOPPED_CHUNKS):
                f.write(os.urandom(e2e.CHUNK))
        trace = os.path.join(root, b"strace.log")
        shell = TmuxShell(self, root)
        pane_tty = shell.command("display-message", "-p", "#{pane_tty}").strip()
        sanitizer = e2e.traced_environment()["ASAN_OPTIONS"]
        # Only the calls on the file and on the terminal: the reads of the
        # file slowed down, the redraws logged.
        job = shell_command("env", f"ASAN_OPTIONS={sanitizer}", "strace", "-qq", "-o", trace, "-P", path,
                            "-P", pane_tty, "-e", "trace=read,poll,writev",
                            "-e", f"inject=read:delay_exit={READ_DELAY_US}", *e2e.COMMAND, path) + " > out"
        shell.type(job)
        # As shown: a command as long as a whole number of rows (the paths
        # vary) leaves the row after it marked as wrapped.
        shell.wait_for(lambda rows: KNOWN_SIZE_ROW.fullmatch(rows[-1]), "progress line", joined=False)
        with open(f"/proc/{shell.child()}/task/{shell.child()}/children") as f:
            program = int(f.read().split()[0])
        # Killed at the end if it is still running, through a descriptor of
        # this very process: once it has ended, its pid may already be
        # another suite's program.
        pidfd = os.pidfd_open(program)
        self.addCleanup(os.close, pidfd)

        def kill_if_running():
            with contextlib.suppress(ProcessLookupError):
                signal.pidfd_send_signal(pidfd, signal.SIGKILL)
        self.addCleanup(kill_if_running)
        if e2e.leases_on(os.stat(path)) != ["ACTIVE"]:
            self.skipTest("the file system of the temporary directory gives no lease")
        pane = os.open(pane_tty, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, pane)

        def until(done, what: str):
            deadline = time.monotonic() + TmuxShell.DEADLINE
            while not done():
                self.assertLess(time.monotonic(), deadline, f"never {what}")
                time.sleep(0.02)

        def redraws() -> int:
            with open(trace, "rb") as f:
                return len(REDRAW_CALL.findall(f.read()))
        shell.press("C-s")
        until(lambda: not takes_output_now(pane), "stopped the output")
        if during_redraw:
            tried = redraws()
            until(lambda: redraws() > tried, "tried a redraw")
        os.kill(program, signal.SIGTERM)
        started = time.monotonic()
        os.close(os.open(path, os.O_WRONLY))
        self.assertLess(time.monotonic() - started, LEASE_BREAK_TIME, "the writer waited for lease-break-time")
        until(lambda: e2e.process_state(program) in ("", "Z"), "ended the run")
        self.assertFalse(takes_output_now(pane), "the output went on before the run ended")
        shell.press("C-q")
        shell.wait_for(lambda rows: rows[-1] == "$" and rows[-2].startswith("Terminated"), "the report")
        shell.type("echo $?")
        shell.wait_for(lambda rows: rows[-2:] == ["143", "$"], "the status")

    def test_signal_at_once(self):
        self.run_stopped(during_redraw=False)

    def test_signal_during_a_redraw(self):
        self.run_stopped(during_redraw=True)

if __name__ == "__main__":
    e2e.main()
