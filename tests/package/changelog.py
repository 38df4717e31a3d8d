"""The newest entry of packaging/changelog, read here on its own, apart from
the build's reading of it, for the package tests to check against."""

import datetime
import email.utils
import os
import re

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def top_entry() -> tuple:
    """The version and the date of the newest entry."""
    with open(os.path.join(SOURCE_DIR, "packaging/changelog"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    version = re.match(r"sumbrix \(([^)]+)\) ", lines[0])
    trailer = next(line for line in lines if line.startswith(" -- "))
    date: datetime.datetime = email.utils.parsedate_to_datetime(trailer.split("  ")[-1])
    return (version.group(1) if version else "", date)
