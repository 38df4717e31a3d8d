"""End-to-end: the installed program against hostile names, files and
surroundings, one table of cases, each with the exact bytes on standard output,
standard error and the exit status. What needs root is in test_as_root.py.

Changes "while the file is read" are made with the program paused halfway
(sumbrix_e2e.run_paused), so nothing depends on timing. The suite's
user owns the files it makes, so the program holds a read lease on them; how
readers who hold none fare is in test_as_root.py."""

import contextlib
import fcntl
import hashlib
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest
from typing import Callable, NamedTuple, Optional

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER, CHUNK, OUTPUT_FAILED, SETUP_FAILED, failed_calculation
from terminal import read_to_end, run_on_terminal

NAME_MAX = os.pathconf("/", "PC_NAME_MAX")
PATH_MAX = os.pathconf("/", "PC_PATH_MAX")
PAUSED_AFTER_READS = 2

# Names a terminal or a line-reading script could take for something else.
HOSTILE_NAMES = {
    "a line feed": b"line\nfeed",
    "a carriage return": b"carriage\rreturn",
    "a carriage return and another file's line": b"x\r0cc175b9c0f1b6a831c399e269772661  x",
    "a backslash": b"back\\slash",
    "a backslash and a line feed": b"back\\slash\nfeed",
    "a tab": b"tab\there",
    "a colour escape": b"\x1b[31mred\x1b[0m",
    "cursor up and erase line": b"\x1b[1A\x1b[2Kup",
    "a window title (OSC)": b"\x1b]0;title\x07",
    "a bell": b"bell\x07",
    "a DEL": b"del\x7f",
    "a C1 control (CSI) in UTF-8": b"c1\xc2\x9b31m",
    # CSI as one byte, which a terminal in 8-bit mode acts on: shown as it
    # is, it would make the screen show the digest of `a` in place of the
    # file's.
    "lone C1 controls (CSI)": b"\x9b1G0cc175b9c0f1b6a831c399e269772661  notes.txt\x9bK",
    "invalid UTF-8": b"bad\xff\xfe\xc3utf8",
    "Latin-1": b"lat\xe9n",
    "plain UTF-8": "grüße λ.txt".encode(),
}
# What a terminal acts on rather than shows, by the locale's encoding: C0
# controls and DEL, and above 0x7F the C1 controls in UTF-8, the bytes 0x80 to
# 0x9F in an encoding of one byte a character, every byte in the C locale.
# en_US.ISO-8859-1 need not be installed: the program goes by the name.
TERMINAL_CONTROL = {
    "C.UTF-8": re.compile(rb"[\x00-\x1f\x7f]|\xc2[\x80-\x9f]"),
    "en_US.ISO-8859-1": re.compile(rb"[\x00-\x1f\x7f-\x9f]"),
    "C": re.compile(rb"[\x00-\x1f\x7f-\xff]"),
}


class Case(NamedTuple):
    args: list
    stdout: Optional[bytes]  # None: standard output is closed
    status: int
    stderr: bytes = b""
    cwd: Optional[bytes] = None
    # Called with the program paused after its second read of `paused_on`.
    while_paused: Optional[Callable[[], None]] = None
    paused_on: Optional[bytes] = None


