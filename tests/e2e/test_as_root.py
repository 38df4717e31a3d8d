"""End-to-end: every case that needs root, and only those, each saying what
for; without root the whole suite is skipped. The installed program run as
another user (nobody, through setpriv) on files it may or may not read, and on
files that a process of another user holds open for writing; files changed
while they are read, one table over the file system (ext4 on a loop device
and tmpfs, in a mount namespace of the test's own), the reader (root, root
started with SIGIO blocked, the owner, a user who may take no lease), a pause
(SIGSTOP) or a stop (SIGTSTP), and an inotify watch or none, by writers in C
(writer.c: write, a shared mapping, a mapping read then stored to, io_submit)
and by this process; and changes within the second on a file system with
whole-second times."""

import contextlib
import ctypes
import fcntl
import functools
import hashlib
import mmap
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from typing import Callable, NamedTuple, Optional

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER, CHUNK, SETUP_FAILED

NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
# Descriptors 0 to 2, and 3 for the file: none is left for an inotify instance.
WITHOUT_WATCH = ["prlimit", "--nofile=4", "--"]
PAUSED_AFTER_READS = 2
# A flip that came once the program had read the whole file is made again.
LATE_TRIES = 10
# How long the kernel holds a writer's open for a lease that is not let go
# (45 s by default): a writer that waited less was let go by the program.
LEASE_BREAK_TIME_FILE = "/proc/sys/fs/lease-break-time"
with open(LEASE_BREAK_TIME_FILE, encoding="ascii") as _f:
    LEASE_BREAK_TIME = int(_f.read())


@contextlib.contextmanager
def lease_break_time(seconds: int):
    """Lowers the kernel's lease-break-time to `seconds` for the block and
    puts back exactly what it was, whatever happens. The value is the whole
    machine's: meanwhile every lease anywhere is taken away that much sooner
    from a holder that doesn't let it go, so the block holds only the wait it
    is for. Suites of other trees doing the same wait on the lock, so none
    can take another's lowered value for the one to restore."""
    with open(os.path.join(tempfile.gettempdir(), "sumbrix-lease-break-time.lock"), "w", encoding="ascii") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open(LEASE_BREAK_TIME_FILE, encoding="ascii") as f:
            saved = f.read()
        try:
            with open(LEASE_BREAK_TIME_FILE, "w", encoding="ascii") as f:
                f.write(str(seconds))
            yield
        finally:
            with open(LEASE_BREAK_TIME_FILE, "w", encoding="ascii") as f:
                f.write(saved)


def mount_points(test: unittest.TestCase, name: str, *points: bytes):
    """A scratch directory of the test's own, the program the other user
    runs from it, and an empty directory in it for each of `points`."""
    root = e2e.scratch_directory(test, name)
    directories = [os.path.join(root, point) for point in points]
    for directory in directories:
        os.mkdir(directory)
    return root, program_for_nobody(test, root), directories


def program_for_nobody(test: unittest.TestCase, directory: bytes) -> bytes:
    """A copy of the program in `directory` (made reachable), which the
    other user can run wherever the build tree lies."""
    os.chmod(directory, 0o755)
    program = os.path.join(directory, b"bin", b"sumbrix")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(os.fsencode(e2e.COMMAND[-1]), program)
    return program


# Started with SIGIO blocked: a mask survives exec.
BLOCKING_SIGIO = [sys.executable, "-c", "import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, "
                  "[signal.SIGIO]); os.execvp(sys.argv[1], sys.argv[1:])"]


class Reader(NamedTuple):
    label: str
    owner: int  # of the file read
    user: list  # what runs the program as that reader
    leased: bool
    parent: list = []  # what starts it, before any limit is set


READERS = [
    Reader("root", 0, [], True),
    Reader("root, started with SIGIO blocked", 0, [], True, BLOCKING_SIGIO),
    Reader("the owner", NOBODY, AS_NOBODY, True),
    Reader("a user who may take no lease", 0, AS_NOBODY, False),
]


class Guard(NamedTuple):
    """How a run is guarded against writers: the file system, whether the
    program may hold a lease, whether it was stopped (SIGTSTP, as by Ctrl-Z)
    rather than paused (SIGSTOP, as by a debugger), and whether it got a watch."""
    fs: str
    leased: bool
    stopped: bool
    watched: bool

    @property
    def leased_throughout(self) -> bool:
        return self.leased and not self.stopped


def read_through(path: bytes, _):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


