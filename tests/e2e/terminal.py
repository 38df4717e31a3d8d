"""A pseudo-terminal for the end-to-end tests: a run with its standard
streams on one, as a terminal shows them or raw (exactly the bytes written),
and the screen that run leaves."""

import fcntl
import os
import pty
import re
import struct
import subprocess
import termios
import tty

import sumbrix_e2e as e2e

# Stands for the pseudo-terminal where a stream may be given.
TERMINAL = object()
# The progress line as the program draws it: carriage return, the text, erase
# to the end of the line.
DRAWN = re.compile(rb"\r([^\r\n\x1b]*)\x1b\[K")


def screen(data: bytes, columns: int) -> list:
    """The rows a terminal `columns` wide shows after `data`. Only carriage
    return, line feed and erase to end of line may move the cursor or clear
    anything (besides hiding and showing the cursor, as Wine's console does
    while it draws); a row that would wrap fails the test."""
    rows = [bytearray()]
    row = column = 0
    at = 0
    while at < len(data):
        if data.startswith(b"\x1b[K", at):
            del rows[row][column:]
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


def read_to_end(fd: int) -> bytes:
    """Everything from `fd`, a pipe or a pseudo-terminal's controlling side,
    until the last writer is gone."""
    data = b""
    while True:
        try:
            piece = os.read(fd, 65536)
        except OSError:  # a pseudo-terminal's reader gets EIO then
            break
        if not piece:
            break
        data += piece
    return data


def run_on_raw_terminal(command, cwd=None):
    """Runs `command` with standard output on a pseudo-terminal in raw mode,
    so what arrives is exactly what it wrote; returns (status, stdout,
    stderr)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    with subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave,
                          stderr=subprocess.PIPE) as process:
        os.close(slave)
        output = read_to_end(master)
        os.close(master)
        stderr = process.stderr.read()
    return process.returncode, output, stderr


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
                    columns=80) -> Run:
    """Runs `command` with each standard stream on a new pseudo-terminal
    `columns` wide (0: no size set) or on the given file."""
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    # The command may run the program under strace.
    program = subprocess.Popen(command, cwd=cwd, env=e2e.traced_environment(),
                               stdin=slave if stdin is TERMINAL else stdin,
                               stdout=slave if stdout is TERMINAL else stdout,
                               stderr=slave if stderr is TERMINAL else stderr)
    os.close(slave)
    terminal = during = b""
    while True:
        try:
            piece = os.read(master, 65536)
        except OSError:  # EIO once the last writer is gone
            break
        if not piece:
            break
        terminal += piece
        if program.poll() is None:
            during = terminal
    os.close(master)
    errors = program.stderr.read() if program.stderr else b""
    program.wait(timeout=600)
    if program.stderr:
        program.stderr.close()
    return Run(terminal, during, errors, program.returncode)
