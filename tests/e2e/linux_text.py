"""What the Linux program writes, for the shared driver cases: each line ends
in LF and a name is echoed as the bytes it was given."""

import os
import subprocess

import sumbrix_e2e as e2e

BANNER = e2e.BANNER
BAD_COMMAND_LINE = e2e.BAD_COMMAND_LINE
SETUP_FAILED = e2e.SETUP_FAILED
CALCULATION_FAILED = e2e.CALCULATION_FAILED
OUTPUT_FAILED = e2e.OUTPUT_FAILED
# The arguments taken for a request for help when they name no file.
HELP_REQUESTS = ("-h", "--help")
# A file another process holds open for writing is refused at the open: the
# read lease is refused while a writer has the file.
REFUSES_A_WRITER = True


def shown(name) -> bytes:
    """The bytes the program echoes for `name`: the bytes of the argument."""
    return os.fsencode(name)


def calculating(name) -> bytes:
    return e2e.calculating(shown(name))


def success(digest: str, name) -> bytes:
    return e2e.success(digest, shown(name))


def absolute(path: str) -> str:
    return os.path.abspath(path)


class HeldOpen:
    """Another process holding a file open, for reading or for writing, from
    entry until exit."""

    def __init__(self, access: str, name: str, cwd: str):
        self._path = os.path.join(cwd, name)
        self._mode = {"read": "rb", "write": "ab"}[access]

    def __enter__(self):
        with open(self._path, self._mode) as held:
            self._process = subprocess.Popen(["sleep", "600"], pass_fds=[held.fileno()])
        return self

    def __exit__(self, *exception):
        self._process.kill()
        self._process.wait()
        return False
