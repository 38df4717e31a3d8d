"""End-to-end: every case that needs root, and only those, each saying what
for; without root the whole suite is skipped. The installed program run as
another user (nobody, through setpriv) on files it may or may not read, and on
files that a process of another user holds open for writing; files changed
while they are read, one table over the file system (ext4 on a loop device
and tmpfs, in a mount namespace of the test's own, or those
SUMBRIX_FILE_SYSTEMS chooses), the reader (root, root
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
import re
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
# How long the kernel holds a writer's open for a lease that is not let go:
# 45 s, the kernel's default, unless the machine was set otherwise. A writer
# that waited less was let go by the program.
LEASE_BREAK_TIME_FILE = "/proc/sys/fs/lease-break-time"
KERNEL_LEASE_BREAK_TIME = 45
# What lease_break_time() lowers it to. Found so, it was left by a run of
# this suite killed inside that block (no one else holds the lock), and it is
# put back to the kernel's default: trusted as found, every later run would
# keep it, and the writers that hold a lease for a second or more lose it.
LOWERED_LEASE_BREAK_TIME = 1
# The suites of every tree, and of a chroot that shares this machine's /dev
# (scripts/test-debian13), take the same lock.
LEASE_BREAK_TIME_LOCK = "/dev/shm/sumbrix-lease-break-time.lock"


@contextlib.contextmanager
def lease_break_time_lock(kind: int):
    """The lock on the lease-break-time: held exclusive (fcntl.LOCK_EX) by
    whoever changes it, shared (LOCK_SH) by a writer that holds a lease for
    longer than the lowered value while another's open waits on it."""
    with open(LEASE_BREAK_TIME_LOCK, "a", encoding="ascii") as lock:
        fcntl.flock(lock, kind)
        yield


@contextlib.contextmanager
def lease_break_time_held():
    """The kernel's lease-break-time, with no other run of the suite inside
    lease_break_time() meanwhile, and put back to the kernel's default where
    a killed run left it lowered."""
    with lease_break_time_lock(fcntl.LOCK_EX):
        with open(LEASE_BREAK_TIME_FILE, encoding="ascii") as f:
            found = int(f.read())
        if found == LOWERED_LEASE_BREAK_TIME:
            with open(LEASE_BREAK_TIME_FILE, "w", encoding="ascii") as f:
                f.write(str(KERNEL_LEASE_BREAK_TIME))
            found = KERNEL_LEASE_BREAK_TIME
        yield found


@contextlib.contextmanager
def lease_break_time(seconds: int):
    """Lowers the kernel's lease-break-time to `seconds` for the block and
    puts back what it was, whatever happens. The value is the whole
    machine's: meanwhile every lease anywhere is taken away that much sooner
    from a holder that doesn't let it go, so the block holds only the wait it
    is for. Suites of other trees doing the same wait on the lock, so none
    can take another's lowered value for the one to restore."""
    with lease_break_time_held() as saved:
        try:
            with open(LEASE_BREAK_TIME_FILE, "w", encoding="ascii") as f:
                f.write(str(seconds))
            yield
        finally:
            with open(LEASE_BREAK_TIME_FILE, "w", encoding="ascii") as f:
                f.write(str(saved))


def found_lease_break_time() -> int:
    """The lease-break-time, put back first if a killed run left it lowered;
    without root, read only (no case that lowers it runs then)."""
    if os.geteuid() != 0:
        with open(LEASE_BREAK_TIME_FILE, encoding="ascii") as f:
            return int(f.read())
    with lease_break_time_held() as found:
        return found


LEASE_BREAK_TIME = found_lease_break_time()


