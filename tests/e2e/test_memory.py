"""End-to-end: the program under real lack of memory. Its address space is
limited with prlimit over a range of sizes, from too small to start at all up
to enough to succeed, and each run must end in a message and status 1 or in
the right digest and status 0: never a signal, an abort or other output.

Standard output is a terminal here, so each message is written as soon as it
is complete and a run that dies midway still shows how far it got. Each run
is traced for one system call: main's first act is to examine standard output
(fstat of descriptor 1), which tells a run that reached main from one that
the kernel or the C library's start-up gave up on before."""

import os
import re
import subprocess
import tempfile
import unittest

import sumbrix_e2e as e2e
from sumbrix_e2e import BANNER, CALCULATION_FAILED, SETUP_FAILED
from terminal import run_on_terminal

KIB = 1024
MIB = 1024 * KIB
STEP = 16 * KIB
# Well past what a run on a small file needs: reaching it without a single
# success means the sweep missed what it is for.
CEILING = 64 * MIB
# Limits tried after the first success, to see that success is stable.
MARGIN = 4 * MIB

MAIN_EXAMINES_STDOUT = re.compile(rb"^(newfstatat|fstat)\(1,", re.MULTILINE)


@e2e.needs_programs("strace", "prlimit")
class MemoryLimitTest(unittest.TestCase):
    def test_every_run_that_reaches_main_ends_in_a_message_or_the_digest(self):
        with tempfile.TemporaryDirectory(prefix="sumbrix-memory-") as directory:
            path = os.path.join(directory, "input.bin").encode()
            content = os.urandom(3 * MIB + 12345)
            with open(path, "wb") as f:
                f.write(content)
            digest = e2e.md5_of_file(path)
            trace = os.path.join(directory, "trace")

            allowed = {
                BANNER + SETUP_FAILED: 1,
                BANNER + e2e.calculating(path) + CALCULATION_FAILED: 1,
                e2e.success(digest, path): 0,
            }
            outcomes = {}  # what happened -> limits, in KiB
            first_success = None
            limit = 0
            while limit < CEILING and (first_success is None or limit <= first_success + MARGIN):
                run = run_on_terminal(["strace", "-qq", "-o", trace, "-e", "trace=execve,fstat,newfstatat",
                                       "prlimit", f"--as={limit}", *e2e.COMMAND, path],
                                      None, stderr=subprocess.PIPE, columns=0, raw=True, traced=False)
                status, stdout, stderr = run.status, run.terminal, run.stderr
                with open(trace, "rb") as f:
                    log = f.read()
                # What comes before the last execve is prlimit's own.
                program_log = log[log.rfind(b"execve("):]
                reached_main = MAIN_EXAMINES_STDOUT.search(program_log) is not None
                with self.subTest(limit=limit):
                    if reached_main:
                        self.assertEqual(stderr, b"")
                        self.assertIn(stdout, allowed)
                        self.assertEqual(status, allowed[stdout])
                        outcome = stdout[len(BANNER):].strip().splitlines()[-1].decode(errors="replace")
                        if status == 0:
                            outcome = "digest"
                            first_success = first_success if first_success is not None else limit
                    else:
                        self.assertEqual(stdout, b"")
                        reason = stderr.decode(errors="replace").strip() or f"status {status}"
                        outcome = f"did not reach main ({reason})"
                outcomes.setdefault(outcome, []).append(limit // KIB)
                limit += STEP

            for outcome, limits in outcomes.items():
                print(f"{outcome}: {len(limits)} runs, limits {limits[0]}..{limits[-1]} KiB")
            self.assertIsNotNone(first_success, "no run succeeded below the ceiling")
            self.assertIn(SETUP_FAILED.decode().strip(), outcomes, "no run failed for lack of memory")


if __name__ == "__main__":
    e2e.main()
