"""The packages `cpack` makes from a build tree: the .deb of the Linux build,
the .zip of the Windows build, each holding the program at the place it is
looked for.
    package_test.py CPACK BUILD_DIR SOURCE_DIR PROGRAM DEB|ZIP"""

import glob
import gzip
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

CPACK, BUILD_DIR, SOURCE_DIR, PROGRAM, GENERATOR = sys.argv[1:6]
del sys.argv[1:6]


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


class CPackTest(unittest.TestCase):
    def make_package(self, generator: str, pattern: str) -> str:
        directory = tempfile.TemporaryDirectory(prefix="sumbrix-package-", dir=BUILD_DIR)
        self.addCleanup(directory.cleanup)
        output = directory.name
        subprocess.run([CPACK, "-G", generator, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                        "-B", output], cwd=BUILD_DIR, check=True, stdout=subprocess.DEVNULL)
        packages = glob.glob(os.path.join(output, pattern))
        self.assertEqual(len(packages), 1, packages)
        return packages[0]


class DebTest(CPackTest):
    def test_deb_installs_the_program_and_the_gzipped_man_page(self):
        deb = self.make_package("DEB", "*.deb")
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, check=True, text=True).stdout
        paths = {line.split()[-1] for line in listing.splitlines()}
        self.assertIn("./usr/bin/sumbrix", paths)
        self.assertIn("./usr/share/man/man1/sumbrix.1.gz", paths)
        self.assertEqual(subprocess.run(["dpkg-deb", "-f", deb, "Package"], capture_output=True, check=True,
                                        text=True).stdout.strip(), "sumbrix")

        with tempfile.TemporaryDirectory(dir=BUILD_DIR) as root:
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            self.assertEqual(read(os.path.join(root, "usr/bin/sumbrix")), read(PROGRAM))
            man = read(os.path.join(root, "usr/share/man/man1/sumbrix.1.gz"))
            self.assertEqual(gzip.decompress(man), read(os.path.join(SOURCE_DIR, "man/sumbrix.1")))


class ZipTest(CPackTest):
    def test_zip_holds_the_program_readme_and_license(self):
        archive = self.make_package("ZIP", "*.zip")
        with zipfile.ZipFile(archive) as z:
            files = {name.split("/", 1)[1]: name for name in z.namelist() if not name.endswith("/")}
            self.assertEqual(set(files), {"sumbrix.exe", "README.md", "LICENSE"})
            self.assertEqual(z.read(files["sumbrix.exe"]), read(PROGRAM))
            for name in ("README.md", "LICENSE"):
                self.assertEqual(z.read(files[name]), read(os.path.join(SOURCE_DIR, name)))


if __name__ == "__main__":
    unittest.main(defaultTest={"DEB": "DebTest", "ZIP": "ZipTest"}[GENERATOR])
