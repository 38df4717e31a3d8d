"""End-to-end under Wine: the driver cases every build runs
(tests/e2e/driver_cases.py), and those only Windows has: backslashes as
separators, names in UTF-8 that md5sum -c reads back, paths longer than
MAX_PATH, standard input never read, and the zip README's check.bat run
under cmd as written, from another folder than its own."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import driver_cases  # noqa: E402
import sumbrix_e2e as e2e  # noqa: E402
import windows_text  # noqa: E402


# Names of each script, with the exact bytes they are written as.
UTF8_NAMES = [
    ("café.txt", b"caf\xc3\xa9.txt"),
    ("λόγος.txt", b"\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82.txt"),
    ("日本語.txt", b"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"),
    ("smile-🙂.bin", b"smile-\xf0\x9f\x99\x82.bin"),
    ("c1-\u009b-csi.bin", b"c1-\xc2\x9b-csi.bin"),
]


@e2e.needs_programs("wine")
class WindowsDriverTest(driver_cases.DriverCases, unittest.TestCase):
    dialect = windows_text

    def test_backslashes_separate_names(self):
        self.check_names([("sub/rel.bin", "sub\\..\\sub\\rel.bin")], os.urandom(3000))

    def test_names_go_to_a_pipe_in_utf8_and_md5sum_checks_the_saved_line(self):
        content = os.urandom(3000)
        digest = hashlib.md5(content).hexdigest()
        for name, written in UTF8_NAMES:
            with self.subTest(name=name):
                self.make(name, content)
                self.check([name], windows_text.crlf(e2e.success(digest, written)), 0)
                output = e2e.run([name], cwd=self.root).stdout
                self.assertEqual(e2e.check_with_md5sum(self, output, self.root), written + b": OK\n")

    def test_trailing_dots_spaces_and_case_open_the_same_file_shown_as_given(self):
        self.check_names([("tdot.bin", "tdot.bin."), ("tdot.bin", "tdot.bin "), ("tdot.bin", "TDOT.BIN")],
                         os.urandom(3000))

    def test_a_file_another_program_may_delete_is_refused(self):
        # The share mode grants others reading only: a program holding the
        # right to delete or rename the file keeps the program out too.
        self.make("held.bin", b"held with delete access")
        with windows_text.HeldOpen("delete", "held.bin", self.root):
            self.check(["held.bin"], windows_text.BANNER + windows_text.SETUP_FAILED, 1)

    def test_pipe_without_a_reader_is_a_write_error(self):
        # There is no SIGPIPE on Windows: the write fails, and the run says so.
        self.make("file.bin", b"content")
        read_end, write_end = os.pipe()
        os.close(read_end)
        with open(write_end, "wb") as pipe:
            result = e2e.run(["file.bin"], cwd=self.root, stdout=pipe)
        self.assertEqual(result.stderr, windows_text.OUTPUT_FAILED)
        self.assertEqual(result.returncode, 1)

    def test_a_reserved_device_name_opens_the_device_and_its_extended_form_the_file(self):
        # Windows takes NUL with any extension for the device in every
        # folder: its digest is that of no bytes, and no end-of-read check
        # of a file's size applies to it.
        content = os.urandom(3000)
        self.make("nul.txt", content)
        extended = "\\\\?\\" + windows_text.absolute(os.path.join(self.root, "nul.txt"))
        self.check(["nul.txt"], windows_text.success(e2e.EMPTY_MD5, "nul.txt"), 0)
        self.check([extended], windows_text.success(hashlib.md5(content).hexdigest(), extended), 0)

    def test_paths_past_max_path_open_and_show_as_given(self):
        # Wine opens long paths in either form; this shows that the
        # extended-length form the program then uses finds the same file.
        deep = os.path.join(*["folder-of-forty-characters-in-its-name-" + str(i) for i in range(7)])
        self.make(os.path.join(deep, "deep.bin"), b"far down")
        relative = deep.replace("/", "\\") + "\\deep.bin"
        absolute = windows_text.absolute(os.path.join(self.root, deep, "deep.bin"))
        self.assertGreaterEqual(len(absolute), 260)
        digest = hashlib.md5(b"far down").hexdigest()
        for name in (relative, "sub\\..\\" + relative, deep + "/deep.bin", absolute, "\\\\?\\" + absolute):
            with self.subTest(name=name):
                self.check([name], windows_text.success(digest, name), 0)
        self.check([relative + ".missing"], windows_text.BANNER + windows_text.SETUP_FAILED, 1)

    def test_standard_input_is_never_read(self):
        # No name stands for it: "-" is a file of that name.
        self.check(["-"], windows_text.BANNER + windows_text.SETUP_FAILED, 1, input=b"piped")
        self.make("-", b"a file named -")
        self.check(["-"], windows_text.success(hashlib.md5(b"a file named -").hexdigest(), "-"), 0, input=b"piped")

    def test_the_zip_readmes_check_bat_tells_same_different_and_unreadable_apart(self):
        with open(os.path.join(SOURCE_DIR, "packaging/README-windows.md"), encoding="utf-8") as f:
            (script,) = [block for block in re.findall(r"^```bat\n(.*?)^```", f.read(), re.MULTILINE | re.DOTALL)
                         if "check.bat" in block]
        # check.bat beside a copy of the program, in a folder of its own, run
        # from the download's folder, where there is no sumbrix.exe, nor on
        # PATH: by its full path, and by its name with its folder on PATH (set
        # for one cmd as the README says). Each is run as from a prompt, in a
        # cmd of its own (Wine's cmd gives `call` status 1 after `exit /b
        # 2`); then called, to show it leaves the caller's variables and the
        # temporary folder as they were.
        tools = os.path.join(self.root, "tools")
        os.makedirs(tools)
        shutil.copy(e2e.COMMAND[-1], os.path.join(tools, "sumbrix.exe"))
        with open(os.path.join(tools, "check.bat"), "wb") as f:
            f.write(windows_text.crlf(script.encode("ascii")))
        downloads = os.path.join(self.root, "downloads")
        self.make(os.path.join("downloads", "setup.iso"), b"the download")
        temporary_file = os.path.join(self.root, "temp", "sumbrix.out")
        os.makedirs(os.path.dirname(temporary_file))
        digest = hashlib.md5(b"the download").hexdigest()
        cases = [
            ("setup.iso", digest.upper(), b"same\nstatus=0\n"),
            ("setup.iso", "9e107d9d372bb6826bd81d3542a419d6", f"DIFFERENT: {digest}\nstatus=1\n".encode()),
            ("nosuch.iso", digest, e2e.BANNER + e2e.SETUP_FAILED + b"NOT CHECKED: sumbrix failed\nstatus=2\n"),
        ]
        forms = [("by its full path", "", windows_text.absolute(os.path.join(tools, "check.bat"))),
                 ("on PATH", f'@set "PATH=%PATH%;{windows_text.absolute(tools)}"\n', "check.bat")]
        temporary_folder = windows_text.absolute(os.path.dirname(temporary_file))
        for how, path, check in forms:
            with open(os.path.join(downloads, "run.bat"), "wb") as f:
                f.write(windows_text.crlf((f'{path}@set "TEMP={temporary_folder}"\n'
                                           f"@cmd /c {check} %1 %2\n@echo status=%errorlevel%\n"
                                           f"@call {check} %1 %2 > nul\n@echo digest=[%digest%] out=[%out%]\n"
                                           ).encode("ascii")))
            for name, published, shown in cases:
                with self.subTest(how, name=name, digest=published):
                    result = subprocess.run([*e2e.COMMAND[:-1], "cmd", "/c", "run.bat", name, published],
                                            cwd=downloads, capture_output=True, check=False, timeout=600)
                    self.assertEqual(result.stdout, windows_text.crlf(shown + b"digest=[] out=[]\n"))
                    self.assertFalse(os.path.exists(temporary_file))

if __name__ == "__main__":
    windows_text.main()
