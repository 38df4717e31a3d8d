"""The project's pages as a reader meets them: every link of each resolves,
and each shell recipe of README.md and of the Linux tarball's README, run as
written with the installed program on PATH, does what the page says: fails
loudly, and leaves the shell as it found it.
    docs_test.py PROGRAM BUILD_DIR"""

import glob
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest

import changelog
import markdown_links

PROGRAM, BUILD_DIR = (os.path.abspath(path) for path in sys.argv[1:3])
del sys.argv[1:3]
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

    def test_uninstalling_leaves_nothing_of_sumbrix_and_only_the_shared_directories(self):
        recipe = block_with("README.md", "install_manifest.txt")
        prefix = os.path.join(self.root, "usr/local")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        # The lintian override is of use in a .deb only.
        self.assertFalse(os.path.exists(os.path.join(prefix, "share/lintian")))
        script = recipe.replace("/usr/local", prefix).replace("build/", BUILD_DIR + "/")
        result = self.bash("set -e\n" + script)
        self.assertEqual(result.returncode, 0, result.stderr)
        left = sorted(os.path.relpath(os.path.join(top, name), prefix)
                      for top, directories, files in os.walk(prefix) for name in directories + files)
        self.assertEqual(left, ["bin", "share", "share/doc", "share/man", "share/man/man1"])


if __name__ == "__main__":
    unittest.main()
