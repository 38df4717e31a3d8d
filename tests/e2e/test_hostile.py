"""End-to-end: the installed program against hostile names, files and
surroundings, one table of cases, each with the exact bytes on standard output,
standard error and the exit status.

Changes "while the file is read" are made with the program paused halfway
(sumbrix_e2e.paused_after_reads), so nothing depends on timing."""

import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest
from typing import Callable, NamedTuple, Optional

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER, CALCULATION_FAILED, OUTPUT_FAILED, SETUP_FAILED

CHUNK = 2 * 1024 * 1024  # the program's read size
NAME_MAX = os.pathconf("/", "PC_NAME_MAX")
PATH_MAX = os.pathconf("/", "PC_PATH_MAX")
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
PAUSED_AFTER_READS = 2


class Case(NamedTuple):
    args: list
    stdout: Optional[bytes]  # None: standard output is closed
    status: int
    stderr: bytes = b""
    cwd: Optional[bytes] = None
    unprivileged: bool = False
    # Called with the program paused after its second read of `paused_on`.
    while_paused: Optional[Callable[[], None]] = None
    paused_on: Optional[bytes] = None


def failed_calculation(name: bytes) -> bytes:
    return BANNER + e2e.calculating(name) + CALCULATION_FAILED


class HostileInputTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="sumbrix-hostile-")
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name.encode()
        # The unprivileged user has to reach the files and the program.
        os.chmod(self.root, 0o755)
        program = os.path.join(self.root, b"bin", b"sumbrix")
        os.makedirs(os.path.dirname(program))
        shutil.copy2(os.fsencode(e2e.COMMAND[-1]), program)
        self.unprivileged_command = [*UNPRIVILEGED, *e2e.COMMAND[:-1], program]
        self.background = []
        self.addCleanup(self.stop_background)

    def stop_background(self):
        for process in self.background:
            process.kill()
            process.wait()

    def path(self, name: bytes) -> bytes:
        return os.path.join(self.root, name)

    def make(self, name: bytes, content: bytes = b"", mode: int = 0o644) -> bytes:
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
        # A time well in the past: any later write moves it.
        os.utime(path, (946684800, 946684800))
        return path

    def hold_for_writing(self, path: bytes):
        """Keeps `path` open for writing in another process of this (root's)
        user until the test ends."""
        with open(path, "ab") as held:
            self.background.append(subprocess.Popen(["sleep", "600"], stdout=held))

    # The cases, each set up in the test's own directory.

    def readable(self, name: bytes, content: bytes, **kwargs) -> Case:
        path = self.make(name, content)
        return Case([path], e2e.success(hashlib.md5(content).hexdigest(), path), 0, **kwargs)

    def paused(self, change: Callable[[bytes], None], intact: bool) -> Case:
        content = os.urandom(3 * CHUNK + 4321)
        path = self.make(b"changing.bin", content)
        expected = e2e.success(hashlib.md5(content).hexdigest(), path) if intact else failed_calculation(path)
        return Case([path], expected, 0 if intact else 1, while_paused=lambda: change(path), paused_on=path)

    def cases(self):
        content = os.urandom(100000)
        digest = hashlib.md5(content).hexdigest()
        yield "no read permission as an unprivileged user", Case(
            [self.make(b"secret.bin", content, 0o000)], BANNER + SETUP_FAILED, 1, unprivileged=True)
        yield "read permission as an unprivileged user", self.readable(b"public.bin", content, unprivileged=True)

        yield "a name component of NAME_MAX bytes", self.readable(b"n" * NAME_MAX, content)
        yield "a name component longer than NAME_MAX", Case(
            [self.path(b"n" * (NAME_MAX + 1))], BANNER + SETUP_FAILED, 1)
        self.make(b"target.bin", content)
        short = b"./" * ((PATH_MAX - 100) // 2) + b"target.bin"
        yield "a relative path just short of PATH_MAX", Case(
            [short], e2e.success(digest, short), 0, cwd=self.root)
        long = b"./" * (PATH_MAX // 2) + b"target.bin"
        yield "a path longer than PATH_MAX", Case([long], BANNER + SETUP_FAILED, 1, cwd=self.root)
        os.symlink(b"loop", self.path(b"loop"))
        yield "a symbolic link to itself", Case([self.path(b"loop")], BANNER + SETUP_FAILED, 1)

        # Names are echoed as the bytes they are, whatever a terminal makes of them.
        yield "line breaks in the name", self.readable(b"two\nlines\r\n.bin", content)
        yield "terminal escapes in the name", self.readable(b"\x1b[2J\x1b]0;title\x07\x1b[31mred\x1b[0m", content)

        # The program has no options: a leading dash is part of a name.
        yield "'-' where no file has that name", Case([b"-"], BANNER + SETUP_FAILED, 1, cwd=self.root)
        for name in (b"-", b"--", b"-x"):
            self.make(name, content)
            yield f"a file named {name.decode()!r}", Case([name], e2e.success(digest, name), 0, cwd=self.root)

        with open("/proc/version", "rb") as f:
            version = f.read()
        yield "a /proc file (size 0, content longer)", Case(
            [b"/proc/version"], e2e.success(hashlib.md5(version).hexdigest(), b"/proc/version"), 0)
        # sysfs reports 4096 bytes for every attribute, whatever its length.
        with open("/sys/devices/system/cpu/possible", "rb") as f:
            possible = f.read()
        yield "a /sys file (size 4096, content shorter)", Case(
            [b"/sys/devices/system/cpu/possible"],
            e2e.success(hashlib.md5(possible).hexdigest(), b"/sys/devices/system/cpu/possible"), 0)
        yield "a character device", Case([b"/dev/null"], e2e.success(e2e.EMPTY_MD5, b"/dev/null"), 0)
        fifo_content = os.urandom(3 * CHUNK + 17)
        fifo = self.path(b"fifo")
        os.mkfifo(fifo)
        self.feed_fifo(fifo, fifo_content)
        yield "a FIFO with a writer", Case([fifo], e2e.success(hashlib.md5(fifo_content).hexdigest(), fifo), 0)

        # The same bytes are still read: the digest stands.
        yield "deleted while read", self.paused(os.unlink, intact=True)
        yield "renamed while read", self.paused(lambda path: os.rename(path, path + b".moved"), intact=True)
        # The bytes read are not one content of the file.
        yield "truncated while read", self.paused(lambda path: os.truncate(path, CHUNK), intact=False)
        yield "grown while read", self.paused(lambda path: self.append(path, b"more"), intact=False)
        yield "rewritten in place while read, same size", self.paused(
            lambda path: self.overwrite(path, 0, os.urandom(4096)), intact=False)

        yield "a sparse file larger than 4 GiB", self.larger_than_4_gib()
        yield "standard output closed", Case([self.make(b"out.bin", content)], None, 1, stderr=OUTPUT_FAILED)

        # Readers can't see a writer's lease conflict when they may not take a
        # lease: only the owner (or CAP_LEASE) can, so the open goes ahead.
        others = self.make(b"others.bin", content)
        self.hold_for_writing(others)
        yield "held for writing by another user's process, read by a non-owner", Case(
            [others], e2e.success(digest, others), 0, unprivileged=True)
        own = self.make(b"own.bin", content)
        os.chown(own, 65534, 65534)
        self.hold_for_writing(own)
        yield "held for writing by another user's process, read by the owner", Case(
            [own], BANNER + SETUP_FAILED, 1, unprivileged=True)

    def larger_than_4_gib(self) -> Case:
        # Sparse, with bytes set around the 32-bit boundaries of offset and size.
        path = self.path(b"large.bin")
        size = (1 << 32) + 3 * CHUNK + 999
        marks = {0: b"first", (1 << 32) - 3: b"across", (1 << 32) + CHUNK: b"past", size - 4: b"last"}
        with open(path, "wb") as f:
            f.truncate(size)
            for offset, data in marks.items():
                f.seek(offset)
                f.write(data)
        md5sum = subprocess.run(["md5sum", path], capture_output=True, check=True).stdout.split()[0].decode()
        return Case([path], e2e.success(md5sum, path), 0)

    @staticmethod
    def append(path: bytes, data: bytes):
        with open(path, "ab") as f:
            f.write(data)

    @staticmethod
    def overwrite(path: bytes, offset: int, data: bytes):
        with open(path, "r+b") as f:
            f.seek(offset)
            f.write(data)

    def feed_fifo(self, fifo: bytes, content: bytes):
        def write():
            with open(fifo, "wb") as f:
                f.write(content)
        writer = threading.Thread(target=write, daemon=True)
        writer.start()

        def release():
            # Lets the writer finish if the program never opened the FIFO.
            if writer.is_alive():
                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
            writer.join()
        self.addCleanup(release)

    def run_case(self, case: Case):
        command = self.unprivileged_command if case.unprivileged else e2e.COMMAND
        if case.while_paused is not None:
            return self.run_paused(command, case)
        stdout = subprocess.PIPE
        preexec_fn = None
        if case.stdout is None:
            stdout, preexec_fn = subprocess.DEVNULL, lambda: os.close(1)
        return subprocess.run([*command, *case.args], cwd=case.cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, preexec_fn=preexec_fn, timeout=600, check=False)

    def run_paused(self, command, case: Case):
        with e2e.paused_after_reads(command, case.args, case.paused_on, PAUSED_AFTER_READS, self.root,
                                    cwd=case.cwd) as (tracer, program):
            self.assertEqual(e2e.offset_of(program, case.paused_on), PAUSED_AFTER_READS * CHUNK)
            case.while_paused()
            os.kill(program, signal.SIGCONT)
            stdout, stderr = tracer.communicate(timeout=600)
        return subprocess.CompletedProcess(tracer.args, tracer.returncode, stdout, stderr)

    def test_hostile_cases(self):
        for label, case in self.cases():
            with self.subTest(label):
                result = self.run_case(case)
                if case.stdout is not None:
                    self.assertEqual(result.stdout, case.stdout)
                self.assertEqual(result.stderr, case.stderr)
                self.assertEqual(result.returncode, case.status)


if __name__ == "__main__":
    unittest.main()