class Change(NamedTuple):
    label: str
    make: Callable  # (path, the program's pid); may return a descriptor to close after the run
    # Whether the digest stands, by Guard; None where the change is not seen:
    # the digest of neither version is printed (a limit the README states).
    intact: Callable[[Guard], Optional[bool]]


def writer(mode: str, keep_times: bool) -> Callable:
    def make(path: bytes, _):
        subprocess.run([WRITER[0], mode, path, *(["keep-times"] if keep_times else [])], check=True)
    return make


@contextlib.contextmanager
def closed_after():
    """A list for the descriptors that changes keep open (None for a change
    that keeps none), each closed when the block ends."""
    held = []
    try:
        yield held
    finally:
        for fd in held:
            if fd is not None:
                os.close(fd)


class SharedMapping:
    """A shared writable mapping of the whole file at `path`, its descriptor
    closed once it is made (Python's own mmap keeps one open), as a writer
    in C may do: only the mapping holds the file. Indexed by byte."""

    def __init__(self, path: bytes):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mmap.restype = ctypes.c_void_p
        libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                              ctypes.c_long]
        libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        self.munmap = libc.munmap
        fd = os.open(path, os.O_RDWR)
        try:
            self.size = os.fstat(fd).st_size
            self.address = libc.mmap(None, self.size, mmap.PROT_READ | mmap.PROT_WRITE, mmap.MAP_SHARED, fd, 0)
        finally:
            os.close(fd)
        if self.address in (None, ctypes.c_void_p(-1).value):
            raise OSError(ctypes.get_errno(), "mmap")
        self.bytes = (ctypes.c_ubyte * self.size).from_address(self.address)

    def __enter__(self):
        return self.bytes

    def __exit__(self, *_):
        self.munmap(self.address, self.size)


def mixed_digest(content: bytes) -> str:
    """The digest of `content` with its last byte flipped: a writer flips the
    first byte too, so a run that read the first before the change and the
    last after it prints this, the digest of neither version."""
    return hashlib.md5(content[:-1] + bytes([content[-1] ^ 0xFF])).hexdigest()


def store_and_keep_open(path: bytes, _) -> int:
    """Stores through a shared mapping after reading it, and keeps the file
    open for writing past the end of the run."""
    fd = os.open(path, os.O_RDWR)
    with mmap.mmap(fd, 0) as mapped:
        mapped[0] ^= 0xFF
        mapped[-1] ^= 0xFF
    return fd


# The writers flip the first byte, which was read already, and the last,
# which was not (mixed_digest).
CHANGES = [
    Change("nothing", lambda path, _: None, lambda guard: True),
    Change("read through by another process", read_through, lambda guard: True),
    Change("SIGIO from another process", lambda _, pid: os.kill(pid, signal.SIGIO), lambda guard: True),
    # A writer's open breaks a lease; the watch sees its close.
    Change("opened for writing, nothing written", lambda path, _: os.close(os.open(path, os.O_WRONLY)),
           lambda guard: not guard.leased_throughout and not guard.watched),
    # Compared unless the lease was held throughout.
    Change("mode changed", lambda path, _: os.chmod(path, 0o640), lambda guard: guard.leased_throughout),
    Change("deleted", lambda path, _: os.unlink(path), lambda guard: guard.leased_throughout),
    # A read-only open that truncates breaks no read lease: the size shows it.
    Change("truncated by a read-only open", lambda path, _: os.close(os.open(path, os.O_RDONLY | os.O_TRUNC)),
           lambda guard: False),
    Change("write, times put back", writer("write", True), lambda guard: False),
    Change("stored through a shared mapping, times put back", writer("map", True), lambda guard: False),
    Change("io_submit write, times put back", writer("aio", True), lambda guard: False),
    # On tmpfs the store moves no time: only a lease or the writer's close
    # shows it.
    Change("mapping read, then stored to", writer("map-read", False),
           lambda guard: None if guard.fs == "tmpfs" and not guard.leased_throughout and not guard.watched
           else False),
    Change("mapping read, then stored to, the file kept open past the end", store_and_keep_open,
           lambda guard: None if guard.fs == "tmpfs" and not guard.leased else False),
]
WRITER = []  # the C writer, once built


