"""What the Windows program writes, for the shared driver cases and the
Windows-only ones: each line ends in CR LF, and a name is shown one byte per
UTF-16 code unit. The Linux build's counterpart is tests/e2e/linux_text.py."""

import os
import subprocess

import sumbrix_e2e as e2e


def crlf(text: bytes) -> bytes:
    return text.replace(b"\n", b"\r\n")


def shown(name: str) -> bytes:
    """The bytes the program echoes for `name`: a code unit up to U+00FF is the
    byte of that value, any other is '?', so a character beyond the BMP, two
    code units, shows as '??'."""
    units = name.encode("utf-16-le")
    codes = (int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2))
    return bytes(code if code <= 0xFF else ord("?") for code in codes)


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
        self._command = [*e2e.COMMAND[:-1], os.environ["SUMBRIX_HOLD_OPEN"], access, name]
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
