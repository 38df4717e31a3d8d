"""A file past 4 GiB through the 32-bit program: sizes and offsets beyond 32
bits must neither wrap nor stop the reading early. The file is sparse, with a
few bytes set at offsets that matter, and its digest is md5sum's, written in
as a constant (hashing 4 GiB again on every run would only take time). The
read ends in the check of the size and last-write time against those at the
open, which passes; that the check compares all 64 bits of the size is
changing_file_test.py's case of a file past 4 GiB cut by exactly 4 GiB. It
is also the long run with standard error on a pipe: no progress line, not a
byte."""

import os
import sys
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
import windows_text as win  # noqa: E402


GIB = 1 << 30
SIZE = 4 * GIB + 3 * 4096 + 17
# Around 2 GiB (the sign of a 32-bit offset), around 4 GiB (its wrap), and the
# last byte.
MARKS = [0, 2 * GIB - 1, 2 * GIB, 4 * GIB - 1, 4 * GIB, 4 * GIB + 1, SIZE - 1]
# md5sum's digest of the file the test makes: SIZE bytes, zero but at MARKS.
DIGEST = "92724cfbb04d9c0d5746e0654423feb1"


@e2e.needs_programs("wine")
class LargeFileTest(unittest.TestCase):
    def test_digest_of_a_file_past_4_gib_matches_md5sum(self):
        root = os.fsdecode(e2e.scratch_directory(self, "large", parent=os.getcwd()))
        path = os.path.join(root, "large.bin")
        with open(path, "wb") as f:
            f.truncate(SIZE)
            for offset in MARKS:
                f.seek(offset)
                f.write(bytes([0x80 | (offset % 127)]))
        self.assertEqual(os.path.getsize(path), SIZE)

        result = e2e.run(["large.bin"], cwd=root)
        self.assertEqual(result.stdout, win.success(DIGEST, "large.bin"))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    win.main()
