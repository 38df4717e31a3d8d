"""End-to-end on Linux: the driver cases every build runs (driver_cases.py),
and those only Linux has: names that are no valid UTF-8, pipes, /proc."""

import hashlib
import os
import unittest

import driver_cases
import linux_text
import sumbrix_e2e as e2e


class DriverTest(driver_cases.DriverCases, unittest.TestCase):
    dialect = linux_text

    def test_names_are_bytes_echoed_byte_for_byte(self):
        raw = os.fsdecode(b"\xff\xfe not utf-8 \xc3.bin")
        self.check_names([(raw, raw)], os.urandom(3000))

    def test_pipe_is_read_to_its_end(self):
        content = os.urandom(5 * 1024 * 1024 + 7)
        digest = hashlib.md5(content).hexdigest()
        self.check(["/dev/stdin"], linux_text.success(digest, "/dev/stdin"), 0, input=content)

    def test_read_error_is_a_calculation_failure(self):
        # Reading this file at offset 0 fails with EIO.
        name = "/proc/self/mem"
        self.check([name], linux_text.BANNER + linux_text.calculating(name) + linux_text.CALCULATION_FAILED, 1)


if __name__ == "__main__":
    e2e.main()