@functools.cache
def private_mounts_unusable() -> str:
    """Why no mount namespace of a test's own works here, or "" if one does.
    In a chroot that is not the root of its mount namespace (a packager's
    plain chroot), unshare can't make its mounts private when / is not a
    mount point, and nsenter, entering the namespace, lands in its root,
    outside the chroot."""
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            'exec nsenter -t "$$" -m -- stat -c "%d %i" /'],
                           stdin=subprocess.DEVNULL, capture_output=True, check=False)
    root = os.stat("/")
    if probe.returncode != 0:
        why = probe.stderr.decode(errors="replace").strip().splitlines()[-1:] or [f"status {probe.returncode}"]
        return f"unshare -m --propagation private fails ({why[0]})"
    if probe.stdout != b"%d %i\n" % (root.st_dev, root.st_ino):
        return "nsenter -m lands outside this root"
    return ""


class PrivateMounts:
    """File systems mounted in a mount namespace of the test's own, held by
    a process: the program runs there through nsenter, the test reaches the
    same files from outside through the process's root. A test skips where
    there is none to be had, as in a plain chroot."""

    def __init__(self, test: unittest.TestCase, root: bytes, script: str, *args):
        unusable = private_mounts_unusable()
        if unusable:
            test.skipTest(f"{e2e.NOT_HERE}it needs a mount namespace of its own, which this root can't "
                          f"have: {unusable}")
        self.holder = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             script + ' && echo mounted && exec sleep 600', *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        test.addCleanup(self.holder.communicate)
        test.addCleanup(self.holder.kill)
        test.assertEqual(self.holder.stdout.readline(), b"mounted\n")

    def outside(self, path: bytes) -> bytes:
        return b"/proc/%d/root" % self.holder.pid + path

    def inside(self, command) -> list:
        return ["nsenter", "-t", str(self.holder.pid), "-m", "--", *command]


def make_image(directory: bytes, *options, name: bytes = b"fs.img", mkfs: str = "mkfs.ext4",
               size: int = 64 << 20) -> bytes:
    image = os.path.join(directory, name)
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run([mkfs, "-q", "-F", *options, image], capture_output=True, check=True)
    return image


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


@e2e.needs_root("it mounts file systems in a private mount namespace, runs the program as another user "
                "(setpriv) and gives files to that user (chown)")
