"""The release that scripts/release wrote, file by file as a user meets it:
exactly the files it promises, each in SHA256SUMS; each .deb named for its
CPU, naming the C library linked in, lintian clean; each tarball one folder
owned by root with fixed modes and the release's time, whose program prints
the right digest (under qemu-user for another CPU) and whose man page
renders; the README of each archive a page for what was unpacked, whose
links all resolve there; every Linux program position independent with full
RELRO and no executable stack, static where its C library can start such a
program, else (32-bit ARM, for ARMv7) linked to the C library alone, its .deb
depending on the libc6 its symbols need, the version both READMEs give; the
source archive exactly the tree of the commit COMMIT names; TOOLCHAIN the
packages that built it.
    release_test.py RELEASE_DIR"""

import collections
import hashlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

import changelog
import markdown_links

RELEASE = sys.argv.pop(1)
SOURCE_DIR = changelog.SOURCE_DIR
VERSION, RELEASED = changelog.top_entry()
EPOCH = int(RELEASED.timestamp())

# Per CPU: Debian's name and the one `uname -m` gives there, the launcher
# that runs its program here, its compiler, the package of the C library it
# is built with, the oldest kernel that C library starts on (README,
# "Install"), and how the program is linked (the executable test's LINK):
# static, or, where the C library can't start a static PIE program (Debian
# 12's armhf cross one has no rcrt1.o), to the C library alone, which qemu
# then finds in the cross C library's tree. The 32-bit ARM program runs on
# the Raspberry Pi 2's CPU, the oldest ARMv7 one of the Raspberry Pis.
Target = collections.namedtuple("Target", "architecture cpu launcher compiler c_library kernel link")
TARGETS = [
    Target("amd64", "x86_64", [], "g++", "libc6-dev", "3.2.0", "static"),
    Target("arm64", "aarch64", ["qemu-aarch64"], "aarch64-linux-gnu-g++", "libc6-dev-arm64-cross", "3.7.0", "static"),
    Target("armhf", "armv7l", ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-cpu", "cortex-a7"],
           "arm-linux-gnueabihf-g++", "libc6-dev-armhf-cross", "3.2.0", "c-library"),
]
# The Windows programs, 32-bit and x86-64.
ZIPS = [f"sumbrix-{VERSION}-win32.zip", f"sumbrix-{VERSION}-win64.zip"]
SOURCE = f"sumbrix-{VERSION}-source"
# The compilers the Windows programs are built with (cmake/windows-cross.cmake).
WINDOWS_COMPILERS = ["i686-w64-mingw32-g++-posix", "x86_64-w64-mingw32-g++-posix"]


def deb_name(architecture: str) -> str:
    return f"sumbrix_{VERSION}_{architecture}.deb"


def tarball_top(cpu: str) -> str:
    return f"sumbrix-{VERSION}-{cpu}-linux"


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def run(command: list, **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, check=False, text=True, **options)


def extract(archive: tarfile.TarFile, directory: str) -> None:
    """Extracts with tarfile's "data" filter, which refuses a member that
    would land outside the directory, a link out of it and a device; a Python
    without it (Debian 12's 3.11.2) gets the check a tarball of ours needs:
    only folders and regular files, each under the directory."""
    if hasattr(tarfile, "data_filter"):
        archive.extractall(directory, filter="data")
        return
    for member in archive.getmembers():
        parts = member.name.split("/")
        if not (member.isdir() or member.isreg()) or member.name.startswith("/") or ".." in parts:
            raise ValueError(f"refused to extract {member.name!r}")
    archive.extractall(directory)


def owners(path: str) -> set:
    """The packages dpkg says hold a file, found by the path its package
    ships: /bin and /lib merged into /usr are looked up without the /usr."""
    path = os.path.realpath(path)
    found = run(["dpkg-query", "--search", path])
    if found.returncode != 0 and path.startswith("/usr/"):
        found = run(["dpkg-query", "--search", path[len("/usr"):]])
    # "PACKAGE[, PACKAGE...]: PATH", after any lines on a diversion of it.
    lines = [line for line in found.stdout.splitlines() if not line.startswith("diversion by ")]
    return {package for line in lines for package in line.split(": ", 1)[0].split(", ")}