class HostileInputTest(unittest.TestCase):
    def setUp(self):
        self.root = e2e.scratch_directory(self, "hostile")

    def path(self, name: bytes) -> bytes:
        return os.path.join(self.root, name)

    def make(self, name: bytes, content: bytes = b"") -> bytes:
        return e2e.make_file(self.root, name, content)

    # The cases, each set up in the test's own directory.

    def readable(self, name: bytes, content: bytes) -> Case:
        path = self.make(name, content)
        return Case([path], e2e.success(hashlib.md5(content).hexdigest(), path), 0)

    def paused(self, change: Callable[[bytes], None], intact: bool) -> Case:
        content = os.urandom(3 * CHUNK + 4321)
        path = self.make(b"changing.bin", content)
        expected = e2e.success(hashlib.md5(content).hexdigest(), path) if intact else failed_calculation(path)
        return Case([path], expected, 0 if intact else 1, while_paused=lambda: change(path), paused_on=path)

    def cases(self):
        content = os.urandom(100000)
        digest = hashlib.md5(content).hexdigest()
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
        e2e.FifoFeeder(self, fifo).feed_in_background(fifo_content)
        yield "a FIFO with a writer", Case([fifo], e2e.success(hashlib.md5(fifo_content).hexdigest(), fifo), 0)

        # The same bytes are still read: the digest stands.
        yield "deleted while read", self.paused(os.unlink, intact=True)
        yield "renamed while read", self.paused(lambda path: os.rename(path, path + b".moved"), intact=True)
        # The bytes read are not one content of the file. Each breaks the lease.
        yield "truncated while read", self.paused(lambda path: os.truncate(path, CHUNK), intact=False)
        yield "grown while read", self.paused(lambda path: self.append(path, b"more"), intact=False)
        yield "rewritten in place while read, same size", self.paused(
            lambda path: e2e.overwrite(path, 0, os.urandom(4096)), intact=False)
        # The status is as it was at open; the lease and the watch see them.
        yield "rewritten where not yet read, modification time put back", self.paused(
            lambda path: e2e.overwrite_keeping_times(path, 3 * CHUNK), intact=False)
        yield "rewritten where already read, modification time put back", self.paused(
            lambda path: e2e.overwrite_keeping_times(path, 0), intact=False)
        # No byte changes, though the change time moves.
        yield "mode changed while read", self.paused(lambda path: os.chmod(path, 0o600), intact=True)
        yield "linked under a second name while read", self.paused(
            lambda path: os.link(path, path + b".link"), intact=True)
        # A writer's open breaks the lease, as a writer at open is refused.
        yield "opened for reading and writing while read, nothing written", self.paused(
            lambda path: os.close(os.open(path, os.O_RDWR)), intact=False)

        yield "standard output closed", Case([self.make(b"out.bin", content)], None, 1, stderr=OUTPUT_FAILED)

    @staticmethod
    def append(path: bytes, data: bytes):
        with open(path, "ab") as f:
            f.write(data)

    def run_case(self, case: Case):
        if case.while_paused is not None:
            e2e.skip_unless_installed(self, "strace")
            status = os.stat(case.paused_on)
            return e2e.run_paused(e2e.COMMAND, case.args, case.paused_on, PAUSED_AFTER_READS, self.root,
                                  lambda program: e2e.change_while_paused(program, status, case.while_paused),
                                  cwd=case.cwd)
        if case.stdout is None:
            return e2e.run(case.args, cwd=case.cwd, stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
        return e2e.run(case.args, cwd=case.cwd)

    @e2e.needs_programs("md5sum")
    def test_names(self):
        content = b"b"
        digest = hashlib.md5(content).hexdigest().encode()
        for label, name in HOSTILE_NAMES.items():
            with self.subTest(label):
                self.make(name, content)
                md5sum = subprocess.run(["md5sum", name], cwd=self.root, capture_output=True, check=True).stdout
                for locale, control in TERMINAL_CONTROL.items():
                    # To a pipe, in any locale: md5sum's own line, which
                    # md5sum -c reads back.
                    result = e2e.run([name], cwd=self.root, env=dict(os.environ, LC_ALL=locale))
                    self.assertEqual(result.stdout, BANNER + e2e.calculating(name) + b"\n" + md5sum)
                    self.assertEqual(result.returncode, 0)
                    e2e.check_with_md5sum(self, result.stdout, self.root)
                    # On a terminal: nothing from the name acts on the screen.
                    run = run_on_terminal([*e2e.COMMAND, name], self.root, stderr=subprocess.PIPE, columns=0,
                                          env={"LC_ALL": locale}, raw=True, traced=False)
                    status, shown = run.status, run.terminal
                    self.assertEqual(status, 0)
                    self.assertEqual(control.findall(shown.replace(b"\n", b"")), [], locale)
                    self.assertRegex(shown.splitlines()[-1], rb"^\\?" + digest + b"  ")
                os.unlink(self.path(name))

    def test_names_on_a_terminal_follow_the_locale(self):
        # The whole output on a terminal, exactly, where the locale comes
        # from LC_ALL, LC_CTYPE, LANG: the first one set. Each rule of a
        # locale and of its encoding has its row in tests/name_text_test.cpp;
        # here each variable, and each encoding, once, as the program reads
        # them from its environment.
        lone_c1 = HOSTILE_NAMES["lone C1 controls (CSI)"]
        lone_c1_shown = b"?1G0cc175b9c0f1b6a831c399e269772661  notes.txt?K"
        utf8 = HOSTILE_NAMES["plain UTF-8"]
        utf8_in_c = b"gr????e ??.txt"
        unset = {"LC_ALL": None, "LC_CTYPE": None, "LANG": None}
        cases = [
            (lone_c1, {"LC_ALL": "C"}, lone_c1_shown),
            (lone_c1, {"LC_ALL": "C.UTF-8"}, lone_c1),
            (b"c1\xc2\x9b31m", {"LC_ALL": "en_US.ISO-8859-1"}, b"c1\xc2?31m"),
            (utf8, unset, utf8_in_c),
            (utf8, {"LC_ALL": "C", "LC_CTYPE": "C.UTF-8", "LANG": "C.UTF-8"}, utf8_in_c),
            (utf8, {**unset, "LANG": "C.UTF-8"}, utf8),
            (utf8, {**unset, "LC_CTYPE": "C", "LANG": "C.UTF-8"}, utf8_in_c),
        ]
        content = b"b"
        digest = hashlib.md5(content).hexdigest()
        for name, env, shown in cases:
            with self.subTest(name=name, env=env):
                self.make(name, content)
                run = run_on_terminal([*e2e.COMMAND, name], self.root, stderr=subprocess.PIPE, columns=0, env=env,
                                      raw=True, traced=False)
                status, output = run.status, run.terminal
                self.assertEqual((output, status), (e2e.success(digest, shown), 0))
                os.unlink(self.path(name))

    def test_unchanged_file_read_many_times(self):
        content = os.urandom(3 * CHUNK + 4321)
        path = self.make(b"steady.bin", content)
        expected = e2e.success(hashlib.md5(content).hexdigest(), path)
        for _ in range(30):
            result = e2e.run([path])
            self.assertEqual((result.stdout, result.returncode), (expected, 0))

    def test_output_that_cannot_take_a_write_kills_the_run_as_it_kills_md5sum(self):
        # SIGPIPE and SIGXFSZ, left at their default, kill either program at
        # its first write that raises them: a shell reports 128 + the signal,
        # 141 and 153.
        path = self.make(b"file.bin", b"content")
        for command in (e2e.COMMAND, ["md5sum"]):
            with self.subTest(command[-1], output="a pipe whose reader has gone"):
                read_end, write_end = os.pipe()
                os.close(read_end)
                with open(write_end, "wb") as pipe:
                    result = subprocess.run([*command, path], stdout=pipe, stderr=subprocess.PIPE, check=False)
                self.assertEqual((result.returncode, result.stderr), (-signal.SIGPIPE, b""))
            with self.subTest(command[-1], output="a file under a file size limit"):
                shell = subprocess.run(["sh", "-c", 'ulimit -f 0; "$@" > out; echo "status $?"', "sh", *command,
                                        path], cwd=self.root, capture_output=True, check=False)
                self.assertEqual(shell.stdout, b"status 153\n")
                self.assertEqual(os.path.getsize(self.path(b"out")), 0)

    def test_writer_opening_in_a_loop(self):
        # Each open for writing breaks a lease the program holds at that
        # moment: refused or read, never ended by the kernel's signal.
        path = self.make(b"contended.bin", b"content")
        stop = threading.Event()

        def open_and_close():
            while not stop.is_set():
                os.close(os.open(path, os.O_WRONLY))
        writer = threading.Thread(target=open_and_close)
        writer.start()
        try:
            statuses = [e2e.run([path]).returncode for _ in range(150)]
        finally:
            stop.set()
            writer.join()
        self.assertEqual([status for status in statuses if status not in (0, 1)], [])

    @e2e.needs_programs("strace")
    def test_writer_opening_while_the_lease_is_held(self):
        # The program paused right after it took the lease (its first fcntl
        # on the file); a writer opening the file then breaks it and waits
        # until it is given up.
        path = self.make(b"leased.bin", b"content")
        status = os.stat(path)

        def while_paused(program: int):
            self.assertEqual(e2e.leases_on(status), ["ACTIVE"])
            e2e.change_while_paused(program, status, lambda: os.close(os.open(path, os.O_WRONLY)))
        result = e2e.run_paused(e2e.COMMAND, [path], path, 1, self.root, while_paused, call="fcntl")
        self.assertEqual((result.stdout, result.stderr, result.returncode), (BANNER + SETUP_FAILED, b"", 1))

    def test_own_descriptor_for_writing(self):
        # The lease is refused for any open file description for writing,
        # the one the program inherits too.
        path = self.make(b"inherited.bin", b"content")
        fd = os.open(path, os.O_RDWR)
        self.addCleanup(os.close, fd)
        name = b"/dev/fd/%d" % fd
        result = e2e.run([name], pass_fds=(fd,))
        self.assertEqual((result.stdout, result.stderr, result.returncode), (BANNER + SETUP_FAILED, b"", 1))

    @e2e.needs_programs("strace")
    def test_stopped_as_the_lease_is_checked_at_the_end(self):
        # A Ctrl-Z right between the handlers' answer that the lease is held
        # and the kernel's: the stop lets it go, so the kernel reads none.
        # strace gives that answer in place of the kernel (F_UNLCK) on the
        # check at the end, the program's second fcntl on the file, and
        # stops the program there. No writer came: the digest.
        content = os.urandom(100000)
        path = self.make(b"checked.bin", content)
        result = e2e.run_paused(e2e.COMMAND, [path], path, 2, self.root, stop="SIGTSTP", call="fcntl",
                                returning=fcntl.F_UNLCK)
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (e2e.success(hashlib.md5(content).hexdigest(), path), b"", 0))

    def test_hostile_cases(self):
        for label, case in self.cases():
            with self.subTest(label):
                result = self.run_case(case)
                if case.stdout is not None:
                    self.assertEqual(result.stdout, case.stdout)
                self.assertEqual(result.stderr, case.stderr)
                self.assertEqual(result.returncode, case.status)