@e2e.needs_programs("strace", "prlimit", "mkfs.ext4", "unshare", "nsenter", "setpriv", "cc")
class ChangedWhileReadTest(unittest.TestCase):
    def test_changes_by_reader_stop_watch_and_file_system(self):
        # Each change made with the program paused two chunks into the file.
        WRITER[:] = [e2e.writer_program(self)]
        root, program, (ext4, tmpfs) = mount_points(self, "changes", b"ext4", b"tmpfs")
        mounts = PrivateMounts(self, root, 'mount -o loop "$0" "$1" && mount -t tmpfs -o mode=0755 tmpfs "$2"',
                               make_image(root), ext4, tmpfs)
        content = os.urandom(3 * CHUNK + 4321)
        digest = hashlib.md5(content).hexdigest()
        mixed = mixed_digest(content)
        for fs, directory in (("ext4", ext4), ("tmpfs", tmpfs)):
            os.chmod(mounts.outside(directory), 0o755)
            path = os.path.join(directory, b"read.bin")
            for reader in READERS:
                for stopped in (False, True):
                    for watched in (True, False):
                        guard = Guard(fs, reader.leased, stopped, watched)
                        command = mounts.inside([*reader.parent, *([] if watched else WITHOUT_WATCH), *reader.user,
                                                 *e2e.COMMAND[:-1], program])
                        for change in CHANGES:
                            with self.subTest(fs=fs, reader=reader.label, stopped=stopped, watched=watched,
                                              change=change.label):
                                self.check_change(root, mounts.outside(path), path, content, reader, guard,
                                                  command, change, {True: digest, False: None, None: mixed})

    def test_lease_taken_away_by_the_kernel(self):
        # Paused by SIGSTOP, root's program can't let its lease go: a
        # writer's open waits lease-break-time (lowered to a second for that
        # open), then the kernel takes the lease away and the writer writes,
        # the times put back. Started with SIGIO blocked and without a watch,
        # only the lease's state shows it.
        WRITER[:] = [e2e.writer_program(self)]
        root = e2e.scratch_directory(self, "taken", parent="/dev/shm")
        path = os.path.join(root, b"read.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(3 * CHUNK + 4321))
        result = e2e.run_paused([*BLOCKING_SIGIO, *WITHOUT_WATCH, *e2e.COMMAND], [path], path, PAUSED_AFTER_READS, root,
                                lambda _: self.write_once_the_kernel_took_the_lease(path))
        self.assertEqual((result.stdout, result.stderr, result.returncode), (e2e.failed_calculation(path), b"", 1))

    def test_a_mapping_stored_to_before_the_read(self):
        # A shared mapping made and stored to before the run, its descriptor
        # closed, holds writable pages: a store to one of them faults nowhere
        # and moves no time. On ext4 it keeps the file open for writing, so a
        # reader who may take a lease is refused at open; for one who may
        # not, the program writes the file's dirty pages back before its
        # first read, and the store made during the read then faults and
        # moves the change time. An overlay's mapping holds the upper layer's
        # file, not the overlay's: there root's lease is granted, and the
        # write-back reaches the upper layer for every reader. tmpfs writes
        # nothing back: there the store stays unseen.
        root, program, (ext4, tmpfs, overlay) = mount_points(self, "mapped", b"ext4", b"tmpfs", b"overlay")
        mounts = PrivateMounts(self, root, 'mount -o loop "$0" "$1" && mount -t tmpfs -o mode=0755 tmpfs "$2" && '
                               'mkdir "$1/lower" "$1/upper" "$1/work" && '
                               'mount -t overlay overlay -o "lowerdir=$1/lower,upperdir=$1/upper,workdir=$1/work" "$3"',
                               make_image(root), ext4, tmpfs, overlay)
        content = os.urandom(3 * CHUNK + 4321)
        for fs, directory in (("ext4", ext4), ("tmpfs", tmpfs), ("overlay on ext4", overlay)):
            os.chmod(mounts.outside(directory), 0o755)
            path = os.path.join(directory, b"read.bin")
            here = mounts.outside(path)
            for reader in READERS:
                for watched in (True, False):
                    with self.subTest(fs=fs, reader=reader.label, watched=watched):
                        command = mounts.inside([*reader.parent, *([] if watched else WITHOUT_WATCH), *reader.user,
                                                 *e2e.COMMAND[:-1], program, path])
                        refused = reader.leased and fs != "overlay on ext4"
                        self.check_mapped_before(here, path, content, reader, command,
                                                 None if refused else fs != "tmpfs", root)

    def check_mapped_before(self, here: bytes, path: bytes, content: bytes, reader: Reader, command,
                            seen: Optional[bool], root: bytes):
        """Runs `command` on `path` (`here` from outside) with a mapping
        made and stored to (the first and the last byte, each its own value)
        before the run, and the two bytes flipped through it while the
        program is paused; `seen` None where the run is refused at open."""
        with open(here, "wb") as f:
            f.write(content)
        os.chown(here, reader.owner, reader.owner)
        os.chmod(here, 0o644)
        with SharedMapping(here) as mapped:
            mapped[0] = mapped[0]
            mapped[-1] = mapped[-1]

            def flip(_):
                mapped[0] ^= 0xFF
                mapped[-1] ^= 0xFF
            if seen is None:
                result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                                        check=False)
                expected = (BANNER + SETUP_FAILED, 1)
            else:
                result = e2e.run_paused(command[:-1], command[-1:], path, PAUSED_AFTER_READS, root, flip)
                expected = ((e2e.failed_calculation(path), 1) if seen
                            else (e2e.success(mixed_digest(content), path), 0))
        self.assertEqual((result.stdout, result.stderr, result.returncode), (expected[0], b"", expected[1]))

    @staticmethod
    def write_once_the_kernel_took_the_lease(path: bytes):
        with lease_break_time(1):
            writer("write", True)(path, None)

    def check_change(self, root: bytes, here: bytes, path: bytes, content: bytes, reader: Reader, guard: Guard,
                     command, change: Change, digests: dict):
        """Runs `command` on `path` (`here` from outside) with `change`
        made while it is paused; `digests` is the digest expected where the
        change leaves it intact (True), is seen (False) or is not (None)."""
        with open(here, "wb") as f:
            f.write(content)
        os.chown(here, reader.owner, reader.owner)
        os.chmod(here, 0o644)
        status = os.stat(here)
        with closed_after() as held:
            def while_paused(pid: int):
                self.assertEqual(e2e.has_watch(pid), guard.watched)
                self.assertEqual(e2e.leases_on(status), ["ACTIVE"] if guard.leased_throughout else [])
                waited = e2e.change_while_paused(pid, status, lambda: held.append(change.make(here, pid)))
                self.assertLess(waited, LEASE_BREAK_TIME, "the writer's open was let go by the kernel")
            result = e2e.run_paused(command, [path], path, PAUSED_AFTER_READS, root, while_paused,
                                    stop="SIGTSTP" if guard.stopped else "SIGSTOP")
        intact = change.intact(guard)
        digest = digests[intact]
        expected = e2e.success(digest, path) if digest else e2e.failed_calculation(path)
        self.assertEqual((result.stdout, result.stderr, result.returncode), (expected, b"", 1 if digest is None else 0))


