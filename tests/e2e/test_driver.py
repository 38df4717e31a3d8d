"""End-to-end on Linux: the driver cases every build runs (driver_cases.py),
and those only Linux has: names that are no valid UTF-8, pipes, /proc, and
what a 32-bit CPU's limits could break (a file past 4 GiB, a time past 2038).
Every Linux preset runs this suite, the cross builds under qemu-user."""

import hashlib
import os
import subprocess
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

    def test_sparse_file_past_4_gib_matches_md5sum(self):
        # Past where a signed 32-bit offset turns negative (2 GiB) and where an
        # unsigned one wraps (4 GiB). Bytes set across each, and at both ends,
        # make a read from a wrong offset change the digest; the rest is
        # holes, which take no room. md5sum hashes the file meanwhile.
        e2e.skip_unless_installed(self, "md5sum")
        size = (1 << 32) + 3 * e2e.CHUNK + 999
        marks = {0: b"first", (1 << 31) - 2: b"sign", (1 << 32) - 3: b"across", (1 << 32) + e2e.CHUNK: b"past",
                 size - 4: b"last"}
        path = os.path.join(self.root, "large.bin")
        with open(path, "wb") as f:
            f.truncate(size)
            for offset, data in marks.items():
                f.seek(offset)
                f.write(data)
        with subprocess.Popen(["md5sum", path], stdout=subprocess.PIPE) as md5sum:
            result = e2e.run(["large.bin"], cwd=self.root)
            digest = md5sum.communicate()[0].split()[0].decode()
        self.assertEqual(result.stdout, linux_text.success(digest, "large.bin"))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_file_dated_past_2038_is_read(self):
        # A time past a signed 32-bit count of seconds: January 2040.
        content = b"from the future"
        path = self.make("future.bin", content)
        os.utime(path, (2208988800, 2208988800))
        self.check(["future.bin"], linux_text.success(hashlib.md5(content).hexdigest(), "future.bin"), 0)

    def test_read_error_is_a_calculation_failure(self):
        # Reading this file at offset 0 fails with EIO.
        name = "/proc/self/mem"
        self.check([name], linux_text.BANNER + linux_text.calculating(name) + linux_text.CALCULATION_FAILED, 1)


if __name__ == "__main__":
    e2e.main()