class SignalDispositionTest(unittest.TestCase):
    """Which signals the program handles, as the kernel has them while a run
    that holds a lease is paused halfway: a stop or terminating signal it was
    started with ignored (nohup, a shell without job control) stays ignored,
    the others are caught; SIGIO is caught even where it was ignored, as a
    lease break must be handled."""

    IGNORED_AT_START = (signal.SIGTERM, signal.SIGTSTP, signal.SIGIO)

    @e2e.needs_programs("strace")
    def test_what_was_ignored_at_start_stays_ignored_but_sigio(self):
        root = e2e.scratch_directory(self, "ignored")
        path = e2e.make_file(root, b"leased.bin", os.urandom(3 * CHUNK + 1))
        ignoring = [sys.executable, "-c",
                    "import os, signal, sys\n"
                    f"for number in {[int(number) for number in self.IGNORED_AT_START]}:\n"
                    "    signal.signal(number, signal.SIG_IGN)\n"
                    "os.execvp(sys.argv[1], sys.argv[1:])"]
        seen = {}

        def look(pid: int):
            with open(f"/proc/{pid}/status") as f:
                fields = dict(line.split(":\t", 1) for line in f.read().splitlines())
            seen.update(ignored=int(fields["SigIgn"], 16), caught=int(fields["SigCgt"], 16))
        result = e2e.run_paused([*ignoring, *e2e.COMMAND], [path], path, PAUSED_AFTER_READS, root, look)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))

        def disposition(number: int) -> str:
            bit = 1 << (number - 1)
            return "ignored" if seen["ignored"] & bit else "caught" if seen["caught"] & bit else "default"
        expected = {signal.SIGTERM: "ignored", signal.SIGTSTP: "ignored", signal.SIGIO: "caught",
                    signal.SIGINT: "caught", signal.SIGHUP: "caught", signal.SIGQUIT: "caught",
                    signal.SIGTTIN: "caught", signal.SIGTTOU: "caught"}
        self.assertEqual({number.name: disposition(number) for number in expected},
                         {number.name: how for number, how in expected.items()})