@e2e.needs_root("it mounts file system images in a private mount namespace and runs the program as another user")
@e2e.needs_programs("prlimit", "mkfs.ext2", "mkfs.ext4", "unshare", "nsenter", "setpriv", "cc")
class ChangeTimeGrainTest(unittest.TestCase):
    def test_a_change_in_the_tick_of_the_last_one(self):
        # ext2 stamps a change with the coarse clock, which moves once a tick
        # (as every local file system did before Linux 6.13), and ext4 made
        # with 128-byte inodes keeps whole seconds: a change in the tick (the
        # second) of the file's last one leaves the change time as it was. The
        # writer moves the change time into the current tick (second) just
        # before the run and flips the first and last byte as soon as the
        # program has read 2 MiB, keeping the file open to the end. Read by a
        # user who may take no lease, only the change time can show it, and
        # does, as the program waits before its first read until the clock is
        # past the change time. With the floor, the writer first gives a file
        # on tmpfs a fine-grained change time at a moment the fine clock leads
        # the coarse one, so the kernel stamps the rewrite ahead of the coarse
        # clock (past its second, on whole seconds): the program still waits.
        writer_program = e2e.writer_program(self)
        root, program, (ext2, ext4, tmpfs) = mount_points(self, "grain", b"ext2", b"ext4", b"tmpfs")
        mounts = PrivateMounts(self, root, 'mount -o loop "$0" "$1" && mount -o loop "$2" "$3" && '
                               'mount -t tmpfs tmpfs "$4"',
                               make_image(root, "-I", "256", name=b"ext2.img", mkfs="mkfs.ext2", size=128 << 20), ext2,
                               make_image(root, "-I", "128", name=b"ext4.img", size=128 << 20), ext4, tmpfs)
        # (file system, its unit, tries): on ext2 a flip can miss the tick,
        # as the program's open and first read take a good part of it.
        for fs, directory, unit, tries in (("ext2", ext2, "tick", 10), ("ext4, whole seconds", ext4, "1000", 1)):
            os.chmod(mounts.outside(directory), 0o755)
            self.check_unit(mounts, root, program, fs, directory, unit, tries, tmpfs, writer_program)

    def test_a_change_in_the_unit_of_fat_and_exfat(self):
        # Since Linux 5.19 FAT's change time is its modification time, in
        # two-second steps; exFAT keeps 10 ms steps. As above, with each
        # file system's unit for the second, where this kernel has the
        # driver (the kernels stage's guests do).
        writer_program = e2e.writer_program(self)
        root, program, (vfat, exfat, tmpfs) = mount_points(self, "fat", b"vfat", b"exfat", b"tmpfs")
        with open("/proc/filesystems", encoding="ascii") as f:
            drivers = {line.split()[-1] for line in f}
        for fs, directory, mkfs, unit, tries in (("vfat", vfat, ["mkfs.vfat", "-F", "32"], "2000", 1),
                                                 ("exfat", exfat, ["mkfs.exfat"], "10", 10)):
            with self.subTest(fs=fs):
                if fs not in drivers:
                    self.skipTest(f"{e2e.NOT_HERE}this kernel has no {fs} driver")
                e2e.skip_unless_installed(self, mkfs[0])
                image = os.path.join(root, fs.encode() + b".img")
                with open(image, "wb") as f:
                    f.truncate(128 << 20)
                subprocess.run([*mkfs, image], capture_output=True, check=True)
                # The whole tree readable by the other user, for want of
                # chmod.
                mounts = PrivateMounts(self, root, 'mount -t "$0" -o loop,fmask=0022,dmask=0022 "$1" "$2" && '
                                       'mount -t tmpfs tmpfs "$3"', fs, image, directory, tmpfs)
                self.check_unit(mounts, root, program, fs, directory, unit, tries, tmpfs, writer_program, chmod=False)

    def check_unit(self, mounts: PrivateMounts, root: bytes, program: bytes, fs: str, directory: bytes, unit: str,
                   tries: int, tmpfs: bytes, writer_program: str, chmod: bool = True):
        """The flips of the test above on `fs`, mounted at `directory`,
        whose unit of time the writer waits for (`unit`), each `tries`
        times."""
        report = os.path.join(root, b"report")
        path = os.path.join(directory, b"read.bin")
        here = mounts.outside(path)
        for floor, stamp in ((False, b"-"), (True, os.path.join(tmpfs, b"stamp"))):
            for mode, limit in (("write", WITHOUT_WATCH), ("map", WITHOUT_WATCH), ("aio", WITHOUT_WATCH),
                                ("map", [])):
                with open(here, "wb") as f:
                    f.write(os.urandom(32 * CHUNK))
                    os.fsync(f.fileno())
                if chmod:
                    os.chmod(here, 0o644)
                for attempt in range(tries):
                    with self.subTest(fs=fs, floor=floor, mode=mode, watched=not limit, attempt=attempt):
                        self.check_under_way(mounts.inside([writer_program, "under-way", mode, unit, path, report,
                                                            stamp, *limit, *AS_NOBODY, *e2e.COMMAND[:-1], program,
                                                            path]),
                                             here, path, report)

    def check_under_way(self, command, here: bytes, path: bytes, report: bytes):
        """Runs `command`, the writer starting the program, until the flip
        lands while the program reads: a try that gives the digest of the
        file as it was came after the program had read it all, and shows
        nothing."""
        for _ in range(LATE_TRIES):
            with open(here, "rb") as f:
                content = f.read()
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600, check=False)
            if result.stdout != e2e.success(hashlib.md5(content).hexdigest(), path):
                break
        else:
            self.fail("the program read the whole file before every flip")
        with open(report, encoding="ascii") as f:
            changed = f.read()
        self.assertNotEqual(result.stdout, e2e.success(mixed_digest(content), path), "a digest of neither version")
        self.assertEqual((result.stdout, result.stderr, result.returncode), (e2e.failed_calculation(path), b"", 1))
        # The program let the clock move on before it read.
        self.assertEqual(changed, "moved")