@e2e.needs_root("it lowers the machine's lease-break-time, as a run killed inside lease_break_time() leaves it")
class LeaseBreakTimeTest(unittest.TestCase):
    def test_a_run_killed_while_it_was_lowered(self):
        # A process killed inside lease_break_time() leaves the value lowered
        # and the lock free; the next run puts back the kernel's default.
        suite = os.path.dirname(os.path.abspath(__file__))
        killed = subprocess.Popen(
            [sys.executable, "-c", "import sys, time; sys.path.insert(0, sys.argv[1]); import test_as_root\n"
             "with test_as_root.lease_break_time(test_as_root.LOWERED_LEASE_BREAK_TIME):\n"
             "    print('lowered', flush=True)\n    time.sleep(600)", suite],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        with killed:
            try:
                self.assertEqual(killed.stdout.readline(), b"lowered\n")
            finally:
                killed.kill()
        self.assertEqual(found_lease_break_time(), KERNEL_LEASE_BREAK_TIME)
        with open(LEASE_BREAK_TIME_FILE, encoding="ascii") as f:
            self.assertEqual(int(f.read()), KERNEL_LEASE_BREAK_TIME)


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
    leased: Optional[bool]  # None where the lease is as granted (Mounted.leases)
    stopped: bool
    watched: bool

    @property
    def leased_throughout(self) -> bool:
        return self.leased and not self.stopped

    @property
    def excused(self) -> bool:
        """Whether the lease held throughout excuses the change time: on a
        file system whose every writer opens the file on this machine."""
        return self.leased_throughout and FILE_SYSTEMS[self.fs].local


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
    not_on: tuple = ()  # the file systems where it can't be made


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


# This kernel's version, (major, minor).
KERNEL = tuple(int(part) for part in re.findall(r"\d+", os.uname().release)[:2])


# On Linux 5.10 a reader holding a lease on an overlay gets the error,
# whether the file changed or not: a mapping's file ends the run before its
# second read, an overlay on FUSE at its end (the kernels stage; 6.1 and
# later read them). Safe, its cause not found.
LEASED_OVERLAY_FAILS = KERNEL < (6, 1)


def times_put_back(guard: Guard) -> Optional[bool]:
    """A writer that puts the modification time back is seen, but on vfat
    since Linux 5.19, whose change time is its modification time, only a
    lease held throughout or the watch can see it."""
    if guard.fs == "vfat" and KERNEL >= (5, 19) and not guard.leased_throughout and not guard.watched:
        return None
    return False


# The writers flip the first byte, which was read already, and the last,
# which was not (mixed_digest).
CHANGES = [
    Change("nothing", lambda path, _: None, lambda guard: True),
    Change("read through by another process", read_through, lambda guard: True),
    Change("SIGIO from another process", lambda _, pid: os.kill(pid, signal.SIGIO), lambda guard: True),
    # A writer's open breaks a lease; the watch sees its close.
    Change("opened for writing, nothing written", lambda path, _: os.close(os.open(path, os.O_WRONLY)),
           lambda guard: not guard.leased_throughout and not guard.watched),
    # Compared unless the lease was held throughout, on a local file system.
    # FAT's files have the mount's mode.
    Change("mode changed", lambda path, _: os.chmod(path, 0o640), lambda guard: guard.excused,
           ("vfat", "exfat")),
    # FAT's and exFAT's drivers stamp the modification time of the file they
    # delete, which the end compares for every reader: the error, safe.
    Change("deleted", lambda path, _: os.unlink(path),
           lambda guard: guard.excused and guard.fs not in ("vfat", "exfat")),
    # A read-only open that truncates breaks no read lease: the size shows it.
    # NFS refuses it (EACCES): the server truncates only through an open for
    # writing.
    Change("truncated by a read-only open", lambda path, _: os.close(os.open(path, os.O_RDONLY | os.O_TRUNC)),
           lambda guard: False, ("nfs",)),
    Change("write, times put back", writer("write", True), times_put_back),
    Change("stored through a shared mapping, times put back", writer("map", True), times_put_back),
    Change("io_submit write, times put back", writer("aio", True), times_put_back),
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


class FileSystem(NamedTuple):
    """A file system the changes are tried on, by its name in
    SUMBRIX_FILE_SYSTEMS."""
    driver: str  # its name in /proc/filesystems
    mkfs: tuple = ()  # makes its image, whose path follows; none for tmpfs and NFS
    size: int = 64 << 20  # of the image, a sparse file
    owned: bool = True  # its files have an owner and a mode of their own; FAT's are the mount's
    # Its change time's unit before Linux 6.13, for writer.c's under-way:
    # the coarse clock's tick, or so many milliseconds; "" for none tried so.
    unit: str = "tick"
    local: bool = True  # every writer opens its files on this machine: not NFS's, nor an overlay's layers


FAT_MASKS = "fmask=0022,dmask=0022"
FILE_SYSTEMS = {
    "ext4": FileSystem("ext4", ("mkfs.ext4", "-q", "-F", "-I", "256")),
    "ext4-128": FileSystem("ext4", ("mkfs.ext4", "-q", "-F", "-I", "128"), unit="1000"),
    "ext2": FileSystem("ext2", ("mkfs.ext2", "-q", "-F", "-I", "256")),
    # mkfs.xfs makes none under 300 MiB, mkfs.btrfs none under 114 MiB.
    "xfs": FileSystem("xfs", ("mkfs.xfs", "-q", "-f"), 320 << 20),
    "btrfs": FileSystem("btrfs", ("mkfs.btrfs", "-q", "-f"), 128 << 20),
    "tmpfs": FileSystem("tmpfs"),
    # Since Linux 5.19 FAT's change time is its modification time, in
    # two-second steps; exFAT keeps 10 ms steps.
    "vfat": FileSystem("vfat", ("mkfs.vfat", "-F", "32"), 128 << 20, owned=False, unit="2000"),
    "exfat": FileSystem("exfat", ("mkfs.exfat",), owned=False, unit="10"),
    # The directory SUMBRIX_NFS_EXPORT names, exported to this machine as the
    # root of NFSv4 (no_root_squash), mounted over the loopback; the times
    # are its server's.
    "nfs": FileSystem("nfs4", unit="", local=False),
    # An overlay whose layers are on ext4, the upper one holding what is
    # written.
    "overlay": FileSystem("overlay", ("mkfs.ext4", "-q", "-F", "-I", "256"), unit="", local=False),
}
# Which of them the cases that take file systems run on, in a list such as
# "ext4,xfs,nfs" (scripts/test-kernels sets it in its guests); unset, each
# case takes its own; one this kernel has no driver for is skipped.
CHOSEN_FILE_SYSTEMS = os.environ.get("SUMBRIX_FILE_SYSTEMS")
NFS_EXPORT = os.environ.get("SUMBRIX_NFS_EXPORT")
# Set to 1, the cases that take file systems leave out what no file system
# decides, for a run that tries many on a slow machine (scripts/test-kernels):
# the reader started with SIGIO blocked, a matter of signals, and the watch,
# which sees a write on every local file system alike; the runs without it,
# judged by the lease and the times alone, stay, and the grain test tries a
# tick 3 times rather than 10.
BY_FILE_SYSTEM_ONLY = os.environ.get("SUMBRIX_BY_FILE_SYSTEM_ONLY") == "1"
# Where each change's outcome is added, a line of tab-separated fields
# (scripts/test-kernels' findings): the case's parameters, what was
# expected, what the program gave.
OUTCOMES = os.environ.get("SUMBRIX_OUTCOMES")


def record_outcome(result, content: bytes, path: bytes, expected: bytes, **case):
    """Adds to OUTCOMES, if set, what the run gave: the digest of the file as
    it was ("intact"), of neither version ("mixed"), the error, the refusal
    at open, or else."""
    if not OUTCOMES:
        return
    outputs = {e2e.success(hashlib.md5(content).hexdigest(), path): "intact",
               e2e.success(mixed_digest(content), path): "mixed", e2e.failed_calculation(path): "error",
               BANNER + SETUP_FAILED: "refused at open"}
    got = outputs.get(result.stdout, "other") + (f" (status {result.returncode})" if result.returncode > 1 else "")
    with open(OUTCOMES, "a", encoding="utf-8") as f:
        f.write("\t".join([*(f"{key}={value}" for key, value in case.items()),
                           f"expected={outputs.get(expected, 'other')}", f"got={got}"]) + "\n")


def make_image(directory: bytes, mkfs, name: bytes, size: int) -> bytes:
    image = os.path.join(directory, name)
    with open(image, "wb") as f:
        f.truncate(size)
    made = subprocess.run([*mkfs, image], capture_output=True, text=True, check=False)
    if made.returncode != 0:
        raise AssertionError(f"{' '.join(mkfs)} failed: {made.stdout}{made.stderr}")
    return image


class Mounted(NamedTuple):
    name: str
    fs: FileSystem
    directories: dict  # by the owner of a file made there
    # Whether a lease is to be had there: None where it is as granted, file
    # by file (NFS: as the server hands out delegations; an overlay on 5.10).
    leases: Optional[bool] = True


def takes_a_lease(directory: bytes) -> bool:
    """Whether root gets a read lease on a file just written in `directory`,
    as the program's is."""
    path = os.path.join(directory, b"lease-probe")
    with open(path, "wb") as f:
        f.write(b"probe")
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)
        os.unlink(path)


def file_systems_mounted(test: unittest.TestCase, name: str, default: tuple, usable=lambda fs: True):
    """A scratch directory of the test's own, the program the other user
    runs from it, the private mounts and, of the file systems
    SUMBRIX_FILE_SYSTEMS chooses (`default` where it is unset) those
    `usable` takes, each one mounted, in order. A FAT is mounted twice,
    once for each owner its files are given, root and the other user."""
    names = default if CHOSEN_FILE_SYSTEMS is None else CHOSEN_FILE_SYSTEMS.replace(",", " ").split()
    unknown = [fs for fs in names if fs not in FILE_SYSTEMS]
    test.assertEqual(unknown, [], f"SUMBRIX_FILE_SYSTEMS names a file system the suite has none of: "
                                  f"{', '.join(FILE_SYSTEMS)}")
    chosen = [fs for fs in names if usable(FILE_SYSTEMS[fs])]
    if not chosen:
        test.skipTest(f"{e2e.NOT_HERE}SUMBRIX_FILE_SYSTEMS={CHOSEN_FILE_SYSTEMS} chooses none it runs on")
    if "nfs" in chosen and not NFS_EXPORT:
        test.skipTest("nfs needs SUMBRIX_NFS_EXPORT: a directory exported to this machine as NFSv4's root")
    with open("/proc/filesystems", encoding="ascii") as f:
        drivers = {line.split()[-1] for line in f}
    for fs in chosen:
        if FILE_SYSTEMS[fs].driver not in drivers:
            test.skipTest(f"{e2e.NOT_HERE}this kernel has no {FILE_SYSTEMS[fs].driver} driver")
        if FILE_SYSTEMS[fs].mkfs:
            e2e.skip_unless_installed(test, FILE_SYSTEMS[fs].mkfs[0])
    root = e2e.scratch_directory(test, name)
    program = program_for_nobody(test, root)
    commands, arguments, mounted = [], [], []

    def mount(command: str, *values):
        # The script's own arguments, $0 first.
        places = [f'"${{{len(arguments) + i}}}"' for i in range(len(values))]
        commands.append(command.format(*places))
        arguments.extend(values)

    for fs in chosen:
        system = FILE_SYSTEMS[fs]
        directories = {}
        for owner in (0, NOBODY) if not system.owned else (0,):
            point = os.path.join(root, fs.encode() + (b"-%d" % owner if owner else b""))
            os.mkdir(point)
            directories[owner] = point
            if fs == "tmpfs":
                mount("mount -t tmpfs -o mode=0755 tmpfs {}", point)
            elif fs == "overlay":
                layers = point + b"-layers"
                os.mkdir(layers)
                mount('mount -o loop {0} {1} && mkdir {1}/lower {1}/upper {1}/work && '
                      'mount -t overlay overlay -o lowerdir={1}/lower,upperdir={1}/upper,workdir={1}/work {2}',
                      make_image(root, system.mkfs, point + b".img", system.size), layers, point)
            elif fs == "nfs":
                export = tempfile.mkdtemp(prefix=f"sumbrix-{name}-", dir=NFS_EXPORT)
                test.addCleanup(shutil.rmtree, export, True)
                os.chmod(export, 0o755)
                mount("mount -t nfs4 {} {}", "127.0.0.1:/" + os.path.relpath(export, NFS_EXPORT), point)
            else:
                options = "" if system.owned else f",uid={owner},gid={owner},{FAT_MASKS}"
                mount(f"mount -o loop{options} {{}} {{}}",
                      make_image(root, system.mkfs, point + b".img", system.size), point)
        if system.owned:
            directories[NOBODY] = directories[0]
        mounted.append(Mounted(fs, system, directories))
    mounts = PrivateMounts(test, root, " && ".join(commands), *arguments)
    for each in mounted:
        for directory in set(each.directories.values()):
            if each.fs.owned:
                os.chmod(mounts.outside(directory), 0o755)
    mounted = [each._replace(leases=None if each.name in ("nfs", "overlay")
                             else takes_a_lease(mounts.outside(each.directories[0]))) for each in mounted]
    return root, program, mounts, mounted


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
        # On ext4 with 128-byte inodes (whole seconds) the file is written
        # just before the run, so a change made while a stop let the lease
        # go lands in the second of the change time seen at open unless the
        # program waited it out before its first read, holding a lease or not.
        WRITER[:] = [e2e.writer_program(self)]
        root, program, mounts, mounted = file_systems_mounted(self, "changes", ("ext4", "ext4-128", "tmpfs"),
                                                              lambda fs: fs is not FILE_SYSTEMS["overlay"])
        content = os.urandom(3 * CHUNK + 4321)
        digest = hashlib.md5(content).hexdigest()
        mixed = mixed_digest(content)
        readers = [reader for reader in READERS if not (BY_FILE_SYSTEM_ONLY and reader.parent)]
        for each in mounted:
            for reader in readers:
                path = os.path.join(each.directories[reader.owner], b"read.bin")
                for stopped in (False, True):
                    for watched in (False,) if BY_FILE_SYSTEM_ONLY else (True, False):
                        guard = Guard(each.name, reader.leased and each.leases, stopped, watched)
                        command = mounts.inside([*reader.parent, *([] if watched else WITHOUT_WATCH), *reader.user,
                                                 *e2e.COMMAND[:-1], program])
                        for change in CHANGES:
                            if each.name in change.not_on:
                                continue
                            with self.subTest(fs=each.name, reader=reader.label, stopped=stopped, watched=watched,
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
        root, program, mounts, mounted = file_systems_mounted(self, "mapped", ("ext4", "tmpfs", "overlay"))
        content = os.urandom(3 * CHUNK + 4321)
        readers = [reader for reader in READERS if not (BY_FILE_SYSTEM_ONLY and reader.parent)]
        for each in mounted:
            for reader in readers:
                path = os.path.join(each.directories[reader.owner], b"read.bin")
                here = mounts.outside(path)
                for watched in (False,) if BY_FILE_SYSTEM_ONLY else (True, False):
                    case = dict(fs=each.name, reader=reader.label, watched=watched)
                    with self.subTest(**case):
                        command = mounts.inside([*reader.parent, *([] if watched else WITHOUT_WATCH), *reader.user,
                                                 *e2e.COMMAND[:-1], program, path])
                        # Where the lease is as granted, a leased reader may
                        # be refused at open or see it.
                        refused = reader.leased and each.leases and each.name != "overlay"
                        self.check_mapped_before(here, path, content, reader, command,
                                                 None if refused else each.name != "tmpfs", root, each.fs.owned, case,
                                                 reader.leased and each.leases is None,
                                                 reader.leased and each.name == "overlay" and LEASED_OVERLAY_FAILS)

    def check_mapped_before(self, here: bytes, path: bytes, content: bytes, reader: Reader, command,
                            seen: Optional[bool], root: bytes, owned: bool, case: dict, may_refuse: bool = False,
                            fails: bool = False):
        """Runs `command` on `path` (`here` from outside) with a mapping
        made and stored to (the first and the last byte, each its own value)
        before the run, and the two bytes flipped through it while the
        program is paused; `seen` None where the run is refused at open,
        which `may_refuse` lets it be instead of seen; `fails` where the run
        ends in the error before any flip (LEASED_OVERLAY_FAILS)."""
        with open(here, "wb") as f:
            f.write(content)
        if owned:
            os.chown(here, reader.owner, reader.owner)
            os.chmod(here, 0o644)
        with SharedMapping(here) as mapped:
            mapped[0] = mapped[0]
            mapped[-1] = mapped[-1]

            def flip(_):
                mapped[0] ^= 0xFF
                mapped[-1] ^= 0xFF
            if seen is None or fails:
                result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                                        check=False)
                expected = (BANNER + SETUP_FAILED, 1) if seen is None else (e2e.failed_calculation(path), 1)
            else:
                expected = ((e2e.failed_calculation(path), 1) if seen
                            else (e2e.success(mixed_digest(content), path), 0))
                refusal = None
                if may_refuse:
                    refusal = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                                             check=False)
                if refusal is not None and refusal.stdout == BANNER + SETUP_FAILED:
                    result, expected = refusal, (BANNER + SETUP_FAILED, 1)
                else:
                    # That run wrote the pages back: they are stored to again.
                    mapped[0] = mapped[0]
                    mapped[-1] = mapped[-1]
                    result = e2e.run_paused(command[:-1], command[-1:], path, PAUSED_AFTER_READS, root, flip)
        record_outcome(result, content, path, expected[0], **case, change="a mapping stored to before the read")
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
        if FILE_SYSTEMS[guard.fs].owned:
            os.chown(here, reader.owner, reader.owner)
            os.chmod(here, 0o644)
        status = os.stat(here)
        granted = [guard]
        with closed_after() as held:
            def while_paused(pid: int):
                self.assertEqual(e2e.has_watch(pid), guard.watched)
                if guard.leased is None:  # as granted: what the program holds
                    granted[0] = guard._replace(leased=e2e.leases_on(status, pid) == ["ACTIVE"])
                self.assertEqual(e2e.leases_on(status, pid), ["ACTIVE"] if granted[0].leased_throughout else [])
                waited = e2e.change_while_paused(pid, status, lambda: held.append(change.make(here, pid)))
                self.assertLess(waited, LEASE_BREAK_TIME, "the writer's open was let go by the kernel")
            result = e2e.run_paused(command, [path], path, PAUSED_AFTER_READS, root, while_paused,
                                    stop="SIGTSTP" if guard.stopped else "SIGSTOP")
        guard = granted[0]
        intact = change.intact(guard)
        digest = digests[intact]
        expected = e2e.success(digest, path) if digest else e2e.failed_calculation(path)
        record_outcome(result, content, path, expected, fs=guard.fs, reader=reader.label, stopped=guard.stopped,
                       watched=guard.watched, change=change.label)
        self.assertEqual((result.stdout, result.stderr, result.returncode), (expected, b"", 1 if digest is None else 0))