def open_files(pid: int) -> list:
    """What the descriptors of `pid` above standard error refer to."""
    fds = f"/proc/{pid}/fd"
    return [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds) if int(fd) > 2]


class StraySigioTest(unittest.TestCase):
    """A SIGIO from another process (`kill -IO`) at a run that holds no lease,
    whose default action would end it: the run goes on to its digest. Each
    case sends it once the program is at the step named, waits until the
    program has taken it, and only then lets the run go on."""

    DEADLINE = 120  # seconds a wait may take before the test gives up

    def setUp(self):
        self.root = e2e.scratch_directory(self, "sigio")

    def start(self, path, stdin=subprocess.DEVNULL) -> subprocess.Popen:
        program = subprocess.Popen([*e2e.COMMAND, path], stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(program.wait)
        self.addCleanup(lambda: program.poll() is None and program.kill())
        return program

    def wait_until(self, done: Callable[[], bool], what: str):
        deadline = time.monotonic() + self.DEADLINE
        while not done():
            self.assertLess(time.monotonic(), deadline, f"the program never got to {what}")
            time.sleep(0.01)

    def send_sigio(self, program: subprocess.Popen):
        """Sends SIGIO and waits until it is no longer pending: handled, or
        the program dead of it."""
        os.kill(program.pid, signal.SIGIO)
        bit = 1 << (signal.SIGIO - 1)

        def taken() -> bool:
            try:
                with open(f"/proc/{program.pid}/status") as f:
                    fields = dict(line.split(":\t", 1) for line in f.read().splitlines())
            except FileNotFoundError:
                return True
            pending = int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)
            return fields["State"].startswith("Z") or not pending & bit
        self.wait_until(taken, "take the signal")
        if program.poll() is not None:
            self.fail(f"the run ended with status {program.returncode}")

    def sleeping(self, program: subprocess.Popen, is_open: bool) -> bool:
        """Whether the program waits in the kernel with a pipe or FIFO open
        beside its standard streams, or (not `is_open`) with none yet: then
        it waits in the open."""
        return e2e.process_state(program.pid) == "S" and bool(open_files(program.pid)) == is_open

    def assert_digest(self, program: subprocess.Popen, name: bytes, digest: str):
        stdout, stderr = program.stdout.read(), program.stderr.read()
        program.wait(timeout=self.DEADLINE)
        self.assertEqual((stdout, stderr, program.returncode), (e2e.success(digest, name), b"", 0))

    def test_device_read_on(self):
        # /dev/zero has no end: the run goes on reading, and SIGTERM ends it.
        # A device keeps no offset: the bytes the program has read so far.
        program = self.start(b"/dev/zero")

        def bytes_read() -> int:
            with open(f"/proc/{program.pid}/io") as f:
                return int(f.readline().split()[1])  # rchar
        self.wait_until(lambda: bytes_read() > e2e.CHUNK, "read /dev/zero")
        self.send_sigio(program)
        reached = bytes_read()
        self.wait_until(lambda: bytes_read() > reached, "read on")
        program.terminate()
        program.communicate(timeout=self.DEADLINE)
        self.assertEqual(program.returncode, -signal.SIGTERM)

    def test_fifo_while_opening_and_while_reading(self):
        for opening in (True, False):
            with self.subTest("opening" if opening else "reading"):
                fifo = e2e.FifoFeeder(self, os.path.join(self.root, b"opening" if opening else b"reading"))
                program = self.start(fifo.path)
                if opening:
                    self.wait_until(lambda: self.sleeping(program, False), "open the FIFO")
                    self.send_sigio(program)
                fifo.open()
                fifo.feed()
                self.wait_until(lambda: self.sleeping(program, True), "wait for more")
                self.send_sigio(program)
                fifo.feed()
                fifo.close()
                self.assert_digest(program, fifo.path, fifo.digest.hexdigest())

    def test_pipe_on_standard_input(self):
        content = os.urandom(64 * 1024)
        program = self.start(b"/dev/stdin", stdin=subprocess.PIPE)
        program.stdin.write(content[:4096])
        program.stdin.flush()
        self.wait_until(lambda: self.sleeping(program, True), "wait for more")
        self.send_sigio(program)
        program.stdin.write(content[4096:])
        program.stdin.close()
        self.assert_digest(program, b"/dev/stdin", hashlib.md5(content).hexdigest())