def fuse_server(test: unittest.TestCase) -> str:
    """The FUSE file system of fuse_file.c, built with libfuse3."""
    found = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True, text=True, check=False)
    if found.returncode != 0:
        test.skipTest("libfuse3's development files are not installed (scripts/install-deps linux)")
    directory = e2e.scratch_directory(test, "fuse-server")
    program = os.path.join(directory, b"fuse_file")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuse_file.c")
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", program, source, *found.stdout.split()],
                   check=True)
    return program


@e2e.needs_root("it mounts a FUSE file system and an overlay on it in a private mount namespace and runs the "
                "program as another user")
@e2e.needs_programs("strace", "prlimit", "unshare", "nsenter", "setpriv", "cc", "pkg-config")
class ChangedBehindTheMountTest(unittest.TestCase):
    def setUp(self):
        # The FUSE file system of fuse_file.c, and an overlay whose lower
        # layer it is (its upper one on tmpfs).
        server = fuse_server(self)
        self.root, self.program, (self.fuse, layers, self.overlay) = mount_points(self, "fuse", b"fuse", b"layers",
                                                                                  b"overlay")
        self.content = os.urandom(8 * CHUNK)
        backing = os.path.join(self.root, b"content")
        with open(backing, "wb") as f:
            f.write(self.content)
        self.mounts = PrivateMounts(self, self.root, '"$0" "$1" "$2" -s -o allow_other && mount -t tmpfs tmpfs "$3" && '
                                    'mkdir "$3/upper" "$3/work" && '
                                    'mount -t overlay overlay -o "lowerdir=$2,upperdir=$3/upper,workdir=$3/work" "$4"',
                                    server, backing, self.fuse, layers, self.overlay)
        self.addCleanup(subprocess.run, self.mounts.inside(["umount", self.fuse]), check=False)
        self.addCleanup(subprocess.run, self.mounts.inside(["umount", self.overlay]), check=False)
        self.readers = (("root", e2e.COMMAND),
                        ("a user who may take no lease", [*AS_NOBODY, *e2e.COMMAND[:-1], self.program]))

    def test_a_fuse_file_its_server_changes_during_the_read(self):
        # The server flips the first and last byte once the read has reached
        # a quarter of the file: no open on this machine, so no lease is
        # broken and no watch sees it. Root holds a lease throughout and the
        # other user none; both are judged by the change time, which shows
        # the change where it moves (ctime) and not where nothing moves
        # (quiet), the limit the README states. Through an overlay the same:
        # it names itself to statfs, not the FUSE file system under it, and
        # root's lease there sees no more.
        content = self.content
        for layer, directory in (("FUSE", self.fuse), ("an overlay on FUSE", self.overlay)):
            expected = {b"still": e2e.success(hashlib.md5(content).hexdigest(), os.path.join(directory, b"still")),
                        b"ctime": e2e.failed_calculation(os.path.join(directory, b"ctime")),
                        b"quiet": e2e.success(mixed_digest(content), os.path.join(directory, b"quiet"))}
            for reader, command in self.readers:
                for name, output in expected.items():
                    with self.subTest(layer=layer, reader=reader, file=name):
                        path = os.path.join(directory, name)
                        result = subprocess.run(self.mounts.inside([*command, path]), stdin=subprocess.DEVNULL,
                                                capture_output=True, timeout=600, check=False)
                        status = 1 if output == e2e.failed_calculation(path) else 0
                        self.assertEqual((result.stdout, result.stderr, result.returncode), (output, b"", status))

    def test_a_store_through_a_mapping_made_during_the_read(self):
        # The store lands in this machine's page cache, the mapping kept past
        # the end of the run (FUSE writes a mapping's pages back as it is
        # unmapped): no time moves on the server until the page is written
        # back to it, and the watch sees no write and no close. The program
        # hands the dirty pages over at the end and asks the server for the
        # times. Root's lease is broken by the writer's open.
        path = os.path.join(self.fuse, b"written")
        here = self.mounts.outside(path)

        def store(mappings: list):
            fd = os.open(here, os.O_RDWR)
            try:
                mappings.append(mmap.mmap(fd, 0))
            finally:
                os.close(fd)
            mappings[-1][0] ^= 0xFF
            mappings[-1][-1] ^= 0xFF
        for reader, command in self.readers:
            for watched in (True, False):
                with self.subTest(reader=reader, watched=watched), contextlib.ExitStack() as held:
                    mappings = []
                    held.callback(lambda: [mapped.close() for mapped in mappings])
                    status = os.stat(here)

                    def while_paused(pid: int):
                        waited = e2e.change_while_paused(pid, status, lambda: store(mappings))
                        self.assertLess(waited, LEASE_BREAK_TIME, "the writer's open was let go by the kernel")
                    result = e2e.run_paused(self.mounts.inside([*([] if watched else WITHOUT_WATCH), *command]),
                                            [path], path, PAUSED_AFTER_READS, self.root, while_paused)
                    self.assertEqual((result.stdout, result.stderr, result.returncode),
                                     (e2e.failed_calculation(path), b"", 1))


