"""End-to-end: when standard output shows what. On a terminal each message
appears as soon as it is written, so "Calculating MD5 of file ..." is there
while a large file is still being read; to a pipe everything arrives at the
end."""

import hashlib
import os
import pty
import select
import tty
import unittest

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER
from terminal import read_to_end


def available(fd: int) -> bytes:
    """Whatever can be read from `fd` without waiting."""
    data = b""
    while select.select([fd], [], [], 0.2)[0]:
        piece = os.read(fd, 65536)
        if not piece:
            break
        data += piece
    return data


@e2e.needs_programs("strace")
class OutputTimingTest(unittest.TestCase):
    def setUp(self):
        self.root = e2e.scratch_directory(self, "output")
        self.content = os.urandom(4 * e2e.CHUNK)
        self.path = os.path.join(self.root, b"large.bin")
        with open(self.path, "wb") as f:
            f.write(self.content)
        self.expected = e2e.success(hashlib.md5(self.content).hexdigest(), self.path)

    def run_paused_halfway(self, reader: int, writer: int):
        """Runs the program with standard output on `writer`, pausing it after
        two of its four chunks; returns what `reader` had by then, and all of
        it at the end."""
        during = []

        def while_paused(_):
            os.close(writer)
            during.append(available(reader))
        result = e2e.run_paused(e2e.COMMAND, [self.path], self.path, 2, self.root, while_paused, stdout=writer)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))
        return during[0], during[0] + read_to_end(reader)

    def test_terminal_shows_each_message_at_once(self):
        reader, writer = pty.openpty()
        self.addCleanup(os.close, reader)
        tty.setraw(writer)  # no line-ending translation by the terminal
        during, everything = self.run_paused_halfway(reader, writer)
        self.assertEqual(during, BANNER + e2e.calculating(self.path))
        self.assertEqual(everything, self.expected)

    def test_pipe_gets_everything_at_the_end(self):
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        during, everything = self.run_paused_halfway(reader, writer)
        self.assertEqual(during, b"")
        self.assertEqual(everything, self.expected)


if __name__ == "__main__":
    e2e.main()