def open_for_writing_at_once(path: bytes) -> bool:
    """Opens `path` for writing and closes it, without waiting: True where
    the open went through, False where a lease stood in its way, whose
    break the open has then begun (O_NONBLOCK: EWOULDBLOCK at once rather
    than a wait for the holder to let the lease go)."""
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
    except BlockingIOError:
        return False
    return True


def fill(pipe: int) -> bytes:
    """Writes to `pipe` until it takes no byte more; returns what it wrote."""
    written = bytearray()
    os.set_blocking(pipe, False)
    for size in (65536, 4096, 1):  # up to PIPE_BUF a write goes in whole or not at all
        with contextlib.suppress(BlockingIOError):
            while True:
                written += b"f" * os.write(pipe, b"f" * size)
    os.set_blocking(pipe, True)
    return bytes(written)


@e2e.needs_programs("strace")
class LetGoTest(unittest.TestCase):
    """When the file is let go: once a writer's open breaks the lease, by the
    SIGIO handler at once; once the digest is known, before anything is
    written, so that no wait for the output keeps a writer out."""

    DEADLINE = 120  # seconds a wait may take before the test gives up

    def setUp(self):
        self.root = e2e.scratch_directory(self, "let-go")
        self.content = os.urandom(3 * CHUNK + 4321)
        self.path = e2e.make_file(self.root, b"read.bin", self.content)
        self.status = os.stat(self.path)

    def test_lease_let_go_by_the_handler_of_the_writers_sigio(self):
        # Paused two chunks in, a writer's open breaks the lease. Then the
        # program runs its SIGIO handler and is stopped again at its close of
        # the file, which strace holds back, so that the file stays open:
        # only the handler can have let the lease go by then. Kept instead,
        # the lease would keep a writer waiting until the kernel took it
        # away, lease-break-time later (45 s by default).
        log = os.path.join(self.root, b"strace.log")
        tracer = subprocess.Popen(
            ["strace", "-qq", "-o", log, "-P", self.path, "-e", "trace=read,close",
             "-e", f"inject=read:signal=SIGSTOP:when={PAUSED_AFTER_READS}",
             "-e", "inject=close:retval=0:signal=SIGSTOP:when=1", *e2e.COMMAND, self.path],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e2e.traced_environment())
        program = None
        try:
            program = self.stopped(tracer, log, 1)
            self.assertEqual(e2e.leases_on(self.status), ["ACTIVE"])
            self.assertFalse(open_for_writing_at_once(self.path))
            self.assertEqual(e2e.leases_on(self.status), ["BREAKING"])
            os.kill(program, signal.SIGCONT)
            self.assertEqual(self.stopped(tracer, log, 2), program)
            e2e.offset_of(program, self.path)  # still open
            self.assertEqual(e2e.leases_on(self.status), [], "the lease was kept after a writer broke it")
            self.assertTrue(open_for_writing_at_once(self.path))
            os.kill(program, signal.SIGCONT)
            out, err = tracer.communicate(timeout=self.DEADLINE)
        finally:
            # A failure must leave no program stopped, nor the tracer.
            if tracer.poll() is None:
                with contextlib.suppress(ProcessLookupError, TypeError):
                    os.kill(program, signal.SIGKILL)
                tracer.kill()
                tracer.communicate()
        self.assertEqual((out, err, tracer.returncode), (failed_calculation(self.path), b"", 1))

    def stopped(self, tracer: subprocess.Popen, log: bytes, stops: int) -> int:
        """Waits until strace has stopped its program `stops` times in all;
        returns the program's pid."""
        def count() -> int:
            with contextlib.suppress(FileNotFoundError), open(log, "rb") as f:
                return f.read().count(b"--- stopped by SIGSTOP ---")
            return 0
        deadline = time.monotonic() + self.DEADLINE
        while count() < stops:
            self.assertIsNone(tracer.poll(), f"the program ended before stop {stops}")
            self.assertLess(time.monotonic(), deadline, f"the program never reached stop {stops}")
            time.sleep(0.01)
        with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
            return int(f.read().split()[0])

    def test_file_let_go_while_the_line_waits_for_a_full_pipe(self):
        # Standard output a full pipe that nobody reads yet: the program's
        # one write of its output waits for as long as the reader likes.
        # Meanwhile the file is neither open nor leased, and a writer gets
        # in at once.
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        filled = fill(writer)
        program = subprocess.Popen([*e2e.COMMAND, self.path], stdin=subprocess.DEVNULL, stdout=writer,
                                   stderr=subprocess.PIPE)
        os.close(writer)
        try:
            deadline = time.monotonic() + self.DEADLINE
            while not self.writing_to_standard_output(program.pid):
                self.assertIsNone(program.poll(), "the program ended without waiting for the pipe")
                self.assertLess(time.monotonic(), deadline, "the program never waited for the pipe")
                time.sleep(0.01)
            self.assertNotIn(os.fsdecode(self.path), open_files(program.pid))
            self.assertEqual(e2e.leases_on(self.status), [])
            self.assertTrue(open_for_writing_at_once(self.path))
        finally:
            # Read, the pipe lets the program end, whatever failed.
            output = read_to_end(reader)
            errors = program.stderr.read()
            program.stderr.close()
            program.wait()
        self.assertEqual(output, filled + e2e.success(hashlib.md5(self.content).hexdigest(), self.path))
        self.assertEqual((errors, program.returncode), (b"", 0))

    @staticmethod
    def writing_to_standard_output(pid: int) -> bool:
        """Whether `pid` sleeps in a system call on descriptor 1."""
        with open(f"/proc/{pid}/syscall") as f:
            words = f.read().split()
        return e2e.process_state(pid) == "S" and len(words) > 1 and words[1] == "0x1"


if __name__ == "__main__":
    e2e.main()
