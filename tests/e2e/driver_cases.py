"""The driver cases every build runs end to end: each way a run can go, with
the exact bytes on standard output, standard error and the exit status.

A platform's suite mixes DriverCases into its TestCase and names its dialect,
the module that says how that build ends a line, how it echoes a name, how a
path is written absolutely and how another process holds a file open
(linux_text, windows_text). The program is started by sumbrix_e2e.run, with
the launcher and the program from the suite's command line."""

import hashlib
import os
import tempfile

import sumbrix_e2e as e2e


class DriverCases:
    dialect = None  # the platform's dialect module, set by its suite

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="sumbrix-e2e-")
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name

    def make(self, name: str, content: bytes = b"") -> str:
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def check(self, args, stdout: bytes, status: int, **kwargs):
        """Runs the program from the test's directory, unless `cwd` says
        otherwise, and checks everything it did."""
        kwargs.setdefault("cwd", self.root)
        result = e2e.run(args, **kwargs)
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, status)

    def check_names(self, cases, content: bytes):
        """Each (file created, argument given): the file is opened by the
        whole argument and the argument is echoed in the platform's way."""
        for created, argument in cases:
            with self.subTest(argument=argument):
                self.make(created, content)
                digest = hashlib.md5(content).hexdigest()
                self.check([argument], self.dialect.success(digest, argument), 0)

    def test_command_line_must_hold_exactly_one_name(self):
        text = self.dialect
        self.make("file", b"x")
        for args in ([], ["file", "file"], ["a", "b", "c"]):
            with self.subTest(args=args):
                self.check(args, text.BANNER + text.BAD_COMMAND_LINE, 1)

    def test_names_that_open_nothing_fail_set_up(self):
        text = self.dialect
        os.mkdir(os.path.join(self.root, "folder"))
        for name in ("missing", "folder", ".", text.absolute(self.root), ""):
            with self.subTest(name=name):
                self.check([name], text.BANNER + text.SETUP_FAILED, 1)

    def test_names_are_opened_whole_and_echoed(self):
        self.check_names([
            ("plain.bin", "plain.bin"),
            ("sub/rel.bin", "sub/rel.bin"),
            ("sub/rel.bin", "sub/../sub/rel.bin"),
            ("with spaces in it.bin", "with spaces in it.bin"),
            ("100% %s %n %d.bin", "100% %s %n %d.bin"),
            ("café.bin", "café.bin"),
            ("λόγος.bin", "λόγος.bin"),
            ("😀.bin", "😀.bin"),
            ("café α 😀 ÿ.bin", "café α 😀 ÿ.bin"),
            ("absolute.bin", self.dialect.absolute(os.path.join(self.root, "absolute.bin"))),
        ], os.urandom(3000))

    def test_digest_matches_md5sum_across_chunk_boundaries(self):
        """md5sum's digest at each size; the empty file's is known, so that
        case runs without md5sum too."""
        for size in (0, 1, 55, 56, 64, e2e.CHUNK - 1, e2e.CHUNK, e2e.CHUNK + 1, 3 * e2e.CHUNK + 12345):
            with self.subTest(size=size):
                path = self.make("sized.bin", os.urandom(size))
                digest = e2e.EMPTY_MD5 if size == 0 else e2e.md5sum(self, path)
                self.check(["sized.bin"], self.dialect.success(digest, "sized.bin"), 0)

    def test_file_open_for_writing_elsewhere_is_refused(self):
        text = self.dialect
        self.make("busy.bin", b"being written")
        with text.HeldOpen("write", "busy.bin", self.root):
            self.check(["busy.bin"], text.BANNER + text.SETUP_FAILED, 1)
        self.check(["busy.bin"], text.success(hashlib.md5(b"being written").hexdigest(), "busy.bin"), 0)

    def test_readers_elsewhere_are_fine(self):
        text = self.dialect
        self.make("shared.bin", b"read by others")
        with text.HeldOpen("read", "shared.bin", self.root):
            self.check(["shared.bin"], text.success(hashlib.md5(b"read by others").hexdigest(), "shared.bin"), 0)

    def test_unwritable_output_is_not_success(self):
        self.make("file.bin", b"content")
        with open("/dev/full", "wb") as full:
            result = e2e.run(["file.bin"], cwd=self.root, stdout=full)
        self.assertEqual(result.stderr, self.dialect.OUTPUT_FAILED)
        self.assertEqual(result.returncode, 1)
