"""Shared pieces of the end-to-end tests: running the program and the exact
bytes it is expected to write."""

import atexit
import contextlib
import errno
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Callable

# The command that runs the program, set by main() from the suite's command
# line before any case runs.
COMMAND = []

BANNER = (b"\n*** Sumbrix Calculator ***\n\n"
          b"by the Sumbrix developers <sumbrix@example.org>\n"
          b"(2008, September 27th)\n\n")
BAD_COMMAND_LINE = b">>> Bad command line; usage: Sumbrix <filename>\n"
SETUP_FAILED = b">>> Error in MD5 initialization.\n"
CALCULATION_FAILED = b">>> Error occurred during MD5 calculation.\n"
OUTPUT_FAILED = b"Sumbrix: write error on standard output\n"
EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e"
CHUNK = 2 * 1024 * 1024  # the program's read size

# The exit status of a suite that skipped cases and passed the rest; CTest
# reports it as skipped (SKIP_RETURN_CODE).
SKIPPED = 77
# Set by scripts/test-all, where everything is installed and the suites run
# as root: there a case that would be skipped fails the suite instead.
NO_SKIP = os.environ.get("SUMBRIX_NO_SKIP") == "1"
# A case skipped for what this machine is, not for a package it lacks (a
# chroot that is not the root of a mount namespace of its own, where no
# package makes the case possible): its reason starts so, and it is let be
# under SUMBRIX_NO_SKIP=1, printed as every skip is.
NOT_HERE = "can't run here: "
# Set by the CTest build: a file where each skipped case adds a line, which
# CTest prints after the run (it shows no output of a skipped test itself).
SKIP_LOG = os.environ.get("SUMBRIX_SKIP_LOG")


def missing_programs(*programs) -> str:
    """Why cases that run `programs` can't run here, or "" if they can."""
    absent = [program for program in programs if shutil.which(program) is None]
    return f"needs {', '.join(absent)}, not installed" if absent else ""


def needs_programs(*programs):
    """Skips a test or a class of tests when one of `programs` is missing."""
    reason = missing_programs(*programs)
    return unittest.skipIf(bool(reason), reason)


def needs_root(why: str):
    """Skips a test or a class of tests unless it runs as root; `why` says
    what root is needed for."""
    return unittest.skipIf(os.geteuid() != 0, f"needs root: {why}")


def skip_unless_installed(test: unittest.TestCase, *programs):
    """Skips the running test or subtest when one of `programs` is missing."""
    reason = missing_programs(*programs)
    if reason:
        test.skipTest(reason)


def main(as_run: Callable[[list], list] = list):
    """Runs the calling script's tests and prints each skipped case with its
    reason. The script's command line names the program: a path to the
    binary, optionally preceded by a launcher (an emulator, valgrind, ...);
    a relative path to the binary is made absolute, as cases run it from
    directories of their own, and `as_run` may wrap the command further.
    What follows a "--" goes to unittest: a case's name, -k PATTERN, -v.
    Exit status: 0 when every case ran and passed, SKIPPED when some were
    skipped and the rest passed (1 instead under SUMBRIX_NO_SKIP=1, unless
    each was skipped for NOT_HERE), 1 when one failed."""
    arguments = sys.argv[1:]
    end = arguments.index("--") if "--" in arguments else len(arguments)
    command = arguments[:end] or [os.environ.get("SUMBRIX", "sumbrix")]
    if os.sep in command[-1]:
        command[-1] = os.path.abspath(command[-1])
    COMMAND[:] = as_run(command)
    result = unittest.main(argv=[sys.argv[0], *arguments[end + 1:]], exit=False).result
    script = os.path.basename(sys.argv[0])
    lines = [f"{script}: {test.id().removeprefix('__main__.')}: {reason}\n"
             for test, reason in result.skipped]
    sys.stderr.writelines("skipped: " + line for line in lines)
    if SKIP_LOG and lines:
        with open(SKIP_LOG, "a", encoding="utf-8") as log:
            log.write("".join(lines))
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        missing = [test for test, reason in result.skipped if not reason.startswith(NOT_HERE)]
        if NO_SKIP and missing:
            print(f"{len(missing)} skipped under SUMBRIX_NO_SKIP=1, where every case must run",
                  file=sys.stderr)
            sys.exit(1)
        sys.exit(SKIPPED)
    sys.exit(0)


def calculating(name: bytes) -> bytes:
    return b"\nCalculating MD5 of file " + name + b" ...\n"


def digest_line(digest: str, name: bytes) -> bytes:
    return b"\n" + digest.encode() + b"  " + name + b"\n"


def success(digest: str, name: bytes) -> bytes:
    return BANNER + calculating(name) + digest_line(digest, name)


def failed_calculation(name: bytes) -> bytes:
    return BANNER + calculating(name) + CALCULATION_FAILED


