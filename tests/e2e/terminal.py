"""Terminals for the end-to-end tests: a run with its standard streams on a
pseudo-terminal, as a terminal shows them or raw (exactly the bytes written),
and the screen that run leaves; an interactive shell with job control in
tmux, a terminal that re-wraps its rows when its width changes."""

import fcntl
import os
import pty
import re
import shutil
import shlex
import struct
import subprocess
import tempfile
import termios
import time
import tty

import sumbrix_e2e as e2e

# Stands for the pseudo-terminal where a stream may be given.
TERMINAL = object()
# What the runs on a terminal set in the environment unless a test sets it
# otherwise (None: unset): a terminal type that has escape sequences, whatever
# the tests run under.
TERMINAL_ENVIRONMENT = {"TERM": "xterm"}
# The progress line as the program draws it: carriage return, the text, erase
# to the end of the line (of the screen, once the line may have wrapped), and
# a carriage return.
DRAWN = re.compile(rb"\r([^\r\n\x1b]*)\x1b\[[KJ]\r")
# The same on a terminal without escape sequences (TERM=dumb): the text, then
# spaces over the rest of the old one.
DRAWN_PLAIN = re.compile(rb"\r([^\r\n\x1b]*)\r")
# Moves the cursor right, as Wine's console draws a run of spaces.
CURSOR_FORWARD = re.compile(rb"\x1b\[(\d*)C")


def environment(overrides: dict, traced: bool = False) -> dict:
    """The environment for a run on a terminal: that of the tests (for a
    program under strace if `traced`) with TERMINAL_ENVIRONMENT and then
    `overrides` applied."""
    env = e2e.traced_environment() if traced else dict(os.environ)
    for name, value in {**TERMINAL_ENVIRONMENT, **overrides}.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def screen(data: bytes, columns: int) -> list:
    """The rows a terminal `columns` wide shows after `data`. Only carriage
    return, line feed and erase to the end of the line or of the screen may
    move the cursor or clear anything (besides hiding and showing the cursor
    and moving it right, as Wine's console does while it draws); a row that
    would wrap fails the test."""
    rows = [bytearray()]
    row = column = 0
    at = 0
    while at < len(data):
        forward = CURSOR_FORWARD.match(data, at)
        if forward:
            column += int(forward.group(1) or 1)
            at = forward.end()
            continue
        if data.startswith((b"\x1b[K", b"\x1b[J"), at):
            del rows[row][column:]
            if data[at + 2] == ord("J"):
                del rows[row + 1:]
            at += 3
            continue
        if data.startswith((b"\x1b[?25l", b"\x1b[?25h"), at):  # hides or shows the cursor
            at += 6
            continue
        byte = data[at]
        at += 1
        if byte == ord("\r"):
            column = 0
        elif byte == ord("\n"):
            row += 1
            if row == len(rows):
                rows.append(bytearray())
        elif byte < 0x20 or byte == 0x7F:
            raise AssertionError(f"control byte {byte:#x} on the terminal")
        else:
            if column >= columns:
                raise AssertionError(f"row {row} wraps: {bytes(rows[row])!r}")
            line = rows[row]
            line.extend(b" " * (column + 1 - len(line)))
            line[column] = byte
            column += 1
    return [bytes(line).rstrip(b" ") for line in rows]


def as_on_terminal(plain: bytes) -> bytes:
    """What a terminal receives for `plain`: it turns each LF into CR LF."""
    return plain.replace(b"\n", b"\r\n")


def read_to_end(fd: int, on_each=None) -> bytes:
    """Everything from `fd`, a pipe or a pseudo-terminal's controlling side,
    until the last writer is gone; `on_each(data)` is called with all read
    so far after each piece."""
    data = b""
    while True:
        try:
            piece = os.read(fd, 65536)
        except OSError:  # a pseudo-terminal's reader gets EIO then
            break
        if not piece:
            break
        data += piece
        if on_each is not None:
            on_each(data)
    return data


class Run:
    """A finished run: what reached the terminal, when, and the rest."""

    def __init__(self, terminal: bytes, during: bytes, stderr: bytes, status: int):
        self.terminal = terminal
        self.during = during  # read while the program was still running
        self.stderr = stderr
        self.status = status

    def lines(self) -> list:
        return [line for line in DRAWN.findall(self.terminal) if line]


