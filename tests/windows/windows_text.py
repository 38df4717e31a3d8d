"""What the Windows program writes, for the shared driver cases and the
Windows-only ones: each line ends in CR LF, and a name goes to a file or a
pipe in UTF-8. The Linux build's counterpart is tests/e2e/linux_text.py.

Each Windows suite puts the shared end-to-end modules (tests/e2e) on its
path before it imports this module, and runs its cases with main(), which
runs the program with scripts/wine-run when the suite's command line names
the program alone (python3 tests/windows/e2e_test.py
build/windows/sumbrix.exe)."""

import os
import subprocess

import sumbrix_e2e as e2e

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, os.pardir, os.pardir, "scripts", "wine-run")


def under_wine(command: list) -> list:
    """`command`, the program alone or a launcher and the program, as it is
    run: the program alone under scripts/wine-run, a launcher given by a
    relative path made absolute, as cases run from directories of their
    own."""
    if len(command) == 1:
        return [WINE_RUN, *command]
    if os.sep in command[0]:
        return [os.path.abspath(command[0]), *command[1:]]
    return list(command)


def main():
    """Runs the calling suite's cases, with the program as under_wine runs
    it."""
    e2e.main(under_wine)


def hold_open_program() -> str:
    """The helper that holds a file open, built beside the program unless
    named."""
    return os.environ.get("SUMBRIX_HOLD_OPEN") or os.path.join(
        os.path.dirname(e2e.COMMAND[-1]), "tests", "windows", "hold_open.exe")


def is_64_bit_program() -> bool:
    """Whether the program under test is an x86-64 one, by the machine its PE
    header names."""
    with open(e2e.COMMAND[-1], "rb") as f:
        header = f.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    return int.from_bytes(header[pe + 4:pe + 6], "little") == 0x8664


def wine_prefix() -> str:
    """The Wine prefix the program runs in: the one its command names, or
    the one scripts/wine-run chooses without one."""
    command = e2e.COMMAND
    if "--prefix" in command:
        return command[command.index("--prefix") + 1]
    return os.environ.get("WINEPREFIX") or os.path.join(HERE, os.pardir, os.pardir, "build", "windows",
                                                        "wineprefix")


def crlf(text: bytes) -> bytes:
    return text.replace(b"\n", b"\r\n")


def shown(name: str) -> bytes:
    """The bytes the program writes for `name` to a file or a pipe."""
    return name.encode("utf-8")


BANNER = crlf(e2e.BANNER)
BAD_COMMAND_LINE = crlf(e2e.BAD_COMMAND_LINE)
SETUP_FAILED = crlf(e2e.SETUP_FAILED)
CALCULATION_FAILED = crlf(e2e.CALCULATION_FAILED)
OUTPUT_FAILED = crlf(e2e.OUTPUT_FAILED)
# The arguments taken for a request for help when they name no file; "/?"
# is Windows' own.
HELP_REQUESTS = ("-h", "--help", "/?")
# A file another program holds open for writing is refused at the open: the
# share mode keeps writers out.
REFUSES_A_WRITER = True


def calculating(name: str) -> bytes:
    return crlf(e2e.calculating(shown(name)))


def success(digest: str, name: str) -> bytes:
    return crlf(e2e.success(digest, shown(name)))


def absolute(path: str) -> str:
    """The Windows name of a Linux path: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class HeldOpen:
    """Another Windows program holding a file open, for "read", "write" or
    "delete" (hold_open.cpp), from entry until exit. It runs in the same Wine
    prefix as the program."""

    def __init__(self, access: str, name: str, cwd: str):
        self._command = [*e2e.COMMAND[:-1], hold_open_program(), access, name]
        self._cwd = cwd

    def __enter__(self):
        self._process = subprocess.Popen(self._command, cwd=self._cwd, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE)
        ready = self._process.stdout.readline()
        if ready.strip() != b"ready":
            self._process.stdin.close()
            self._process.wait()
            raise RuntimeError(f"hold_open could not open {self._command[-1]}: status {self._process.returncode}")
        return self

    def __exit__(self, *exception):
        self._process.stdin.close()
        self._process.stdout.read()
        self._process.stdout.close()
        self._process.wait()
        return False