def paused_after_its_first_read(path: bytes) -> list:
    """What runs a command under strace, which stops it (SIGSTOP) after its
    first read of `path` (writer.c's under-way lets it go on)."""
    return ["strace", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=read", "-e",
            "inject=read:signal=SIGSTOP:when=1"]


@e2e.needs_root("it mounts file system images in a private mount namespace and runs the program as another user")
@e2e.needs_programs("strace", "prlimit", "mkfs.ext2", "mkfs.ext4", "unshare", "nsenter", "setpriv", "cc")
class ChangeTimeGrainTest(unittest.TestCase):
    def test_a_change_in_the_tick_of_the_last_one(self):
        # ext2 stamps a change with the coarse clock, which moves once a tick
        # (as every local file system did before Linux 6.13), and ext4 made
        # with 128-byte inodes keeps whole seconds: a change in the tick (the
        # second) of the file's last one leaves the change time as it was. The
        # writer moves the change time into the current tick (second) just
        # before the run and flips the first and last byte once the program
        # has read 2 MiB, paused there by strace so that the flip lands
        # during the read, keeping the file open to the end. Read by a
        # user who may take no lease, only the change time can show it, and
        # does, as the program waits before its first read until the clock is
        # past the change time. With the floor, the writer first gives a file
        # on tmpfs a fine-grained change time at a moment the fine clock leads
        # the coarse one, so the kernel stamps the rewrite ahead of the coarse
        # clock (past its second, on whole seconds): the program still waits.
        # SUMBRIX_FILE_SYSTEMS may choose others: before 6.13 every local one
        # but FAT stamps ticks. FAT (since Linux 5.19 its change time is its
        # modification time, in two-second steps) and exFAT (10 ms steps)
        # are flipped within their unit: they are no default, as this
        # machine's kernel has neither driver; the kernels stage's guests
        # choose them. On FAT, whose files the mount gives their owner and
        # mode, the file is readable to the other user as made.
        writer_program = e2e.writer_program(self)
        root, program, mounts, mounted = file_systems_mounted(self, "grain", ("ext2", "ext4-128"),
                                                              lambda fs: fs.unit in ("tick", "1000", "2000", "10"))
        stamps = e2e.scratch_directory(self, "stamp", parent="/dev/shm")
        report = os.path.join(root, b"report")
        # A flip can miss a unit shorter than a second, as the program's open
        # and first read take a good part of it: tried 10 times, 3 where only
        # what file systems decide is run.
        for each in mounted:
            path = os.path.join(each.directories[0], b"read.bin")
            here = mounts.outside(path)
            for floor, stamp in ((False, b"-"), (True, os.path.join(stamps, b"stamp"))):
                for mode, limit in (("write", WITHOUT_WATCH), ("map", WITHOUT_WATCH), ("aio", WITHOUT_WATCH),
                                    *([] if BY_FILE_SYSTEM_ONLY else [("map", [])])):
                    with open(here, "wb") as f:
                        f.write(os.urandom(4 * CHUNK))
                        os.fsync(f.fileno())
                    if each.fs.owned:
                        os.chmod(here, 0o644)
                    whole = each.fs.unit in ("1000", "2000")
                    for attempt in range(1 if whole else 3 if BY_FILE_SYSTEM_ONLY else 10):
                        case = dict(fs=each.name, floor=floor, mode=mode, watched=not limit, attempt=attempt)
                        with self.subTest(**case):
                            self.check_under_way(
                                mounts.inside([writer_program, "under-way", mode, each.fs.unit, path, report, stamp,
                                               *paused_after_its_first_read(path), *limit, *AS_NOBODY,
                                               *e2e.COMMAND[:-1], program, path]),
                                here, path, report, **case)

    def check_under_way(self, command, here: bytes, path: bytes, report: bytes, **case):
        """Runs `command`, the writer starting the program, which flips the
        bytes while the program is paused after its first read."""
        with open(here, "rb") as f:
            content = f.read()
        # The writer holds its lease while it waits for a new tick (second):
        # no other run of the suite lowers the lease-break-time meanwhile.
        with lease_break_time_lock(fcntl.LOCK_SH):
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                                    check=False, env=e2e.traced_environment())
        record_outcome(result, content, path, e2e.failed_calculation(path), **case)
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
        # root's lease there sees no more (on 5.10 it gets the error for
        # every file, LEASED_OVERLAY_FAILS).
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
                        if layer != "FUSE" and reader == "root" and LEASED_OVERLAY_FAILS:
                            output = e2e.failed_calculation(path)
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
