"""End-to-end: every case that needs root, and only those, each saying what
for; without root the whole suite is skipped. The installed program run as
another user (nobody, through setpriv) on files it may or may not read, and on
files that a process of another user holds open for writing; and a file on a
file system with whole-second times, rewritten within the second while it is
read."""

import hashlib
import os
import shutil
import signal
import subprocess
import time
import unittest

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER, CHUNK, SETUP_FAILED

NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


@e2e.needs_root("it runs the program as another user (setpriv) and gives files to that user (chown)")
@e2e.needs_programs("setpriv")
class OtherUserTest(unittest.TestCase):
    def setUp(self):
        self.root = e2e.scratch_directory(self, "users")
        # The other user has to reach the files and the program.
        os.chmod(self.root, 0o755)
        program = os.path.join(self.root, b"bin", b"sumbrix")
        os.makedirs(os.path.dirname(program))
        shutil.copy2(os.fsencode(e2e.COMMAND[-1]), program)
        self.command = [*AS_NOBODY, *e2e.COMMAND[:-1], program]
        self.content = os.urandom(100000)
        self.digest = hashlib.md5(self.content).hexdigest()

    def make(self, name: bytes, mode: int = 0o644, owner: int = 0) -> bytes:
        path = os.path.join(self.root, name)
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


@e2e.needs_root("it mounts a file system image in a private mount namespace")
@e2e.needs_programs("strace", "mkfs.ext4", "unshare", "nsenter")
class WholeSecondTimesTest(unittest.TestCase):
    def setUp(self):
        self.root = e2e.scratch_directory(self, "seconds")

    def test_same_size_rewrite_within_the_second_on_whole_seconds(self):
        # ext4 with 128-byte inodes keeps whole seconds: a rewrite within the
        # second of the file's last change leaves its status as it was.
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
        inside = ["nsenter", "-t", str(holder.pid), "-m", "--", *e2e.COMMAND]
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
