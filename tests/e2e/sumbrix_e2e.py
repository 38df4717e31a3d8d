"""Shared pieces of the end-to-end tests: running the program and the exact
bytes it is expected to write."""

import contextlib
import hashlib
import os
import subprocess
import sys
import time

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


@contextlib.contextmanager
def paused_after_reads(command, args, path: bytes, reads: int, scratch: bytes, cwd=None,
                       stdout=subprocess.PIPE):
    """Starts `command` with `args` under strace, which stops it with SIGSTOP
    right after its `reads`-th read of `path`. Yields the tracer's process and
    the program's pid once the program is stopped; the caller sends SIGCONT.
    `scratch` is a directory for strace's log."""
    log = os.path.join(scratch, b"strace.log")
    if os.path.exists(log):
        os.unlink(log)
    # LeakSanitizer cannot work under ptrace; an ASan build must not try.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    tracer = subprocess.Popen(
        ["strace", "-qq", "-o", log, "-P", path, "-e", "trace=read",
         "-e", f"inject=read:signal=SIGSTOP:when={reads}", *command, *args],
        cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE, env=env)
    with tracer:
        while b"--- stopped by SIGSTOP ---" not in _read_if_present(log):
            if tracer.poll() is not None:
                raise AssertionError("the program ended without being paused")
            time.sleep(0.01)
        with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
            program = int(f.read().split()[0])
        yield tracer, program


def _read_if_present(path: bytes) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def offset_of(pid: int, path: bytes) -> int:
    """The file offset of `pid`'s descriptor for `path`."""
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        if os.readlink(os.path.join(fds.encode(), fd.encode())) == path:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                return int(f.readline().split()[1])
    raise AssertionError(f"{path!r} is not open in process {pid}")
