"""End-to-end under Wine: the driver cases every build runs
(tests/e2e/driver_cases.py), and those only Windows has: backslashes as
separators, and the echo of a name one byte per UTF-16 code unit."""

import os
import unittest

import driver_cases
import sumbrix_e2e as e2e
import windows_text


@e2e.needs_programs("wine")
class WindowsDriverTest(driver_cases.DriverCases, unittest.TestCase):
    dialect = windows_text

    def test_backslashes_separate_names(self):
        self.check_names([("sub/rel.bin", "sub\\..\\sub\\rel.bin")], os.urandom(3000))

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
                self.assertEqual(windows_text.shown(name), expected)


if __name__ == "__main__":
    e2e.main()
