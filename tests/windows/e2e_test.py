"""End-to-end under Wine: the Windows program's exact output bytes, standard
error and exit status for each way a run can go."""

import hashlib
import os
import subprocess
import tempfile
import unittest

import sumbrix_e2e as e2e
import windows_text as win
from windows_text import BANNER, BAD_COMMAND_LINE, SETUP_FAILED


class WindowsDriverTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="sumbrix-win-e2e-")
        self.root = self.dir.name
        self.addCleanup(self.dir.cleanup)

    def make(self, name: str, content: bytes = b"") -> str:
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def check(self, args, stdout: bytes, status: int, **kwargs):
        kwargs.setdefault("cwd", self.root)
        result = e2e.run(args, **kwargs)
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, status)

    def test_command_line_must_hold_exactly_one_name(self):
        self.make("file", b"x")
        for args in ([], ["file", "file"], ["a", "b", "c"]):
            with self.subTest(args=args):
                self.check(args, BANNER + BAD_COMMAND_LINE, 1)

    def test_names_that_open_nothing_fail_set_up(self):
        os.mkdir(os.path.join(self.root, "folder"))
        for name in ("missing", "folder", ".", win.windows_path(self.root), ""):
            with self.subTest(name=name):
                self.check([name], BANNER + SETUP_FAILED, 1)

    def test_names_are_opened_whole_and_echoed_one_byte_per_code_unit(self):
        content = os.urandom(3000)
        absolute = os.path.join(self.root, "absolute.bin")
        cases = [
            # (file created, argument given)
            ("plain.bin", "plain.bin"),
            ("sub/rel.bin", "sub\\..\\sub\\rel.bin"),
            ("sub/rel.bin", "sub/rel.bin"),
            ("with spaces in it.bin", "with spaces in it.bin"),
            ("100% %s %n %d.bin", "100% %s %n %d.bin"),
            ("café.bin", "café.bin"),
            ("λόγος.bin", "λόγος.bin"),
            ("😀.bin", "😀.bin"),
            ("café α 😀 ÿ.bin", "café α 😀 ÿ.bin"),
            ("absolute.bin", win.windows_path(absolute)),
        ]
        for created, argument in cases:
            with self.subTest(argument=argument):
                path = self.make(created, content)
                self.check([argument], win.success(e2e.md5_of_file(path), argument), 0)

    def test_name_conversion(self):
        cases = [
            ("plain", b"plain"),
            ("café", b"caf\xe9"),
            ("ÿ", b"\xff"),
            ("Ā", b"?"),
            ("λόγος", b"?????"),
            ("😀", b"??"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(win.shown(name), expected)

    def test_digest_matches_md5sum_across_chunk_boundaries(self):
        chunk = 2 * 1024 * 1024
        for size in (0, 1, 55, 56, 64, chunk - 1, chunk, chunk + 1, 3 * chunk + 12345):
            with self.subTest(size=size):
                path = self.make("sized.bin", os.urandom(size))
                md5sum = subprocess.run(["md5sum", path], capture_output=True, check=True).stdout
                self.check(["sized.bin"], win.success(md5sum.split()[0].decode(), "sized.bin"), 0)

    def test_file_open_for_writing_elsewhere_is_refused(self):
        self.make("busy.bin", b"being written")
        with win.CHeldOpen("write", "busy.bin", self.root):
            self.check(["busy.bin"], BANNER + SETUP_FAILED, 1)
        digest = hashlib.md5(b"being written").hexdigest()
        self.check(["busy.bin"], win.success(digest, "busy.bin"), 0)

    def test_readers_elsewhere_are_fine(self):
        self.make("shared.bin", b"read by others")
        with win.CHeldOpen("read", "shared.bin", self.root):
            digest = hashlib.md5(b"read by others").hexdigest()
            self.check(["shared.bin"], win.success(digest, "shared.bin"), 0)

    def test_unwritable_output_is_not_success(self):
        self.make("file.bin", b"content")
        with open("/dev/full", "wb") as full:
            result = e2e.run(["file.bin"], cwd=self.root, stdout=full)
        self.assertEqual(result.stderr, win.OUTPUT_FAILED)
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
