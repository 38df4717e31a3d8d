"""The Windows program's progress line, drawn through the console API, and
blanked on Ctrl+C; and Ctrl+C while the program waits in a write. Wine gives
a program whose standard streams are on a Linux terminal a console there and
renders the console's calls on that terminal, so a pseudo-terminal shows
what the console would; Wine turns a SIGINT, from a Ctrl+C there or sent to
the program, into the console's Ctrl+C event, on a thread of its own."""

import fcntl
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
from terminal import TmuxShell, as_on_terminal, run_on_terminal, screen, shell_command  # noqa: E402
import windows_text as win  # noqa: E402


GIB = 1 << 30
# md5sum's digest of a GiB of zeros, the file the test makes.
ZEROS_DIGEST = "cd573cfaace07e7949bc0c46028904ff"
# Wine hides the cursor while it draws and erases the rest of the row with
# ESC [ K; the line itself is the program's.
LINE = re.compile(rb"(\d+\.\d%  [\d.]+ [KMG]?i?B of 1\.0 GiB  [\d.]+ [KMG]?i?B/s  \d+:\d\d left)"
                  rb"(?:\x1b\[\?25[lh])*\x1b\[K")
# Any piece of a progress line on a row, as tmux shows it.
LINE_PIECE = re.compile(r"\d\.\d%|iB/s| left| of \d")
# STATUS_CONTROL_C_EXIT, the status of a console program ended by Ctrl+C: as
# cmd shows it, and as a Linux shell sees it from Wine (its low byte).
CONTROL_C_EXIT = 0xC000013A
# A run that has not ended this many seconds after its Ctrl+C never will, and
# fails.
STUCK = 120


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


@e2e.needs_programs("wine")
class WindowsCtrlCInAWriteTest(unittest.TestCase):
    """Ctrl+C while the main thread sleeps in the last write, to a full pipe,
    holding the C runtime's lock on standard output: the handler's thread
    ends the run at once, where the runtime's exit flush would wait on that
    lock and that pipe for good (with ExitProcess, a run under Wine 8 was
    still going 120 s after its Ctrl+C)."""

    def test_ctrl_c_ends_a_run_blocked_in_its_write(self):
        root = os.fsdecode(e2e.scratch_directory(self, "blocked"))
        e2e.make_file(root, "small.bin", b"hashed before the write")
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        filler = fill(write_end)
        with open(write_end, "wb") as pipe:
            program = subprocess.Popen([*e2e.COMMAND, "small.bin"], cwd=root, stdin=subprocess.DEVNULL,
                                       stdout=pipe, stderr=subprocess.PIPE)
        with program:
            try:
                wait_until_asleep_writing(program, os.fstat(read_end).st_ino)
                os.kill(program.pid, signal.SIGINT)
                status = program.wait(timeout=STUCK)
            except subprocess.TimeoutExpired:
                program.kill()
                self.fail(f"still running {STUCK} s after its Ctrl+C")
            except BaseException:
                program.kill()
                raise
            self.assertEqual(status, CONTROL_C_EXIT & 0xFF)
            self.assertEqual(program.stderr.read(), b"")
        # The blocked write put nothing into the pipe: the buffer is lost.
        os.set_blocking(read_end, False)
        self.assertEqual(os.read(read_end, filler + 1), b"f" * filler)