def overwrite(path: bytes, offset: int, data: bytes):
    """Writes `data` over the bytes of `path` at `offset`, in place."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def overwrite_keeping_times(path: bytes, offset: int):
    """Rewrites 4 KiB of `path` at `offset` and puts its access and
    modification times back: only the change time shows it."""
    before = os.stat(path)
    overwrite(path, offset, os.urandom(4096))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def scratch_directory(test: unittest.TestCase, name: str, parent=None) -> bytes:
    """A directory of the test's own, in `parent` or the temporary directory,
    removed when the test ends."""
    directory = tempfile.TemporaryDirectory(prefix=f"sumbrix-{name}-", dir=parent)
    test.addCleanup(directory.cleanup)
    return directory.name.encode()


def make_file(directory, name, content: bytes = b""):
    """Writes `content` to the file `name` in `directory`, making the folders
    on the way, and returns its path (str or bytes, as the arguments are).
    Its times are set well in the past, so that any later write moves them."""
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    os.utime(path, (946684800, 946684800))
    return path


def md5sum(test: unittest.TestCase, path) -> str:
    """md5sum's digest of `path`; skips the running (sub)test without md5sum."""
    skip_unless_installed(test, "md5sum")
    return subprocess.run(["md5sum", path], capture_output=True, check=True).stdout.split()[0].decode()


def check_with_md5sum(test: unittest.TestCase, output: bytes, cwd) -> bytes:
    """Saves the last line of the program's `output` in a file in `cwd`, as a
    user saves the digest line, and checks that `md5sum -c` run there reads
    it back and finds its one file intact; returns md5sum's line for it.
    Skips the running (sub)test without md5sum."""
    skip_unless_installed(test, "md5sum")
    saved = os.path.join(os.fsencode(cwd), b"saved.md5")
    with open(saved, "wb") as f:
        f.write(output.splitlines(keepends=True)[-1])
    check = subprocess.run(["md5sum", "-c", saved], cwd=cwd, capture_output=True)
    test.assertEqual(check.returncode, 0, check.stdout + check.stderr)
    test.assertRegex(check.stdout, rb"^[^\n]*: OK\n$")
    return check.stdout


def run(args, cwd=None, input=None, stdout=subprocess.PIPE, prefix=(), **kwargs):
    """Runs the program with `args` (str or bytes each), feeding it `input`
    if given, and returns the completed process with stdout and stderr as
    bytes."""
    if input is None:
        kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([*prefix, *COMMAND, *args], cwd=cwd, input=input, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=600, check=False, **kwargs)


def traced_environment() -> dict:
    """The environment for the program under strace: LeakSanitizer cannot
    work under ptrace, so a sanitized build must not try."""
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def run_paused(command, args, path: bytes, reads: int, scratch: bytes, while_paused=None, cwd=None,
               stdout=subprocess.PIPE, stop="SIGSTOP", call="read", returning=None) -> subprocess.CompletedProcess:
    """Runs `command` with `args` under strace, which sends it `stop` (a
    stop signal) right after its `reads`-th `call` system call on `path`
    (for `read`, that many whole chunks into it); with `returning`, that call
    is not made and returns `returning` instead. Calls `while_paused(pid)`
    there, if given, and lets the program go on to its end. Returns the
    completed process, stdout and stderr as bytes. `scratch` is a directory
    for strace's log."""
    log = os.path.join(scratch, b"strace.log")
    if os.path.exists(log):
        os.unlink(log)
    # The kernel discards a stop signal other than SIGSTOP in an orphaned
    # process group, as the suite's own may be (a test runner that started
    # it in a session of its own, or a parent gone): the tracer and the
    # program get a group of their own, whose parent is this process.
    new_group = None if stop == "SIGSTOP" else os.setpgrp
    tracer = subprocess.Popen(
        ["strace", "-qq", "-o", log, "-P", path, "-e", f"trace={call}",
         "-e", f"inject={call}:signal={stop}:when={reads}" + ("" if returning is None else f":retval={returning}"),
         *command, *args],
        cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE, env=traced_environment(),
        preexec_fn=new_group)
    with tracer:
        while f"--- stopped by {stop} ---".encode() not in _read_if_present(log):
            if tracer.poll() is not None:
                out = tracer.stdout.read() if tracer.stdout else b""
                raise AssertionError(f"the program ended without being paused: {out!r}")
            time.sleep(0.01)
        with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
            program = int(f.read().split()[0])
        # A case that fails while the program is paused must not leave it
        # stopped, which would hold the test up for good.
        try:
            offset = offset_of(program, path)
            if call == "read" and offset != reads * CHUNK:
                raise AssertionError(f"paused at offset {offset}, not after {reads} chunks")
            if while_paused is not None:
                while_paused(program)
        except BaseException:
            with contextlib.suppress(ProcessLookupError):
                os.kill(program, signal.SIGKILL)
            raise
        with contextlib.suppress(ProcessLookupError):  # let go already, and ended
            os.kill(program, signal.SIGCONT)
        out, err = tracer.communicate(timeout=600)
    return subprocess.CompletedProcess(tracer.args, tracer.returncode, out, err)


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


