"""The driver cases every build runs end to end: each way a run can go, with
the exact bytes on standard output, standard error and the exit status.

A platform's suite mixes DriverCases into its TestCase and names its dialect,
the module that says how that build ends a line, how it echoes a name, how a
path is written absolutely, how another process holds a file open, whether
the system can refuse a file held open for writing, and which arguments ask
for help (linux_text, windows_text, portable_text). The program is started by
sumbrix_e2e.run, with the launcher and the program from the suite's command
line."""

import hashlib
import os

import sumbrix_e2e as e2e


class DriverCases:
    dialect = None  # the platform's dialect module, set by its suite

    def setUp(self):
        self.root = os.fsdecode(e2e.scratch_directory(self, "e2e"))

    def make(self, name: str, content: bytes = b"") -> str:
        return e2e.make_file(self.root, name, content)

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

    def test_a_file_held_open_elsewhere_is_refused_only_for_a_writer_it_can_refuse(self):
        """While another process holds the file open, for each access: the
        run that ends as it should, then, once let go, the digest. A system
        with a way to refuse a writer (a share mode, a lease) refuses the
        file held for writing; one without has nothing to refuse it by, and
        hashes it, as nothing was written: it still never gives the digest of
        a file it sees change (the portable suite's changes while reading)."""
        text = self.dialect
        content = b"held by another process"
        hashed = text.success(hashlib.md5(content).hexdigest(), "held.bin")
        for_writing = (text.BANNER + text.SETUP_FAILED, 1) if text.REFUSES_A_WRITER else (hashed, 0)
        for access, (while_held, status) in (("write", for_writing), ("read", (hashed, 0))):
            with self.subTest(access=access):
                self.make("held.bin", content)
                with text.HeldOpen(access, "held.bin", self.root):
                    self.check(["held.bin"], while_held, status)
                self.check(["held.bin"], hashed, 0)

    def test_a_request_for_help_that_names_no_file_gets_the_usage_line(self):
        """Each form the platform takes for a request for help gets the usage
        line when no file has that name, and is hashed when one has; any
        other argument is a name."""
        text = self.dialect
        usage = text.BANNER + text.BAD_COMMAND_LINE
        for argument in ("-h", "--help", "/?", "-H", "--HELP", "-help", "--h", "/h", "-?", "/help", " -h"):
            with self.subTest(argument=argument):
                if argument in text.HELP_REQUESTS:
                    self.check([argument], usage, 1)
                else:
                    self.check([argument], text.BANNER + text.SETUP_FAILED, 1)
        # "/?" is no file on Windows, where no name holds a "?".
        for name in ("-h", "--help"):
            with self.subTest(file=name):
                self.make(name, b"a file named so")
                self.check([name], text.success(hashlib.md5(b"a file named so").hexdigest(), name), 0)

    def test_unwritable_output_is_not_success(self):
        self.make("file.bin", b"content")
        with open("/dev/full", "wb") as full:
            result = e2e.run(["file.bin"], cwd=self.root, stdout=full)
        self.assertEqual(result.stderr, self.dialect.OUTPUT_FAILED)
        self.assertEqual(result.returncode, 1)