def glibc_needed(program: str) -> str:
    """The oldest C library that has every symbol the program takes from it:
    the highest GLIBC_X.Y among its dynamic symbols' versions."""
    symbols = subprocess.run(["readelf", "--dyn-syms", "--wide", program], capture_output=True, check=True,
                             text=True).stdout
    versions = {tuple(int(part) for part in version.split("."))
                for version in re.findall(r"@GLIBC_(\d+\.\d+(?:\.\d+)?)\b", symbols)}
    return ".".join(str(part) for part in max(versions))


def dpkg_query(package: str, field: str) -> str:
    return subprocess.run(["dpkg-query", "--show", f"--showformat={field}", package], capture_output=True,
                          check=True, text=True).stdout


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        directory = tempfile.TemporaryDirectory(prefix="sumbrix-release-test-")
        cls.addClassCleanup(directory.cleanup)
        cls.scratch = directory.name
        cls.debs, cls.tarballs = {}, {}
        for target in TARGETS:
            root = os.path.join(cls.scratch, target.architecture)
            subprocess.run(["dpkg-deb", "--extract", os.path.join(RELEASE, deb_name(target.architecture)), root],
                           check=True)
            cls.debs[target.architecture] = root
            with tarfile.open(os.path.join(RELEASE, tarball_top(target.cpu) + ".tar.gz")) as archive:
                extract(archive, cls.scratch)
            cls.tarballs[target.cpu] = os.path.join(cls.scratch, tarball_top(target.cpu))
        cls.zips = []
        for name in ZIPS:
            with zipfile.ZipFile(os.path.join(RELEASE, name)) as archive:
                archive.extractall(cls.scratch)
            cls.zips.append(os.path.join(cls.scratch, name[:-len(".zip")]))
        with tarfile.open(os.path.join(RELEASE, SOURCE + ".tar.gz")) as archive:
            extract(archive, cls.scratch)
        cls.source = os.path.join(cls.scratch, SOURCE)

    def test_holds_exactly_the_packages_the_toolchain_and_the_sums_of_all(self):
        expected = ([deb_name(target.architecture) for target in TARGETS]
                    + [tarball_top(target.cpu) + ".tar.gz" for target in TARGETS]
                    + ZIPS + [SOURCE + ".tar.gz", "TOOLCHAIN", "COMMIT"])
        self.assertEqual(sorted(os.listdir(RELEASE)), sorted(expected + ["SHA256SUMS"]))
        with open(os.path.join(RELEASE, "SHA256SUMS"), encoding="ascii") as f:
            sums = dict(reversed(line.rstrip("\n").split("  ")) for line in f)
        self.assertEqual(sorted(sums), sorted(expected))
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(read(os.path.join(RELEASE, name))).hexdigest(), digest, name)

    def test_toolchain_lists_the_installed_versions_of_the_compilers_c_libraries_and_packers(self):
        with open(os.path.join(RELEASE, "TOOLCHAIN"), encoding="utf-8") as f:
            listed = dict(line.split(" ") for line in f.read().splitlines())
        for package, version in listed.items():
            self.assertEqual(dpkg_query(package, "${Version}"), version, package)
        # Each file that made the release, found as the build found it: each
        # compiler's driver, its assembler and the C library it links in, and
        # the programs that pack; TOOLCHAIN names a package of each, under
        # whatever name this Debian gives it.
        made_by = ["cmake", "dpkg-deb", "strip-nondeterminism", "gzip", "tar"]
        compilers = ([(target.compiler, "libc.a") for target in TARGETS]
                     + [(compiler, "libmingwex.a") for compiler in WINDOWS_COMPILERS])
        for compiler, c_library in compilers:
            assembler = run([compiler, "-print-prog-name=as"]).stdout.strip()
            library = run([compiler, f"-print-file-name={c_library}"]).stdout.strip()
            made_by += [compiler, assembler, library]
        for name in made_by:
            path = name if name.startswith("/") else shutil.which(name)
            self.assertIsNotNone(path, name)
            held_by = owners(path)
            self.assertNotEqual(held_by, set(), path)
            self.assertNotEqual(held_by & set(listed), set(), f"{path}, held by {sorted(held_by)}")
        # A package that only diverts a tool aside (binutils-multiarch) made
        # nothing: the release is built by the originals, which are there
        # whether or not it is installed.
        diversions = subprocess.run(["dpkg-divert", "--list"], capture_output=True, check=True,
                                    text=True).stdout.splitlines()
        diverters = {line.rsplit(" by ", 1)[1] for line in diversions if " by " in line}
        self.assertEqual(diverters & set(listed), set())

    def test_commit_names_the_commit_of_the_tree_it_was_built_from(self):
        head = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "HEAD"], capture_output=True, check=True,
                              text=True).stdout
        self.assertEqual(read(os.path.join(RELEASE, "COMMIT")).decode("ascii"), head)

    def test_each_deb_is_for_its_cpu_at_the_changelogs_version_naming_the_c_library_it_has_or_needs(self):
        # The static program's .deb names the C library linked in; the one
        # linked to the C library depends on the oldest libc6 that has every
        # symbol it takes, and both READMEs say that version where they
        # offer its .deb and tarball.
        readmes = [read(os.path.join(SOURCE_DIR, page)).decode("utf-8")
                   for page in ("README.md", "packaging/README-linux.md")]
        for target in TARGETS:
            with self.subTest(target.architecture):
                deb = os.path.join(RELEASE, deb_name(target.architecture))
                fields = {}
                for name in ("Package", "Version", "Architecture", "Built-Using", "Depends"):
                    fields[name] = run(["dpkg-deb", "--field", deb, name]).stdout.strip()
                expected = {"Package": "sumbrix", "Version": VERSION, "Architecture": target.architecture,
                            "Built-Using": "", "Depends": ""}
                if target.link == "static":
                    expected["Built-Using"] = dpkg_query(target.c_library, "${source:Package} (= ${source:Version})")
                else:
                    glibc = glibc_needed(os.path.join(self.debs[target.architecture], "usr/bin/sumbrix"))
                    expected["Depends"] = f"libc6 (>= {glibc})"
                    for readme in readmes:
                        self.assertIn(f"glibc {glibc} or newer", readme)
                self.assertEqual(fields, expected)

    def test_lintian_reports_no_error_and_no_warning_on_any_deb(self):
        debs = [os.path.join(RELEASE, deb_name(target.architecture)) for target in TARGETS]
        lint = run(["bash", os.path.join(SOURCE_DIR, "scripts/lint-deb")] + debs)
        sys.stderr.write(lint.stdout)
        self.assertEqual(lint.returncode, 0, lint.stderr)

    def assert_is_one_folder_owned_by_root_with_the_release_time(self, tarball: str, modes: dict):
        """Every entry of `tarball` under its one folder, with `modes` (its
        path in the folder: mode), in the order of their names."""
        data = read(os.path.join(RELEASE, tarball))
        # gzip: deflate, no flags (so no name), time 0, best compression.
        self.assertEqual(data[:10], b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03")
        top = tarball[:-len(".tar.gz")]
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            members = archive.getmembers()
        self.assertEqual([m.name for m in members], sorted(m.name for m in members))
        self.assertEqual({m.name: m.mode for m in members},
                         {os.path.join(top, path).rstrip("/"): mode for path, mode in modes.items()})
        for member in members:
            self.assertTrue(member.isdir() or member.isfile(), member.name)
            self.assertEqual((member.uid, member.gid, member.uname, member.gname, member.mtime),
                             (0, 0, "", "", EPOCH), member.name)

    def test_each_tarball_is_one_folder_owned_by_root_with_fixed_modes_and_the_release_time(self):
        for target in TARGETS:
            with self.subTest(target.cpu):
                self.assert_is_one_folder_owned_by_root_with_the_release_time(
                    tarball_top(target.cpu) + ".tar.gz",
                    {"": 0o755, "bin": 0o755, "bin/sumbrix": 0o755, "share": 0o755, "share/man": 0o755,
                     "share/man/man1": 0o755, "share/man/man1/sumbrix.1.gz": 0o644, "README.md": 0o644,
                     "LICENSE": 0o644})

    def test_the_source_archive_is_exactly_the_tree_of_the_commit_named(self):
        commit = read(os.path.join(RELEASE, "COMMIT")).decode("ascii").strip()
        listing = subprocess.run(["git", "-C", SOURCE_DIR, "ls-tree", "-r", "-z", commit], capture_output=True,
                                 check=True).stdout
        modes = {"": 0o755}
        for entry in listing.split(b"\0")[:-1]:
            git_mode, kind, _, path = entry.decode("utf-8").replace("\t", " ", 1).split(" ", 3)
            self.assertEqual(kind, "blob", path)
            modes[path] = {"100755": 0o755, "100644": 0o644}[git_mode]
            parent = os.path.dirname(path)
            while parent:
                modes[parent] = 0o755
                parent = os.path.dirname(parent)
            blob = subprocess.run(["git", "-C", SOURCE_DIR, "cat-file", "blob", f"{commit}:{path}"],
                                  capture_output=True, check=True).stdout
            self.assertEqual(read(os.path.join(self.source, path)), blob, path)
        self.assert_is_one_folder_owned_by_root_with_the_release_time(SOURCE + ".tar.gz", modes)

    def test_each_archives_readme_says_first_how_to_run_what_was_unpacked_and_its_links_resolve_there(self):
        # The archive's folder, the page of the source its README is, and the
        # command its first lines give. The source archive's is the
        # project's own.
        archives = [(self.tarballs[target.cpu], "packaging/README-linux.md", "bin/sumbrix FILE")
                    for target in TARGETS]
        archives += [(folder, "packaging/README-windows.md", "sumbrix.exe ") for folder in self.zips]
        archives += [(self.source, "README.md", "./build/sumbrix README.md")]
        for folder, page, command in archives:
            with self.subTest(os.path.basename(folder)):
                readme = os.path.join(folder, "README.md")
                self.assertEqual(read(readme), read(os.path.join(self.source, page)))
                self.assertIn(command, "\n".join(read(readme).decode("utf-8").splitlines()[:8]))
                self.assertEqual(markdown_links.broken_links(readme, folder), [])

    def test_each_zip_holds_the_program_for_its_cpu(self):
        # The PE header's machine: i386 in win32, x86-64 in win64.
        for folder, machine in zip(self.zips, (b"\x4c\x01", b"\x64\x86")):
            with self.subTest(os.path.basename(folder)):
                program = read(os.path.join(folder, "sumbrix.exe"))
                header = int.from_bytes(program[0x3C:0x40], "little")
                self.assertEqual(program[header:header + 6], b"PE\0\0" + machine)

    def test_each_tarball_holds_the_debs_program_and_man_page_and_the_trees_license(self):
        for target in TARGETS:
            with self.subTest(target.cpu):
                top, deb = self.tarballs[target.cpu], self.debs[target.architecture]
                for packed, source in (("bin/sumbrix", os.path.join(deb, "usr/bin/sumbrix")),
                                       ("share/man/man1/sumbrix.1.gz",
                                        os.path.join(deb, "usr/share/man/man1/sumbrix.1.gz")),
                                       ("LICENSE", os.path.join(SOURCE_DIR, "LICENSE"))):
                    self.assertEqual(read(os.path.join(top, packed)), read(source), packed)

    def test_each_tarballs_program_prints_md5sums_digest_on_its_cpu(self):
        # Empty, and more than one read chunk, so the run loops.
        samples = {"empty": b"", "data": os.urandom(5_000_000)}
        for name, content in samples.items():
            with open(os.path.join(self.scratch, name), "wb") as f:
                f.write(content)
        for target in TARGETS:
            for name, content in samples.items():
                with self.subTest(cpu=target.cpu, file=name):
                    result = run(target.launcher + [os.path.join(self.tarballs[target.cpu], "bin/sumbrix"), name],
                                 cwd=self.scratch)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout.splitlines()[-1], f"{hashlib.md5(content).hexdigest()}  {name}")

    def test_the_32_bit_arm_program_needs_armv7(self):
        # The ARMv6 CPU of the first Raspberry Pi and the Zero stops it at an
        # ARMv7 instruction (README, "Install"). Here the C library it runs
        # with is Debian's armhf one, built for ARMv7 too; the program's own
        # code, with the C++ runtime linked in, is marked ARMv7 with Thumb-2,
        # so an ARMv6 system's own C library does not make it run either.
        top = self.tarballs["armv7l"]
        program = os.path.join(top, "bin/sumbrix")
        result = run(["qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-cpu", "arm1176", program, "LICENSE"], cwd=top)
        self.assertEqual(result.returncode, -signal.SIGILL, result.stderr)
        attributes = run(["readelf", "--arch-specific", program]).stdout
        self.assertIn("Tag_CPU_arch: v7\n", attributes)
        self.assertIn("Tag_THUMB_ISA_use: Thumb-2\n", attributes)

    def test_each_tarballs_man_page_renders_and_man_finds_it_from_the_bin_folder_on_path(self):
        self.assertIsNotNone(shutil.which("man"), "needs man (man-db)")
        for target in TARGETS:
            with self.subTest(target.cpu):
                top = self.tarballs[target.cpu]
                page = os.path.join(top, "share/man/man1/sumbrix.1.gz")
                environment = {key: value for key, value in os.environ.items() if key != "MANPATH"}
                environment.update(MANWIDTH="80", LC_ALL="C.UTF-8")
                shown = run(["man", "--warnings", "--local-file", page], env=environment)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn("sumbrix - print the MD5 digest of one file", shown.stdout)
                self.assertIn(f"Sumbrix {VERSION}", shown.stdout)
                environment["PATH"] = os.path.join(top, "bin") + os.pathsep + "/usr/bin:/bin"
                found = run(["man", "--where", "sumbrix"], env=environment, cwd="/")
                self.assertEqual(found.stdout.strip(), page)

    def test_each_tarballs_program_names_the_oldest_kernel_it_starts_on(self):
        for target in TARGETS:
            with self.subTest(target.cpu):
                notes = run(["readelf", "--notes", os.path.join(self.tarballs[target.cpu], "bin/sumbrix")]).stdout
                self.assertIn(f"OS: Linux, ABI: {target.kernel}", notes)

    def test_every_linux_program_is_linked_as_for_its_cpu_position_independent_with_full_relro(self):
        executable_test = os.path.join(SOURCE_DIR, "tests/linux/executable_test.py")
        for target in TARGETS:
            for program in (os.path.join(self.debs[target.architecture], "usr/bin/sumbrix"),
                            os.path.join(self.tarballs[target.cpu], "bin/sumbrix")):
                with self.subTest(program=os.path.relpath(program, self.scratch)):
                    result = run([sys.executable, executable_test, program, target.link, "-v"])
                    self.assertEqual(result.returncode, 0, result.stderr)
                    # Static and stripped, the program has no symbols to show
                    # the stack protector by (the build tree's program shows
                    # it); linked to the C library, its dynamic symbols do.
                    skipped = [line.split(" ... ")[1] for line in result.stderr.splitlines() if " ... skipped " in line]
                    self.assertEqual(skipped, ["skipped 'stripped: no symbols to look for'"]
                                     if target.link == "static" else [])


if __name__ == "__main__":
    unittest.main()
