"""What each change gave on each kernel (scripts/test-kernels), from the
outcomes the guests recorded (tests/e2e/test_as_root.py, SUMBRIX_OUTCOMES):
one row for each file system, reader and change, one column for each kernel,
and in each cell what the runs gave, each outcome with its count of runs.
With --all every row; without, only the rows where some run gave another
outcome than the one expected, the expected column saying what was (on each
kernel).

    python3 tests/kernels/findings.py [--all] RELEASE=OUTCOMES...
"""

import collections
import sys


def read(path: str) -> list:
    with open(path, encoding="utf-8") as f:
        return [dict(field.split("=", 1) for field in line.rstrip("\n").split("\t")) for line in f]


def main():
    arguments = sys.argv[1:]
    every_row = "--all" in arguments
    kernels = [argument.split("=", 1) for argument in arguments if argument != "--all"]
    cells = collections.defaultdict(collections.Counter)
    expected = {}
    for kernel, path in kernels:
        for outcome in read(path):
            # The grain test's tries are runs of one case.
            writer = outcome.get("change") or f"under way: {outcome['mode']}, floor {outcome['floor']}"
            row = (outcome["fs"], outcome.get("reader", "a user who may take no lease"), writer)
            cells[row, kernel][outcome["got"]] += 1
            expected.setdefault(row, {}).setdefault(kernel, collections.Counter())[outcome["expected"]] += 1
    names = [kernel for kernel, _ in kernels]
    print("| file system | reader | change | expected | " + " | ".join(names) + " |")
    print("|---|---|---|---|" + "---|" * len(names))
    def counts(counter) -> str:
        return ", ".join(f"{got} {count}" for got, count in sorted(counter.items())) or "-"
    for row in sorted(expected, key=lambda row: [str(part) for part in row]):
        shown = [counts(cells[row, kernel]) for kernel in names]
        # Each kernel's runs against what was expected of that kernel's.
        if every_row or any(cells[row, kernel] != expected[row][kernel] for kernel in expected[row]):
            wanted = {counts(counter) for counter in expected[row].values()}
            if len(wanted) > 1:
                wanted = {"; ".join(f"{kernel}: {counts(expected[row][kernel])}" for kernel in names
                                    if kernel in expected[row])}
            print(f"| {' | '.join(row)} | {wanted.pop()} | " + " | ".join(shown) + " |")


if __name__ == "__main__":
    main()
