"""A file that a writer outside Windows' sharing rules changes while the
program reads it: a Linux process, which Wine's share modes do not bind, as
a file server's own processes may not be on Windows. The program is paused
by strace after its second read of the file (its position is then two
chunks in), the file is changed or left alone, and the program goes on: a
change of the data ends the run in the calculation error; a rename, new
rights or a new access time leave the digest of the content to be given.
The check at the end compares the size and the last-write time with those
at the open: a writer that puts the last-write time back is caught by the
size alone, in all its 64 bits (a file past 4 GiB cut by exactly 4 GiB),
and one that keeps the size too is not seen, the limit the READMEs state."""

import hashlib
import os
import sys
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
import windows_text as win  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30
SIZE = 64 * MIB
READS_BEFORE_PAUSE = 2


def keeping_last_write(change):
    """`change`, after which the file's access and modification times (the
    last-write time Wine gives) are put back as they were."""
    def changed(path: bytes):
        before = os.stat(path)
        change(path)
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    return changed


def overwrite_first_mib(path: bytes):
    e2e.overwrite(path, 0, os.urandom(MIB))


def append_64_mib(path: bytes):
    with open(path, "ab") as f:
        f.write(os.urandom(64 * MIB))


def cut_by_4_gib(path: bytes):
    # The size's low 32 bits stay as they were.
    os.truncate(path, os.path.getsize(path) - 4 * GIB)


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
        # What is done while the program is paused, the sparse bytes after
        # the content (the file past 4 GiB), and whether the digest of the
        # content is still given.
        cases = [
            ("overwrite of a part already read", overwrite_first_mib, 0, False),
            ("append", append_64_mib, 0, False),
            ("append, last-write time put back", keeping_last_write(append_64_mib), 0, False),
            ("file past 4 GiB cut by 4 GiB, last-write time put back", keeping_last_write(cut_by_4_gib), 4 * GIB,
             False),
            ("rename, rights and access time", rename_and_chmod_and_read, 0, True),
            ("nothing", None, 0, True),
            # Size and last-write time as at the open: nothing tells the
            # read from one of a single content, and the bytes read before
            # the change give the digest of the file as it was.
            ("overwrite of a part already read, size and last-write time kept",
             keeping_last_write(overwrite_first_mib), 0, True),
        ]
        for what, change, sparse, gives_digest in cases:
            with self.subTest(what):
                scratch = e2e.scratch_directory(self, "changing")
                content = os.urandom(SIZE)
                path = e2e.make_file(scratch, b"big.bin", content)
                if sparse:
                    keeping_last_write(lambda path: os.truncate(path, SIZE + sparse))(path)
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