def leases_on(status: os.stat_result, holder: int = 0) -> list:
    """The states ("ACTIVE", "BREAKING") of the leases held on the file of
    `status`, from /proc/locks; with `holder`, those that process holds on
    an inode of that number, for a file system whose files stat names
    another device than /proc/locks does (btrfs: its subvolume's)."""
    file = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
    with open("/proc/locks") as f:
        fields = [line.split() for line in f]
    return [words[2] for words in fields if words[1] == "LEASE" and
            (words[4] == str(holder) and words[5].rsplit(":", 1)[-1] == str(status.st_ino) if holder
             else words[5] == file)]


def process_state(pid: int) -> str:
    """The state letter of process `pid` (R, S, T for stopped, t for stopped
    by a tracer, Z, ...); "" once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return ""


def is_stopped(pid: int) -> bool:
    return process_state(pid) in ("T", "t")


def has_watch(pid: int) -> bool:
    """Whether `pid` holds an inotify instance."""
    fds = f"/proc/{pid}/fd"
    return any(os.readlink(os.path.join(fds, fd)) == "anon_inode:inotify" for fd in os.listdir(fds))


def change_while_paused(program: int, status: os.stat_result, change: Callable[[], None]) -> float:
    """Makes `change` to the file of `status` while `program` is paused and
    lets the program go on; returns how long `change` took. A writer's open
    waits while a stopped program holds a lease on the file, so `change` runs
    in a thread, and the program is let go once `change` is done or is
    breaking the lease."""
    failures = []

    def run():
        try:
            change()
        except BaseException as failure:  # handed to the test below
            failures.append(failure)
    writer = threading.Thread(target=run)
    started = time.monotonic()
    writer.start()
    while writer.is_alive() and "BREAKING" not in leases_on(status, program):
        time.sleep(0.01)
    os.kill(program, signal.SIGCONT)
    writer.join()
    waited = time.monotonic() - started
    if failures:
        raise failures[0]
    return waited


_built = {}


def writer_program(test: unittest.TestCase) -> str:
    """The writer of writer.c, built once for the suite with the system's C
    compiler; skips the running (sub)test where there is none."""
    skip_unless_installed(test, "cc")
    if "writer" not in _built:
        directory = tempfile.mkdtemp(prefix="sumbrix-writer-")
        atexit.register(shutil.rmtree, directory, True)
        program = os.path.join(directory, "writer")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "writer.c")
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", program, source], check=True)
        os.chmod(directory, 0o755)
        _built["writer"] = program
    return _built["writer"]


class FifoFeeder:
    """Makes a FIFO at `path` and writes to it once a reader has opened it,
    keeping the digest of all it wrote. Never blocks: a reader that stops
    reading, or never opens the FIFO, fails the test within DEADLINE."""

    DEADLINE = 120  # seconds

    def __init__(self, test: unittest.TestCase, path: bytes):
        os.mkfifo(path)
        self.test = test
        self.path = path
        self.fd = None
        self.digest = hashlib.md5()
        self.ended = threading.Event()
        test.addCleanup(self.close)

    def open(self):
        deadline = time.monotonic() + self.DEADLINE
        while self.fd is None:
            try:
                self.fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:  # ENXIO: no reader yet
                if error.errno != errno.ENXIO or time.monotonic() > deadline or self.ended.is_set():
                    raise
                time.sleep(0.05)

    def feed(self, data: bytes = b""):
        """Writes `data`, or 16 KiB of random bytes."""
        data = data or os.urandom(16 * 1024)
        self.digest.update(data)
        deadline = time.monotonic() + self.DEADLINE
        while data:
            try:
                data = data[os.write(self.fd, data):]
            except BlockingIOError:
                self.test.assertLess(time.monotonic(), deadline, "the program stopped reading")
                time.sleep(0.05)

    def feed_in_background(self, content: bytes, pieces: int = 1, pause: float = 0) -> threading.Thread:
        """Opens the FIFO and writes `content` in `pieces`, `pause` seconds
        apart, then closes it, in a thread of its own, which it returns."""
        def feed():
            self.open()
            size = -(-len(content) // pieces)
            for at in range(0, len(content), size):
                self.feed(content[at:at + size])
                time.sleep(pause)
            self.close()
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        self.test.addCleanup(writer.join)
        return writer

    def close(self):
        self.ended.set()
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
