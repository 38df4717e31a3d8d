"""End-to-end: the program under real lack of memory. Its address space is
limited with prlimit over a range of sizes, from too small to start at all up
to enough to succeed, and each run must end in a message and status 1 or in
the right digest and status 0: never a signal, an abort or other output.

Standard output is a terminal here, so each message is written as soon as it
is complete and a run that dies midway still shows how far it got. Each run
is traced for one system call: main's first act is to examine standard output
(fstat of descriptor 1), which tells a run that reached main from one that
the kernel or the C library's start-up gave up on before."""

import concurrent.futures
import hashlib
import itertools
import os
import re
import subprocess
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
        directory = e2e.scratch_directory(self, "memory")
        path = os.path.join(directory, b"input.bin")
        content = os.urandom(3 * MIB + 12345)
        with open(path, "wb") as f:
            f.write(content)
        digest = hashlib.md5(content).hexdigest()

        def run_limited(limit: int):
            """One run under an address-space limit of `limit` bytes: its
            status, its output, and whether it reached main."""
            trace = os.path.join(directory, f"trace-{limit}".encode())
            run = run_on_terminal(["strace", "-qq", "-o", trace, "-e", "trace=execve,fstat,newfstatat",
                                   "prlimit", f"--as={limit}", *e2e.COMMAND, path],
                                  None, stderr=subprocess.PIPE, columns=0, raw=True, traced=False)
            with open(trace, "rb") as f:
                log = f.read()
            os.unlink(trace)
            # What comes before the last execve is prlimit's own.
            program_log = log[log.rfind(b"execve("):]
            return run.status, run.terminal, run.stderr, MAIN_EXAMINES_STDOUT.search(program_log) is not None

        allowed = {
            BANNER + SETUP_FAILED: 1,
            BANNER + e2e.calculating(path) + CALCULATION_FAILED: 1,
            e2e.success(digest, path): 0,
        }
        outcomes = {}  # what happened -> limits, in KiB
        first_success = None

        def wanted(limit: int) -> bool:
            return limit < CEILING and (first_success is None or limit <= first_success + MARGIN)

        # The runs are independent: a round of them at a time in parallel,
        # judged in the order of their limits, as far as the sweep goes; a
        # round may run a few limits past its end, whose results are dropped.
        workers = min(8, os.cpu_count() or 1)
        limits = itertools.count(0, STEP)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            while True:
                round_limits = list(itertools.islice(limits, 2 * workers))
                results = pool.map(run_limited, round_limits)
                for limit, (status, stdout, stderr, reached_main) in zip(round_limits, results):
                    if not wanted(limit):
                        break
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
                if not wanted(round_limits[-1] + STEP):
                    break

        for outcome, limits_seen in outcomes.items():
            print(f"{outcome}: {len(limits_seen)} runs, limits {limits_seen[0]}..{limits_seen[-1]} KiB")
        self.assertIsNotNone(first_success, "no run succeeded below the ceiling")
        self.assertIn(SETUP_FAILED.decode().strip(), outcomes, "no run failed for lack of memory")


if __name__ == "__main__":
    e2e.main()