def fill(pipe: int) -> int:
    """Fills `pipe`'s buffer, so that the next write sleeps; returns the
    bytes it holds."""
    flags = fcntl.fcntl(pipe, fcntl.F_GETFL)
    fcntl.fcntl(pipe, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    held = 0
    try:
        while True:
            held += os.write(pipe, b"f" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(pipe, fcntl.F_SETFL, flags)
    return held


def wait_until_asleep_writing(process: subprocess.Popen, pipe_inode: int):
    """Returns once a thread of `process` sleeps in a write to the pipe of
    `pipe_inode`, the write its first argument names; fails if it ends
    first."""
    tasks = f"/proc/{process.pid}/task"
    while process.poll() is None:
        for task in os.listdir(tasks):
            try:
                with open(f"{tasks}/{task}/wchan") as f:
                    asleep = f.read().endswith("pipe_write")
                with open(f"{tasks}/{task}/syscall") as f:
                    fields = f.read().split()
                if asleep and len(fields) > 1:
                    written = os.stat(f"/proc/{process.pid}/fd/{int(fields[1], 16)}")
                    if written.st_ino == pipe_inode:
                        return
            except (FileNotFoundError, ProcessLookupError, ValueError):
                continue
        time.sleep(0.01)
    raise AssertionError(f"the program ended, status {process.returncode}, before its write waited")


def process_running(command_line: bytes) -> int:
    """The process whose command line starts with `command_line`, as Wine
    gives it; Wine starts a program run by cmd apart from cmd's own process
    tree."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if f.read().startswith(command_line):
                    return int(entry)
        except (FileNotFoundError, NotADirectoryError, ProcessLookupError, PermissionError):
            continue
    raise AssertionError(f"no process runs {command_line!r}")


@e2e.needs_programs("wine", "tmux", "bash")
class WindowsCtrlCTest(unittest.TestCase):
    """Ctrl+C during a long run at an interactive shell in tmux: the row the
    line was on is blank, the run ends, and the shell or the batch file sees
    STATUS_CONTROL_C_EXIT."""

    def run_and_interrupt(self, command: str, interrupt, cwd: bytes) -> list:
        """Runs `command` at a new shell in `cwd`, calls `interrupt(shell)`
        once the progress line shows, and returns the rows once the shell
        has printed the status."""
        shell = TmuxShell(self, cwd)
        shell.type(command + "; echo status=$?")
        shell.wait_for(lambda rows: any(LINE_PIECE.search(row) for row in rows), "progress line")
        interrupt(shell)
        shell.wait_for(lambda rows: any("status=" in row for row in rows[1:]), "status")
        shell.settle()
        return shell.rows()

    def test_ctrl_c_blanks_the_row_and_ends_the_run_with_the_console_status(self):
        # Each run is in a folder of its own beside the file, whose name is
        # short enough that no row wraps.
        root = e2e.scratch_directory(self, "progress", parent=os.getcwd())
        with open(os.path.join(root, b"large.bin"), "wb") as f:
            f.truncate(4 * GIB)
        name = "..\\large.bin"
        program = win.absolute(e2e.COMMAND[-1])
        batch = os.path.join(root, b"run.bat")
        with open(batch, "wb") as f:
            f.write(f"@{program} {name}\r\n@echo errorlevel=%ERRORLEVEL%\r\n".encode())
        at_shell = shell_command(*e2e.COMMAND, name)
        under_cmd = shell_command(*e2e.COMMAND[:-1], "cmd", "/c", win.absolute(os.fsdecode(batch)))

        def press_ctrl_c(shell):
            shell.press("C-c")

        def ctrl_c_to_the_program_alone(shell):
            os.kill(process_running(f"{program}\0{name}\0".encode()), signal.SIGINT)

        # Each command, how the Ctrl+C comes, and what the shell then shows:
        # Wine gives the shell the low byte of the program's status. The key
        # pressed during a batch file reaches Wine's cmd too, which then ends
        # at once, with status 0, and the row is left blank or not as that
        # races the program's handler; so there the Ctrl+C goes to the
        # program alone, and the batch file shows what cmd saw.
        cases = [
            ("at the shell", at_shell, press_ctrl_c, [f"status={CONTROL_C_EXIT & 0xFF}"]),
            ("output to a file", at_shell + " > out.txt", press_ctrl_c, [f"status={CONTROL_C_EXIT & 0xFF}"]),
            (".bat under cmd /c", under_cmd, ctrl_c_to_the_program_alone,
             [f"errorlevel={CONTROL_C_EXIT - (1 << 32)}", f"status={CONTROL_C_EXIT & 0xFF}"]),
        ]
        for number, (how, command, interrupt, shown) in enumerate(cases):
            with self.subTest(how=how):
                cwd = os.path.join(root, b"run-%d" % number)
                os.mkdir(cwd)
                rows = self.run_and_interrupt(command, interrupt, cwd)
                after = rows[1:]  # after the command typed
                self.assertEqual([row for row in after if LINE_PIECE.search(row) or row.endswith(name)], [],
                                 rows)
                for row in shown:
                    self.assertIn(row, after)


if __name__ == "__main__":
    win.main()
