"""A file that a writer outside Windows' sharing rules changes while the
program reads it: a Linux process, which Wine's share modes do not bind, as
a file server's own processes may not be on Windows. The program is paused
by strace after its second read of the file (its position is then two
chunks in), the file is changed or left alone, and the program goes on: a
change of the data ends the run in the calculation error; a rename, new
rights or a new access time leave the digest of the content to be given."""

import hashlib
import os
import sys
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
import windows_text as win  # noqa: E402

MIB = 1 << 20
SIZE = 64 * MIB
READS_BEFORE_PAUSE = 2


def overwrite_first_mib(path: bytes):
    e2e.overwrite(path, 0, os.urandom(MIB))


def append_64_mib(path: bytes):
    with open(path, "ab") as f:
        f.write(os.urandom(64 * MIB))


def rename_and_chmod_and_read(path: bytes):
    # The open file keeps its content under another name, and its times but
    # the change time.
    moved = path + b".moved"
    os.rename(path, moved)
    os.chmod(moved, 0o600)
    os.utime(moved, ns=(os.stat(moved).st_mtime_ns + 10**9, os.stat(moved).st_mtime_ns))


@e2e.needs_programs("wine", "strace")
class ChangingFileTest(unittest.TestCase):
    def test_only_a_change_of_the_data_during_the_read_is_a_calculation_error(self):
        cases = [
            ("overwrite of a part already read", overwrite_first_mib, False),
            ("append", append_64_mib, False),
            ("rename, rights and access time", rename_and_chmod_and_read, True),
            ("nothing", None, True),
        ]
        for what, change, gives_digest in cases:
            with self.subTest(what):
                scratch = e2e.scratch_directory(self, "changing")
                content = os.urandom(SIZE)
                path = e2e.make_file(scratch, b"big.bin", content)
                name = "big.bin"
                result = e2e.run_paused(
                    e2e.COMMAND, [name], path, READS_BEFORE_PAUSE, scratch, cwd=scratch,
                    while_paused=None if change is None else lambda _pid, change=change: change(path))
                if gives_digest:
                    expected = win.success(hashlib.md5(content).hexdigest(), name)
                else:
                    expected = win.BANNER + win.calculating(name) + win.CALCULATION_FAILED
                self.assertEqual((result.stdout, result.returncode), (expected, 0 if gives_digest else 1))
                self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    win.main()
