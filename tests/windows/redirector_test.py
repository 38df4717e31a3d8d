"""The file a name under the Windows directory names, for the 32-bit and the
64-bit program alike: System32 is the folder Explorer and every 64-bit
program see, SysWOW64 the 32-bit one, and Sysnative the alias of System32
that only a 32-bit program has. Wine's 64-bit prefix has both folders, with
files of one name that differ (kernel32.dll, notepad.exe); each digest
expected is hashlib's of the file at its Linux path in the prefix. Every
form of a name counts: the redirector of 64-bit Windows sends a 32-bit
program's open of System32 to SysWOW64 in each."""

import hashlib
import os
import sys
import unittest

# The shared end-to-end modules, in tests/e2e, imported below.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))

import sumbrix_e2e as e2e  # noqa: E402
import windows_text as win  # noqa: E402

FILES = ("kernel32.dll", "notepad.exe")
# The forms of a name under each folder: "C:Windows" is relative to the
# current folder of drive C:, its root here.
SYSTEM32 = [
    "C:\\Windows\\System32\\{}",
    "c:\\WINDOWS\\system32\\{}",
    "C:/Windows/System32/{}",
    "\\\\?\\C:\\Windows\\System32\\{}",
    "C:Windows\\System32\\{}",
    "C:\\Windows\\System32\\..\\System32\\{}",
]
SYSWOW64 = ["C:\\Windows\\SysWOW64\\{}", "\\\\?\\c:\\windows\\syswow64\\{}"]
# Wine keeps Sysnative with the redirector off too (checked:
# Wow64DisableWow64FsRedirection, then CreateFileW of
# C:\Windows\Sysnative\kernel32.dll succeeds), so these cases pass whether or
# not the program leaves the redirector on for a Sysnative name; the program
# does, not to count on the alias without it. The rule is the table of
# IsUnderSysnative in tests/windows_rules_test.cpp; the call that heeds it is
# tried on Windows, point 1 of docs/windows-checklist.md.
SYSNATIVE = ["C:\\Windows\\Sysnative\\{}", "\\\\?\\C:\\WINDOWS\\SYSNATIVE\\{}", "C:Windows\\Sysnative\\{}"]


def md5_of(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


@e2e.needs_programs("wine")
class RedirectorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The first run makes the prefix, whose files the cases compare with.
        e2e.run(["C:\\Windows\\System32\\" + FILES[0]])
        cls.windows = os.path.join(win.wine_prefix(), "drive_c", "windows")

    def digest_in(self, folder: str, name: str) -> str:
        return md5_of(os.path.join(self.windows, folder, name))

    def test_the_prefix_has_twins_that_differ(self):
        for name in FILES:
            self.assertNotEqual(self.digest_in("system32", name), self.digest_in("syswow64", name), name)

    def test_each_name_gives_the_digest_of_the_file_it_names(self):
        # The folder of drive_c/windows each form must be read from, or None
        # where it names no file: Sysnative exists for a 32-bit program only.
        sysnative = None if win.is_64_bit_program() else "system32"
        cases = ([(form, "system32") for form in SYSTEM32] + [(form, "syswow64") for form in SYSWOW64] +
                 [(form, sysnative) for form in SYSNATIVE])
        for name in FILES:
            for form, folder in cases:
                given = form.format(name)
                with self.subTest(name=given):
                    result = e2e.run([given])
                    if folder is None:
                        expected = (win.BANNER + win.SETUP_FAILED, 1)
                    else:
                        expected = (win.success(self.digest_in(folder, name), given), 0)
                    self.assertEqual((result.stdout, result.returncode), expected)
                    self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    win.main()
