"""The project's pages as a reader meets them: every link of each resolves,
and each shell recipe of README.md and of the Linux tarball's README, run as
written with the installed program on PATH, does what the page says: fails
loudly, and leaves the shell as it found it. The manual's copy of the
many-files recipe is README's.
    docs_test.py PROGRAM BUILD_DIR"""

import contextlib
import glob
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import changelog
import markdown_links

PROGRAM, BUILD_DIR = (os.path.abspath(path) for path in sys.argv[1:3])
del sys.argv[1:3]
# The installed manual, beside the installed program as in the tarball.
MAN_PAGE = os.path.join(os.path.dirname(os.path.dirname(PROGRAM)), "share/man/man1/sumbrix.1.gz")
SOURCE_DIR = changelog.SOURCE_DIR
PAGES = ["README.md", "CONTRIBUTING.md", "bench/README.md", *sorted(glob.glob("docs/*.md", root_dir=SOURCE_DIR))]
# The folders of the program's sources, each file of which the map of the
# code in CONTRIBUTING.md names.
SOURCE_FOLDERS = ["cli", "digest", "md5", "platform"]
# The pages with the recipes for a Linux user.
RECIPE_PAGES = ["README.md", "packaging/README-linux.md"]
ERROR = ">>> Error in MD5 initialization."


def blocks(page: str, language: str) -> list:
    """The fenced code blocks of `page` in `language`."""
    with open(os.path.join(SOURCE_DIR, page), encoding="utf-8") as f:
        return re.findall(rf"^```{language}\n(.*?)^```", f.read(), re.MULTILINE | re.DOTALL)


def block_with(page: str, text: str) -> str:
    found = [block for block in blocks(page, "sh") if text in block]
    assert len(found) == 1, f"{page}: {len(found)} sh blocks hold {text!r}"
    return found[0]


def manual_block_with(text: str) -> str:
    """The one no-fill block of the manual holding `text`, as it reads."""
    with open(os.path.join(SOURCE_DIR, "man/sumbrix.1.in"), encoding="utf-8") as f:
        blocks_read = [block.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
                       for block in re.findall(r"^\.nf\n(.*?)^\.fi$", f.read(), re.MULTILINE | re.DOTALL)]
    found = [block for block in blocks_read if text in block]
    assert len(found) == 1, f"man/sumbrix.1.in: {len(found)} blocks hold {text!r}"
    return found[0]


class DocsTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory(prefix="sumbrix-docs-")
        self.addCleanup(directory.cleanup)
        self.root = directory.name
        self.environment = dict(os.environ, PATH=os.path.dirname(PROGRAM) + os.pathsep + os.environ["PATH"])

    def bash(self, script: str, *arguments) -> subprocess.CompletedProcess:
        return subprocess.run(["bash", "-c", script, "bash", *arguments], cwd=self.root, env=self.environment,
                              capture_output=True, text=True, check=False)

    def test_every_link_of_the_projects_pages_resolves(self):
        for page in PAGES:
            with self.subTest(page):
                self.assertEqual(markdown_links.broken_links(os.path.join(SOURCE_DIR, page), SOURCE_DIR), [])

    def test_the_map_of_the_code_names_every_source_file(self):
        # Each row of CONTRIBUTING.md's map is a link to its file, which the
        # test above resolves; here, no file of the source folders is left out.
        with open(os.path.join(SOURCE_DIR, "CONTRIBUTING.md"), encoding="utf-8") as f:
            mapped = set(re.findall(r"^\| \[`([^`]+)`\]\(\1\) \|", f.read(), re.MULTILINE))
        sources = {os.path.relpath(os.path.join(folder, name), SOURCE_DIR)
                   for top in SOURCE_FOLDERS
                   for folder, _, names in os.walk(os.path.join(SOURCE_DIR, top))
                   for name in names}
        self.assertEqual(sorted(sources - mapped), [])

    def test_the_saved_line_is_checked_and_an_error_is_shown_saves_nothing_and_stops_a_script(self):
        for page in RECIPE_PAGES:
            recipe = block_with(page, "| tail -n 1 >")
            saved, check = recipe.splitlines()[0], recipe.splitlines()[1]
            name = re.search(r"sumbrix (\S+) \|", saved).group(1)
            line_file = re.search(r"> (\S+)\)", saved).group(1)
            # Reports whether the line left pipefail set in the shell.
            after = '\necho "status $?"; shopt -qo pipefail && echo "pipefail left set"; true'
            with self.subTest(page=page, file="there"):
                with open(os.path.join(self.root, name), "w", encoding="ascii") as f:
                    f.write("a")
                result = self.bash(saved + after)
                self.assertEqual((result.stdout, result.stderr), ("status 0\n", ""))
                with open(os.path.join(self.root, line_file), encoding="utf-8") as f:
                    self.assertEqual(f.read(), f"{hashlib.md5(b'a').hexdigest()}  {name}\n")
                self.assertEqual(self.bash(check).stdout, f"{name}: OK\n")
                os.remove(os.path.join(self.root, name))
            with self.subTest(page=page, file="missing"):
                result = self.bash(saved + after)
                self.assertEqual((result.stdout, result.stderr), ("status 1\n", ERROR + "\n"))
                self.assertFalse(os.path.exists(os.path.join(self.root, line_file)))
                # In a script under set -e the error ends the script.
                stopped = self.bash("set -e\n" + recipe + "echo went on")
                self.assertEqual((stopped.returncode, stopped.stdout, stopped.stderr), (1, "", ERROR + "\n"))

    def test_check_download_tells_same_different_and_unreadable_apart(self):
        (script,) = [block for block in blocks("README.md", "sh") if block.startswith("#!/usr/bin/env bash\n")]
        path = os.path.join(self.root, "check-download")
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        content = b"the download"
        digest = hashlib.md5(content).hexdigest()
        for name in ("setup.iso", "back\\slash.iso"):
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(content)
        cases = [
            (["setup.iso", digest.upper()], 0, "same\n", ""),
            (["back\\slash.iso", digest], 0, "same\n", ""),
            (["setup.iso", "9e107d9d372bb6826bd81d3542a419d6"], 1, f"DIFFERENT: {digest}\n", ""),
            (["nosuch.iso", digest], 2, "", f"not checked: {ERROR}\n"),
            (["setup.iso"], 2, "", "usage: check-download FILE DIGEST\n"),
        ]
        for arguments, status, stdout, stderr in cases:
            with self.subTest(arguments):
                result = subprocess.run(["bash", path, *arguments], cwd=self.root, env=self.environment,
                                        capture_output=True, text=True, check=False)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (status, stdout, stderr))

    def test_many_files_make_one_checked_list_of_digest_lines_and_a_file_not_hashed_is_named(self):
        recipe = block_with("README.md", "-exec bash -c")
        make, check = recipe.split("\nmd5sum -c ")
        check = "md5sum -c " + check.split("#")[0].strip()
        content = {"one.iso": b"a", "back\\slash.iso": b"b", "new\nline.iso": b"c", "carriage\rreturn.iso": b"g",
                   "sub/two.iso": b"d"}
        held = "held\nopen.iso"
        cases = [
            # case, the files under isos/, held open for writing, status, standard error
            ("awkward names", content, None, 0, ""),
            # Named in bash's quotes, on one line.
            ("one not hashed", {**content, held: b"e"}, held, 1,
             f"not hashed: $'isos/held\\nopen.iso': {ERROR}\n"),
            ("no match", {}, None, 0, ""),
        ]
        after = '\necho "status $?"; shopt -qo pipefail && echo "pipefail left set"; true'
        for case, files, held_open, status, stderr in cases:
            with self.subTest(case):
                isos = os.path.join(self.root, "isos")
                shutil.rmtree(isos, ignore_errors=True)
                # What the pattern leaves out: another name, a folder.
                os.makedirs(os.path.join(isos, "folder.iso"))
                for name, data in {**files, "notes.txt": b"f"}.items():
                    os.makedirs(os.path.dirname(os.path.join(isos, name)), exist_ok=True)
                    with open(os.path.join(isos, name), "wb") as f:
                        f.write(data)
                with open(os.path.join(isos, held_open), "ab") if held_open else contextlib.nullcontext():
                    result = self.bash(make + after)
                    # In a script under set -e a file not hashed ends the script.
                    stopped = self.bash("set -e\n" + make + "\necho went on")
                self.assertEqual((result.stdout, result.stderr), (f"status {status}\n", stderr))
                self.assertEqual(stopped.stdout, "" if status else "went on\n")
                hashed = sorted("isos/" + name for name in files if name != held_open)
                # md5sum's own lines for those files, escapes and all.
                expected = self.bash('md5sum -- "$@"', *hashed).stdout if hashed else ""
                with open(os.path.join(self.root, "isos.md5"), encoding="utf-8", newline="") as f:
                    self.assertEqual(sorted(f.read().split("\n")), sorted(expected.split("\n")))
                checked = self.bash(check)
                if hashed:
                    self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                    self.assertEqual(checked.stdout.count(": OK\n"), len(hashed))
                else:
                    self.assertEqual(checked.returncode, 1)
                    self.assertIn("no properly formatted checksum lines found", checked.stderr)

    def test_the_manuals_many_files_recipe_is_readmes(self):
        recipe = block_with("README.md", "-exec bash -c")
        self.assertEqual(manual_block_with("-exec bash -c"), re.sub(r" +#.*", "", recipe))

    def test_the_tarball_installs_for_everyone_and_for_one_user_and_is_removed(self):
        page = "packaging/README-linux.md"
        with open(os.path.join(SOURCE_DIR, page), encoding="utf-8") as f:
            removals = re.findall(r"`(rm [^`]+)`", f.read())
        home = os.path.join(self.root, "home")
        everyone = os.path.join(self.root, "usr/local")
        cases = [
            # the folder it goes to, the text of the page for it
            (everyone, "/usr/local"),
            (os.path.join(home, ".local"), "~/.local"),
        ]
        # The tarball's folder: the program and the manual (release's layout).
        unpacked = os.path.join(self.root, "unpacked")
        os.makedirs(os.path.join(unpacked, "share/man/man1"))
        os.makedirs(os.path.join(unpacked, "bin"))
        shutil.copy(PROGRAM, os.path.join(unpacked, "bin/sumbrix"))
        shutil.copy(MAN_PAGE, os.path.join(unpacked, "share/man/man1/sumbrix.1.gz"))
        with open(os.path.join(self.root, "notes.txt"), "w", encoding="ascii") as f:
            f.write("a")
        for prefix, text in cases:
            with self.subTest(text):
                # Neither the prefix's folders nor ~/.local are there yet.
                os.makedirs(home, exist_ok=True)
                environment = dict(self.environment, HOME=home)
                install = block_with(page, f"bin/sumbrix {text}/bin/sumbrix").replace("/usr/local", everyone)
                result = subprocess.run(["bash", "-c", "set -e\n" + install], cwd=unpacked, env=environment,
                                        capture_output=True, text=True, check=False)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                for name, mode in (("bin/sumbrix", 0o755), ("share/man/man1/sumbrix.1.gz", 0o644)):
                    installed = os.path.join(prefix, name)
                    self.assertEqual(stat.S_IMODE(os.stat(installed).st_mode), mode, name)
                    with open(installed, "rb") as copy, open(os.path.join(unpacked, name), "rb") as original:
                        self.assertEqual(copy.read(), original.read(), name)
                run = subprocess.run(["bash", "-c", "sumbrix notes.txt | tail -n 1"], cwd=self.root,
                                     env=dict(environment, PATH=os.path.join(prefix, "bin") + os.pathsep
                                              + os.environ["PATH"]),
                                     capture_output=True, text=True, check=False)
                self.assertEqual(run.stdout, f"{hashlib.md5(b'a').hexdigest()}  notes.txt\n")
                (removal,) = [line for line in removals if f" {text}/bin/sumbrix " in line]
                removed = subprocess.run(["bash", "-c", removal.replace("/usr/local", everyone)], env=environment,
                                         capture_output=True, text=True, check=False)
                self.assertEqual((removed.returncode, removed.stderr), (0, ""))
                left = sorted(os.path.relpath(os.path.join(top, name), prefix)
                              for top, directories, files in os.walk(prefix) for name in directories + files)
                self.assertEqual(left, ["bin", "share", "share/man", "share/man/man1"])

    def test_the_line_for_bashrc_puts_the_users_bin_on_path(self):
        home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(home, ".local/bin"))
        shutil.copy(PROGRAM, os.path.join(home, ".local/bin/sumbrix"))
        line = block_with("packaging/README-linux.md", ".bashrc")
        subprocess.run(["bash", "-c", "set -e\n" + line], env=dict(self.environment, HOME=home), check=True)
        # A new terminal's bash: interactive, so it reads ~/.bashrc.
        result = subprocess.run(["env", "-i", f"HOME={home}", "PATH=/usr/bin:/bin", "bash", "-i", "-c",
                                 "command -v sumbrix"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                check=False)
        self.assertEqual(result.stdout, os.path.join(home, ".local/bin/sumbrix") + "\n")

    def test_uninstalling_removes_what_the_install_put_there_and_nothing_else(self):
        # Into a prefix that another program's files share. The recipe is
        # run where no build tree is: it reads nothing that a later build or
        # cpack could rewrite.
        recipe = block_with("README.md", "rmdir /usr/local/share/doc/sumbrix")
        prefix = os.path.join(self.root, "usr/local")
        others = ["bin/other", "share/doc/other/copyright", "share/man/man1/other.1.gz"]
        for other in others:
            os.makedirs(os.path.dirname(os.path.join(prefix, other)), exist_ok=True)
            with open(os.path.join(prefix, other), "w", encoding="ascii") as f:
                f.write("another program's\n")
        shared = sorted(os.path.relpath(os.path.join(top, name), prefix)
                        for top, directories, files in os.walk(prefix) for name in directories + files)
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        # The lintian override is of use in a .deb only.
        self.assertFalse(os.path.exists(os.path.join(prefix, "share/lintian")))
        result = self.bash("set -e\n" + recipe.replace("/usr/local", prefix))
        self.assertEqual(result.returncode, 0, result.stderr)
        left = sorted(os.path.relpath(os.path.join(top, name), prefix)
                      for top, directories, files in os.walk(prefix) for name in directories + files)
        self.assertEqual(left, shared)


if __name__ == "__main__":
    unittest.main()