def run_on_terminal(command, cwd, stdout=TERMINAL, stderr=TERMINAL, stdin=subprocess.DEVNULL,
                    columns=80, env=None, raw=False, traced=True) -> Run:
    """Runs `command` with each standard stream on a new pseudo-terminal
    `columns` wide (0: no size set) or on the given file, with `env` set in
    the environment as in environment(), for a program under strace unless
    not `traced`. A `raw` terminal passes exactly the bytes written: no LF
    becomes CR LF."""
    master, slave = pty.openpty()
    if raw:
        tty.setraw(slave)
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    program = subprocess.Popen(command, cwd=cwd, env=environment(env or {}, traced=traced),
                               stdin=slave if stdin is TERMINAL else stdin,
                               stdout=slave if stdout is TERMINAL else stdout,
                               stderr=slave if stderr is TERMINAL else stderr)
    os.close(slave)
    during = [b""]

    def note(data: bytes):
        if program.poll() is None:
            during[0] = data
    terminal = read_to_end(master, note)
    os.close(master)
    errors = program.stderr.read() if program.stderr else b""
    program.wait(timeout=600)
    if program.stderr:
        program.stderr.close()
    return Run(terminal, during[0], errors, program.returncode)


class TmuxShell:
    """An interactive bash with job control in a tmux pane `columns` wide, on
    a tmux server of the test's own, in `cwd`. tmux re-wraps its rows when
    the width changes, as most terminal emulators do."""

    DEADLINE = 120  # seconds a wait may take before the test gives up

    def __init__(self, test, cwd: bytes, columns: int = 80, rows: int = 24):
        self.test = test
        # The server's socket goes in a folder of its own under /tmp, where
        # tmux keeps its own: a socket's path has room for 107 bytes only, which
        # a scratch folder in a build tree can take up.
        sockets = tempfile.mkdtemp(prefix="sumbrix-tmux-", dir="/tmp")
        test.addCleanup(shutil.rmtree, sockets, True)
        self.tmux = ["tmux", "-S", os.path.join(sockets, "socket"), "-f", os.devnull]
        self.marks = 0
        shell = ["env", "PS1=$ ", "HISTFILE=/dev/null", "bash", "--norc", "--noprofile", "-i"]
        self.command("new-session", "-d", "-x", str(columns), "-y", str(rows), "-c", cwd, *shell)
        test.addCleanup(self.command, "kill-server")
        self.command("set-option", "-g", "window-size", "manual")
        self.wait_for(lambda rows: rows == ["$"], "the prompt")

    def command(self, *args) -> str:
        return subprocess.run([*self.tmux, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              check=True).stdout.decode(errors="replace")

    def type(self, text: str, enter: bool = True):
        self.command("send-keys", "-l", text)
        if enter:
            self.command("send-keys", "Enter")

    def press(self, key: str):
        self.command("send-keys", key)

    def resize(self, columns: int):
        self.command("resize-window", "-x", str(columns))

    def rows(self, joined: bool = True) -> list:
        """The rows of the pane from the first, scrolled off or not, without
        the blank ones at the bottom; `joined`: each row that wrapped joined
        to the next, as one line, else as shown."""
        rows = self.command("capture-pane", "-p", "-S", "-", *(["-J"] if joined else [])).split("\n")
        rows = [row.rstrip() for row in rows]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def wait_for(self, done, what: str, on_each=None, joined: bool = True):
        """Waits until `done(rows)` holds for rows(joined), calling
        `on_each()` between looks."""
        deadline = time.monotonic() + self.DEADLINE
        while not done(self.rows(joined)):
            if time.monotonic() > deadline:
                self.test.fail(f"no {what} on the screen: {self.rows(joined)}")
            if on_each is not None:
                on_each()
            time.sleep(0.05)

    def settle(self):
        """Waits until tmux has shown everything written to the pane so far:
        a title set through the pane's terminal, which changes no row, comes
        back once tmux has read all that came before it."""
        self.marks += 1
        mark = f"sync-{self.marks}"
        with open(self.command("display-message", "-p", "#{pane_tty}").strip(), "wb") as pane:
            pane.write(f"\x1b]2;{mark}\x1b\\".encode())
        deadline = time.monotonic() + self.DEADLINE
        while self.command("display-message", "-p", "#{pane_title}").strip() != mark:
            if time.monotonic() > deadline:
                self.test.fail("tmux never showed the title written to its pane")
            time.sleep(0.02)

    def child(self) -> int:
        """The process id of the shell's one child, the job it runs."""
        shell = int(self.command("display-message", "-p", "#{pane_pid}"))
        with open(f"/proc/{shell}/task/{shell}/children") as f:
            children = f.read().split()
        self.test.assertEqual(len(children), 1, "the shell should run one job")
        return int(children[0])


def shell_command(*words) -> str:
    """`words` (str or bytes) as a command line for the shell."""
    return shlex.join(os.fsdecode(word) for word in words)
