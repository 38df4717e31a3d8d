"""End-to-end: every case that needs root, and only those, each saying what
for; without root the whole suite is skipped. The installed program run as
another user (nobody, through setpriv) on files it may or may not read, and on
files that a process of another user holds open for writing; files changed
while they are read by root, by their owner and by a user who may take no
lease, with an inotify watch and without one; and a file on a file system
with whole-second times, rewritten within the second while it is read."""

import hashlib
import mmap
import os
import shutil
import signal
import subprocess
import time
import unittest
from typing import Callable, NamedTuple, Optional

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER, CHUNK, SETUP_FAILED

NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
# Descriptors 0 to 2, and 3 for the file: none is left for an inotify instance.
WITHOUT_WATCH = ["prlimit", "--nofile=4", "--"]
PAUSED_AFTER_READS = 2
# Far below lease-break-time (45 s by default), which a writer would wait for
# a lease that is not let go.
WRITER_WAITS_AT_MOST = 5


def program_for_nobody(test: unittest.TestCase, directory: bytes) -> bytes:
    """A copy of the program in `directory` (made reachable), which the
    other user can run wherever the build tree lies."""
    os.chmod(directory, 0o755)
    program = os.path.join(directory, b"bin", b"sumbrix")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(os.fsencode(e2e.COMMAND[-1]), program)
    return program


class Reader(NamedTuple):
    label: str
    owner: int  # of the file read
    user: list  # what runs the program as that reader
    leased: bool


READERS = [
    Reader("root", 0, [], True),
    Reader("the owner", NOBODY, AS_NOBODY, True),
    Reader("a user who may take no lease", 0, AS_NOBODY, False),
]


def read_through(path: bytes):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def store_through_mapping(path: bytes):
    # On tmpfs a store through a shared mapping moves neither time and
    # raises no inotify event.
    fd = os.open(path, os.O_RDWR)
    try:
        with mmap.mmap(fd, 0) as mapped:
            mapped[0] ^= 0xFF
            mapped[-1] ^= 0xFF
    finally:
        os.close(fd)


class Change(NamedTuple):
    label: str
    make: Callable[[bytes], None]
    # Whether the digest stands, for a reader with or without a lease and a
    # watch; None where the change is not seen (in the README's limits).
    intact: Callable[[bool, bool], Optional[bool]]


CHANGES = [
    Change("nothing", lambda path: None, lambda leased, watched: True),
    Change("read through by another process", read_through, lambda leased, watched: True),
    Change("rewritten, modification time put back", lambda path: e2e.overwrite_keeping_times(path, 0),
           lambda leased, watched: False),
    Change("opened for writing, nothing written", lambda path: os.close(os.open(path, os.O_WRONLY)),
           lambda leased, watched: not leased),
    # Without a lease or a watch the change time is compared, which chmod moves.
    Change("mode changed", lambda path: os.chmod(path, 0o640), lambda leased, watched: leased or watched),
    Change("stored into through a shared mapping", store_through_mapping,
           lambda leased, watched: False if leased else None),
]


