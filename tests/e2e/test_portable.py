"""End-to-end for the posix-portable configuration: the POSIX back end with
the portable guard, which has the times and the size alone. The driver cases
run in its dialect (portable_text: a file held open for writing is read), with
those of the Linux driver suite that are the POSIX back end's (names as bytes,
pipes, a read error); then the changes made while the file is read, with the
program paused halfway (sumbrix_e2e.run_paused): each one the guard can see
ends in the calculation error, and a writer that changed nothing does not."""

import hashlib
import os
import time
import unittest

import portable_text
import sumbrix_e2e as e2e
import test_driver
from sumbrix_e2e import CHUNK, failed_calculation

PAUSED_AFTER_READS = 2


class PortableDriverTest(test_driver.DriverTest):
    dialect = portable_text


def after_the_next_stamp(path: bytes, change):
    """`change`, made once a file changed now gets a later change time than
    `path` has: whatever the grain of the file system's time stamps, the
    change time `change` leaves then differs from the one at the open."""
    def changed_later():
        stamp = path + b".stamp"
        before = os.stat(path).st_ctime_ns
        while True:
            with open(stamp, "wb") as f:
                f.write(b"x")
            if os.stat(stamp).st_ctime_ns > before:
                break
            time.sleep(0.001)
        change(path)
    return changed_later


@e2e.needs_programs("strace")
class ChangedWhileReadTest(unittest.TestCase):
    def setUp(self):
        self.root = e2e.scratch_directory(self, "portable")

    def test_each_change_the_times_or_the_size_show_is_never_hashed(self):
        def grow(path):
            with open(path, "ab") as f:
                f.write(b"more")
        cases = (
            ("truncated", lambda path: os.truncate(path, CHUNK), False),
            ("grown", grow, False),
            # The file's times were set in the past when it was made.
            ("rewritten in place, same size", lambda path: e2e.overwrite(path, 0, os.urandom(4096)), False),
            ("rewritten where already read, modification time put back",
             lambda path: e2e.overwrite_keeping_times(path, 0), False),
            ("rewritten where not yet read, modification time put back",
             lambda path: e2e.overwrite_keeping_times(path, 3 * CHUNK), False),
            # No byte changed, but the change time moved, and no lease
            # vouches for the bytes.
            ("mode changed", lambda path: os.chmod(path, 0o600), False),
            ("linked under a second name", lambda path: os.link(path, path + b".link"), False),
            # Nothing but a writer's open and close: nothing to see, nothing
            # changed.
            ("opened for reading and writing, nothing written", lambda path: os.close(os.open(path, os.O_RDWR)),
             True),
        )
        for label, change, intact in cases:
            with self.subTest(label):
                content = os.urandom(3 * CHUNK + 4321)
                path = e2e.make_file(self.root, b"changing.bin", content)
                if os.path.exists(path + b".link"):
                    os.unlink(path + b".link")
                status = os.stat(path)
                made = after_the_next_stamp(path, change)
                result = e2e.run_paused(e2e.COMMAND, [path], path, PAUSED_AFTER_READS, self.root,
                                        lambda program: e2e.change_while_paused(program, status, made))
                expected = e2e.success(hashlib.md5(content).hexdigest(), path) if intact else failed_calculation(path)
                self.assertEqual(result.stdout, expected)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 0 if intact else 1)


if __name__ == "__main__":
    e2e.main()
