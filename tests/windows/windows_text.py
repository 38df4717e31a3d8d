"""What the Windows program writes, for the shared driver cases and the
Windows-only ones: each line ends in CR LF, and a name goes to a file or a
pipe in UTF-8. The Linux build's counterpart is tests/e2e/linux_text.py.

Each Windows suite imports this module first: it puts the shared end-to-end
modules (tests/e2e) on the path, and when the suite's command line names the
program alone (python3 tests/windows/e2e_test.py build/windows/sumbrix.exe)
runs it with scripts/wine-run."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402 (found through the path set above)

if len(e2e.COMMAND) == 1:
    e2e.COMMAND.insert(0, os.path.join(HERE, os.pardir, os.pardir, "scripts", "wine-run"))
elif os.sep in e2e.COMMAND[0]:
    e2e.COMMAND[0] = os.path.abspath(e2e.COMMAND[0])
# The helper that holds a file open, built beside the program unless named.
HOLD_OPEN = os.environ.get("SUMBRIX_HOLD_OPEN") or os.path.join(
    os.path.dirname(e2e.COMMAND[-1]), "tests", "windows", "hold_open.exe")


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


def calculating(name: str) -> bytes:
    return crlf(e2e.calculating(shown(name)))


def success(digest: str, name: str) -> bytes:
    return crlf(e2e.success(digest, shown(name)))


def absolute(path: str) -> str:
    """The Windows name of a Linux path: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class HeldOpen:
    """Another Windows program holding a file open, for reading or for writing,
    from entry until exit. It runs in the same Wine prefix as the program."""

    def __init__(self, access: str, name: str, cwd: str):
        self._command = [*e2e.COMMAND[:-1], HOLD_OPEN, access, name]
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