@e2e.needs_root("it mounts a FUSE file system in a private mount namespace")
@e2e.needs_programs("unshare", "nsenter", "cc", "pkg-config", "md5sum")
class FailedCloseTest(unittest.TestCase):
    def test_output_whose_close_fails(self):
        # Standard output a file whose every write is taken and whose close
        # fails with EIO (fuse_file.c's unstored), as NFS, SMB and FUSE
        # report at the close a write they could not store: the line is not
        # stored, so no status 0. md5sum, which closes its output and checks
        # the close, shows the file system fails as meant.
        server = fuse_server(self)
        root = e2e.scratch_directory(self, "close")
        mount = os.path.join(root, b"fuse")
        os.mkdir(mount)
        content = os.path.join(root, b"content")
        with open(content, "wb") as f:
            f.write(b"a")
        mounts = PrivateMounts(self, root, '"$0" "$1" "$2" -s', server, content, mount)
        self.addCleanup(subprocess.run, mounts.inside(["umount", mount]), check=False)
        unstored = os.path.join(mount, b"unstored")
        for command, notice in ((e2e.COMMAND, e2e.OUTPUT_FAILED),
                                (["md5sum"], b"md5sum: write error: Input/output error\n")):
            with self.subTest(command[-1]):
                result = subprocess.run(mounts.inside(["sh", "-c", 'exec "$@" > "$0"', unstored, *command, content]),
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=600, check=False)
                self.assertEqual((result.stderr, result.returncode), (notice, 1))


if __name__ == "__main__":
    e2e.main()
