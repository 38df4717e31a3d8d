"""The packages `cpack` makes from a build tree: the .deb of the Linux build,
the .zip of the Windows build, each holding the program at the place it is
looked for, and each carrying the project's version.
    package_test.py CPACK BUILD_DIR SOURCE_DIR PROGRAM DEB|ZIP VERSION STRIP"""

import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import changelog

CPACK, BUILD_DIR, SOURCE_DIR, PROGRAM, GENERATOR, VERSION, STRIP = sys.argv[1:8]
del sys.argv[1:8]
# Stripping a Windows program writes the current time into its header unless
# SOURCE_DATE_EPOCH names one: cpack's strip and the one the tests compare it
# with must write the same, even a second apart.
os.environ.setdefault("SOURCE_DATE_EPOCH", str(int(time.time())))


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def dep5_paragraphs(text: str) -> list:
    """Paragraphs of a Debian control-style file as {field: value}; a value's
    continuation lines lose their leading space and " ." becomes empty."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields = {}
        for line in block.split("\n"):
            if line.startswith(" "):
                fields[name] += "\n" + ("" if line == " ." else line[1:])
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


class CPackTest(unittest.TestCase):
    GENERATOR = ""
    PATTERN = ""

    @classmethod
    def setUpClass(cls):
        """Packs once per class, under a narrow umask: what the package holds
        must not depend on who packs it."""
        directory = tempfile.TemporaryDirectory(prefix="sumbrix-package-", dir=BUILD_DIR)
        cls.addClassCleanup(directory.cleanup)
        old_umask = os.umask(0o077)
        try:
            subprocess.run([CPACK, "-G", cls.GENERATOR, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                            "-B", directory.name], cwd=BUILD_DIR, check=True, stdout=subprocess.DEVNULL)
        finally:
            os.umask(old_umask)
        packages = glob.glob(os.path.join(directory.name, cls.PATTERN))
        assert len(packages) == 1, packages
        cls.package = packages[0]

    def test_the_changelog_top_entry_is_the_project_version(self):
        self.assertEqual(changelog.top_entry()[0], VERSION)

    def assert_is_the_build_trees_program_stripped(self, packed: bytes):
        """The packed program is the build tree's, stripped; the build tree
        keeps its symbols."""
        with tempfile.TemporaryDirectory(dir=BUILD_DIR) as directory:
            stripped = os.path.join(directory, os.path.basename(PROGRAM))
            subprocess.run([STRIP, "-o", stripped, PROGRAM], check=True)
            self.assertEqual(packed, read(stripped))
            self.assertNotEqual(read(PROGRAM), read(stripped))


class DebTest(CPackTest):
    GENERATOR = "DEB"
    PATTERN = "*.deb"
    DOC = "usr/share/doc/sumbrix/"

    def setUp(self):
        root = tempfile.TemporaryDirectory(dir=BUILD_DIR)
        self.addCleanup(root.cleanup)
        self.root = root.name
        subprocess.run(["dpkg-deb", "-x", self.package, self.root], check=True)

    def extracted(self, path: str) -> bytes:
        return read(os.path.join(self.root, path))

    def test_every_entry_is_roots_with_the_mode_debian_wants(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.package], capture_output=True, check=True,
                                 text=True).stdout
        entries = {line.split()[-1]: (line.split()[0], line.split()[1]) for line in listing.splitlines()}
        files = {"usr/bin/sumbrix": "-rwxr-xr-x", "usr/share/man/man1/sumbrix.1.gz": "-rw-r--r--",
                 self.DOC + "copyright": "-rw-r--r--", self.DOC + "changelog.gz": "-rw-r--r--",
                 "usr/share/lintian/overrides/sumbrix": "-rw-r--r--"}
        expected = {"./": ("drwxr-xr-x", "root/root")}
        for path, mode in files.items():
            expected["./" + path] = (mode, "root/root")
            parent = os.path.dirname(path)
            while parent:
                expected["./" + parent + "/"] = ("drwxr-xr-x", "root/root")
                parent = os.path.dirname(parent)
        self.assertEqual(entries, expected)

    def test_the_program_is_the_build_trees_stripped(self):
        self.assert_is_the_build_trees_program_stripped(self.extracted("usr/bin/sumbrix"))

    def test_man_page_and_changelog_are_the_trees_gzipped_with_best_compression_no_name_no_time(self):
        for packed, source in (("usr/share/man/man1/sumbrix.1.gz", os.path.join(BUILD_DIR, "sumbrix.1")),
                               (self.DOC + "changelog.gz", os.path.join(SOURCE_DIR, "packaging/changelog"))):
            with self.subTest(packed):
                data = self.extracted(packed)
                self.assertEqual(gzip.decompress(data), read(source))
                # Header: magic, deflate, no flags (so no name), time 0, "best compression".
                self.assertEqual(data[:10], b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03")

    def test_copyright_is_machine_readable_and_carries_the_license_file(self):
        header, files = dep5_paragraphs(self.extracted(self.DOC + "copyright").decode("utf-8"))
        self.assertEqual(header["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "Sumbrix")
        license_file = read(os.path.join(SOURCE_DIR, "LICENSE")).decode("utf-8")
        notice, _, text = license_file.partition("\n\n")[2].partition("\n\n")
        self.assertEqual(files["Files"], "*")
        self.assertEqual("Copyright (c) " + files["Copyright"], notice)
        # The license of LICENSE is the one Debian calls Expat (the MIT license).
        self.assertTrue(license_file.startswith("MIT License\n"))
        self.assertEqual(files["License"], "Expat\n" + text.strip("\n"))

    def test_the_outer_archives_members_have_one_mode_and_owner_whoever_packs(self):
        data = read(self.package)
        self.assertEqual(data[:8], b"!<arch>\n")
        members = {}
        offset = 8
        while offset < len(data):
            header = data[offset:offset + 60]
            name, uid, gid, mode, size = (header[:16], header[28:34], header[34:40], header[40:48],
                                          int(header[48:58]))
            members[name.decode("ascii").strip()] = (uid.strip(), gid.strip(), mode.strip())
            offset += 60 + size + size % 2
        self.assertEqual(list(members), ["debian-binary", "control.tar.gz", "data.tar.gz"])
        self.assertEqual(set(members.values()), {(b"0", b"0", b"100644")})

    def test_the_one_lintian_override_is_the_static_pie_link_with_its_reason_above(self):
        lines = self.extracted("usr/share/lintian/overrides/sumbrix").decode("utf-8").splitlines()
        overrides = [i for i, line in enumerate(lines) if line and not line.startswith("#")]
        self.assertEqual([lines[i] for i in overrides],
                         ["sumbrix: shared-library-lacks-prerequisites [usr/bin/sumbrix]"])
        reason = " ".join(line for line in lines[:overrides[0]] if line.startswith("# "))
        self.assertRegex(reason, r"static position-independent.*start-up")

    def test_names_the_c_library_linked_in(self):
        glibc = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", "libc6-dev"], capture_output=True,
                               check=True, text=True).stdout
        self.assertEqual(self.field("Built-Using"), f"glibc (= {glibc})")

    def field(self, name: str) -> str:
        return subprocess.run(["dpkg-deb", "-f", self.package, name], capture_output=True, check=True,
                              text=True).stdout.strip()

    def test_package_version_and_man_page_header_follow_the_project_and_the_changelog(self):
        self.assertEqual(self.field("Package"), "sumbrix")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertTrue(os.path.basename(self.package).startswith(f"sumbrix_{VERSION}_"), self.package)
        man = gzip.decompress(self.extracted("usr/share/man/man1/sumbrix.1.gz")).decode("utf-8")
        released = changelog.top_entry()[1].strftime("%B %Y")
        self.assertRegex(man.splitlines()[0], rf'^\.TH SUMBRIX 1 "{released}" "Sumbrix {re.escape(VERSION)}" ')


class ZipTest(CPackTest):
    GENERATOR = "ZIP"
    PATTERN = "*.zip"

    def test_zip_holds_the_program_readme_and_license(self):
        with zipfile.ZipFile(self.package) as z:
            files = {name.split("/", 1)[1]: name for name in z.namelist() if not name.endswith("/")}
            self.assertEqual(set(files), {"sumbrix.exe", "README.md", "LICENSE"})
            self.assert_is_the_build_trees_program_stripped(z.read(files["sumbrix.exe"]))
            # README.md is the page for what was unpacked.
            for name, source in (("README.md", "packaging/README-windows.md"), ("LICENSE", "LICENSE")):
                self.assertEqual(z.read(files[name]), read(os.path.join(SOURCE_DIR, source)))

    def test_zip_and_its_folder_are_named_with_the_project_version_and_the_programs_width(self):
        # The PE header's machine: x86-64, or i386.
        program = read(PROGRAM)
        header = int.from_bytes(program[0x3C:0x40], "little")
        system = "win64" if program[header + 4:header + 6] == b"\x64\x86" else "win32"
        self.assertEqual(os.path.basename(self.package), f"sumbrix-{VERSION}-{system}.zip")
        with zipfile.ZipFile(self.package) as z:
            self.assertEqual({name.split("/", 1)[0] for name in z.namelist()}, {f"sumbrix-{VERSION}-{system}"})


if __name__ == "__main__":
    unittest.main(defaultTest={"DEB": "DebTest", "ZIP": "ZipTest"}[GENERATOR])