@e2e.needs_root("it runs the program as another user (setpriv) and gives files to that user (chown)")
@e2e.needs_programs("setpriv")
class OtherUserTest(unittest.TestCase):
    def setUp(self):
        # The other user has to reach the files and the program.
        self.root = e2e.scratch_directory(self, "users")
        self.program = [*e2e.COMMAND[:-1], program_for_nobody(self, self.root)]
        self.command = [*AS_NOBODY, *self.program]
        self.content = os.urandom(100000)
        self.digest = hashlib.md5(self.content).hexdigest()

    def make(self, name: bytes, mode: int = 0o644, owner: int = 0, directory: Optional[bytes] = None) -> bytes:
        path = os.path.join(directory or self.root, name)
        with open(path, "wb") as f:
            f.write(self.content)
        os.chmod(path, mode)
        os.chown(path, owner, owner)
        return path

    def hold_for_writing(self, path: bytes):
        """Keeps `path` open for writing in a process of root until the test
        ends."""
        with open(path, "ab") as held:
            writer = subprocess.Popen(["sleep", "600"], stdout=held)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)

    def check_as_nobody(self, path: bytes, stdout: bytes, status: int):
        result = subprocess.run([*self.command, path], stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=600, check=False)
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, status)

    def test_permissions_of_another_users_file(self):
        secret = self.make(b"secret.bin", 0o000)
        self.check_as_nobody(secret, BANNER + SETUP_FAILED, 1)
        public = self.make(b"public.bin", 0o644)
        self.check_as_nobody(public, e2e.success(self.digest, public), 0)

    def test_file_held_for_writing_by_another_users_process(self):
        # Only the file's owner (or CAP_LEASE) may take a lease, and only a
        # lease shows the writer: a reader who doesn't own the file opens it.
        others = self.make(b"others.bin")
        self.hold_for_writing(others)
        self.check_as_nobody(others, e2e.success(self.digest, others), 0)
        own = self.make(b"own.bin", owner=NOBODY)
        self.hold_for_writing(own)
        self.check_as_nobody(own, BANNER + SETUP_FAILED, 1)

    def test_changes_while_read_by_each_reader(self):
        # On tmpfs, where a store through a mapping leaves no trace. The lease
        # is held from the open to the end for root and the owner; a writer's
        # open waits for it only while the program is stopped.
        e2e.skip_unless_installed(self, "strace", "prlimit")
        shm = e2e.scratch_directory(self, "readers", parent="/dev/shm")
        os.chmod(shm, 0o755)
        self.content = os.urandom(8 * CHUNK + 4321)
        self.digest = hashlib.md5(self.content).hexdigest()
        for reader in READERS:
            for watched in (True, False):
                for change in CHANGES:
                    intact = change.intact(reader.leased, watched)
                    if intact is None:
                        continue
                    with self.subTest(reader=reader.label, watched=watched, change=change.label):
                        path = self.make(b"read.bin", owner=reader.owner, directory=shm)
                        status = os.stat(path)
                        command = [*([] if watched else WITHOUT_WATCH), *reader.user, *self.program]
                        with e2e.paused_after_reads(command, [path], path, PAUSED_AFTER_READS,
                                                    self.root) as (tracer, program):
                            self.assertEqual(e2e.has_watch(program), watched)
                            self.assertEqual(e2e.leases_on(status), ["ACTIVE"] if reader.leased else [])
                            waited = e2e.change_while_paused(program, status, lambda: change.make(path))
                            stdout, stderr = tracer.communicate(timeout=600)
                        self.assertLess(waited, WRITER_WAITS_AT_MOST)
                        expected = e2e.success(self.digest, path) if intact else e2e.failed_calculation(path)
                        self.assertEqual((stdout, stderr, tracer.returncode), (expected, b"", 0 if intact else 1))

    def test_a_stop_lets_the_lease_go(self):
        # Stopped by SIGTSTP, the program holds no writer; the rest of the run
        # is checked as without a lease: the watch, or the change time.
        e2e.skip_unless_installed(self, "strace", "prlimit")
        self.content = os.urandom(4 * CHUNK + 4321)
        for reader in READERS[:2]:
            for watched in (True, False):
                with self.subTest(reader=reader.label, watched=watched):
                    path = self.make(b"stopped.bin", owner=reader.owner)
                    status = os.stat(path)
                    command = [*([] if watched else WITHOUT_WATCH), *reader.user, *self.program]
                    with e2e.paused_after_reads(command, [path], path, PAUSED_AFTER_READS, self.root,
                                                stop="SIGTSTP") as (tracer, program):
                        self.assertEqual(e2e.leases_on(status), [])
                        started = time.monotonic()
                        e2e.overwrite_keeping_times(path, 0)
                        self.assertLess(time.monotonic() - started, WRITER_WAITS_AT_MOST)
                        self.assertTrue(e2e.is_stopped(program))
                        os.kill(program, signal.SIGCONT)
                        stdout, stderr = tracer.communicate(timeout=600)
                    self.assertEqual((stdout, stderr, tracer.returncode), (e2e.failed_calculation(path), b"", 1))


@e2e.needs_root("it mounts a file system image in a private mount namespace")
@e2e.needs_programs("strace", "mkfs.ext4", "unshare", "nsenter", "setpriv")
class WholeSecondTimesTest(unittest.TestCase):
    def setUp(self):
        self.root = e2e.scratch_directory(self, "seconds")

    def test_same_size_rewrite_within_the_second_on_whole_seconds(self):
        # ext4 with 128-byte inodes keeps whole seconds: a rewrite within the
        # second of the file's last change leaves its status as it was. Read
        # by a user who may take no lease, only the watch sees it.
        image, mount = os.path.join(self.root, b"seconds.img"), os.path.join(self.root, b"seconds")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "128", image], capture_output=True, check=True)
        os.mkdir(mount)
        holder = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount -o loop "$0" "$1" && echo mounted && exec sleep 600', image, mount],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.addCleanup(holder.communicate)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"mounted\n")
        path = os.path.join(mount, b"whole-seconds.bin")
        here = b"/proc/%d/root" % holder.pid + path  # the same file, from outside the namespace
        program = program_for_nobody(self, self.root)
        inside = ["nsenter", "-t", str(holder.pid), "-m", "--", *AS_NOBODY, *e2e.COMMAND[:-1], program]
        for _ in range(5):
            time.sleep(1.01 - time.time() % 1)  # just after a second begins
            with open(here, "wb") as f:
                f.write(os.urandom(3 * CHUNK + 4321))
            before = os.stat(here)
            with e2e.paused_after_reads(inside, [path], path, 2, self.root) as (tracer, program):
                e2e.overwrite(here, 0, os.urandom(4096))
                after = os.stat(here)
                os.kill(program, signal.SIGCONT)
                stdout, stderr = tracer.communicate(timeout=600)
            if (after.st_size, after.st_mtime_ns, after.st_ctime_ns) == (
                    before.st_size, before.st_mtime_ns, before.st_ctime_ns):
                break
        else:
            self.fail("no rewrite landed within the second of the file's last change")
        self.assertEqual((stdout, stderr, tracer.returncode), (e2e.failed_calculation(path), b"", 1))


if __name__ == "__main__":
    e2e.main()
