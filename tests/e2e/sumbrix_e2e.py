"""Shared pieces of the end-to-end tests: running the program and the exact
bytes it is expected to write."""

import hashlib
import os
import subprocess
import sys

# The command that runs the program, from the test's command line: a path to
# the binary, optionally preceded by a launcher (an emulator, valgrind, ...).
COMMAND = sys.argv[1:] or [os.environ.get("SUMBRIX", "sumbrix")]
del sys.argv[1:]

BANNER = (b"\n*** Sumbrix Calculator ***\n\n"
          b"by the Sumbrix developers <sumbrix@example.org>\n"
          b"(2008, September 27th)\n\n")
BAD_COMMAND_LINE = b">>> Bad command line; usage: Sumbrix <filename>\n"
SETUP_FAILED = b">>> Error in MD5 initialization.\n"
CALCULATION_FAILED = b">>> Error occurred during MD5 calculation.\n"
OUTPUT_FAILED = b"Sumbrix: write error on standard output\n"
EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e"


def calculating(name: bytes) -> bytes:
    return b"\nCalculating MD5 of file " + name + b" ...\n"


def digest_line(digest: str, name: bytes) -> bytes:
    return b"\n" + digest.encode() + b"  " + name + b"\n"


def success(digest: str, name: bytes) -> bytes:
    return BANNER + calculating(name) + digest_line(digest, name)


def md5_of_file(path) -> str:
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def run(args, cwd=None, input=None, stdout=subprocess.PIPE, prefix=(), **kwargs):
    """Runs the program with `args` (str or bytes each), feeding it `input`
    if given, and returns the completed process with stdout and stderr as
    bytes."""
    if input is None:
        kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([*prefix, *COMMAND, *args], cwd=cwd, input=input, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=600, check=False, **kwargs)
