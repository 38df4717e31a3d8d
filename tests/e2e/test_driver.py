"""End-to-end: the program's exact output bytes, standard error and exit status
for each way a run can go."""

import hashlib
import os
import subprocess
import tempfile
import unittest

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER, BAD_COMMAND_LINE, CALCULATION_FAILED, SETUP_FAILED


class DriverTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="sumbrix-e2e-")
        self.root = self.dir.name.encode()
        self.addCleanup(self.dir.cleanup)

    def path(self, name: bytes) -> bytes:
        return os.path.join(self.root, name)

    def make(self, name: bytes, content: bytes = b"") -> bytes:
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def check(self, args, stdout: bytes, status: int, **kwargs):
        result = e2e.run(args, **kwargs)
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, status)

    def test_command_line_must_hold_exactly_one_name(self):
        existing = self.make(b"file", b"x")
        for args in ([], [existing, existing], [b"a", b"b", b"c"]):
            with self.subTest(args=args):
                self.check(args, BANNER + BAD_COMMAND_LINE, 1)

    def test_names_that_open_nothing_fail_set_up(self):
        for name in (self.path(b"missing"), self.root, b""):
            with self.subTest(name=name):
                self.check([name], BANNER + SETUP_FAILED, 1)

    def test_names_are_opened_whole_and_echoed_as_given(self):
        content = os.urandom(3000)
        cases = [
            # (file created, argument given, run from)
            (b"plain.bin", b"plain.bin", self.root),
            (b"sub/rel.bin", b"sub/../sub/rel.bin", self.root),
            (b"with spaces in it.bin", b"with spaces in it.bin", self.root),
            (b"100% %s %n %d.bin", b"100% %s %n %d.bin", self.root),
            (b"\xff\xfe not utf-8 \xc3.bin", b"\xff\xfe not utf-8 \xc3.bin", self.root),
            (b"caf\xc3\xa9 \xce\xb1 \xf0\x9f\x98\x80.bin", b"caf\xc3\xa9 \xce\xb1 \xf0\x9f\x98\x80.bin", self.root),
            (b"absolute.bin", self.path(b"absolute.bin"), None),
        ]
        for created, argument, cwd in cases:
            with self.subTest(argument=argument):
                self.make(created, content)
                digest = e2e.md5_of_file(self.path(created))
                self.check([argument], e2e.success(digest, argument), 0, cwd=cwd)

    def test_digest_matches_md5sum_across_chunk_boundaries(self):
        chunk = 2 * 1024 * 1024
        for size in (0, 1, 55, 56, 64, chunk - 1, chunk, chunk + 1, 3 * chunk + 12345):
            with self.subTest(size=size):
                path = self.make(b"sized.bin", os.urandom(size))
                md5sum = subprocess.run(["md5sum", path], capture_output=True, check=True).stdout
                digest = md5sum.split()[0].decode()
                self.check([path], e2e.success(digest, path), 0)
        self.assertEqual(e2e.md5_of_file(self.make(b"empty")), e2e.EMPTY_MD5)

    def test_pipe_is_read_to_its_end(self):
        content = os.urandom(5 * 1024 * 1024 + 7)
        digest = hashlib.md5(content).hexdigest()
        self.check([b"/dev/stdin"], e2e.success(digest, b"/dev/stdin"), 0, input=content)

    def test_read_error_is_a_calculation_failure(self):
        # Reading this file at offset 0 fails with EIO.
        name = b"/proc/self/mem"
        self.check([name], BANNER + e2e.calculating(name) + CALCULATION_FAILED, 1)

    def test_file_open_for_writing_elsewhere_is_refused(self):
        path = self.make(b"busy.bin", b"being written")
        with open(path, "ab") as held:
            writer = subprocess.Popen(["sleep", "60"], stdout=held)
        try:
            self.check([path], BANNER + SETUP_FAILED, 1)
        finally:
            writer.kill()
            writer.wait()
        digest = e2e.md5_of_file(path)
        self.check([path], e2e.success(digest, path), 0)

    def test_readers_elsewhere_are_fine(self):
        path = self.make(b"shared.bin", b"read by others")
        with open(path, "rb") as held:
            reader = subprocess.Popen(["sleep", "60"], stdin=held)
        try:
            self.check([path], e2e.success(e2e.md5_of_file(path), path), 0)
        finally:
            reader.kill()
            reader.wait()

    def test_unwritable_output_is_not_success(self):
        path = self.make(b"file.bin", b"content")
        with open("/dev/full", "wb") as full:
            result = e2e.run([path], stdout=full)
        self.assertEqual(result.stderr, e2e.OUTPUT_FAILED)
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
