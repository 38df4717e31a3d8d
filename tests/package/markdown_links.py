"""The links of a Markdown page that lead nowhere where it is read: a
relative link to a file that is not there, or to a heading (#anchor) that
the page it names does not have. Links in code are not links."""

import os
import re

FENCE = re.compile(r"^(```|~~~).*?^\1", re.MULTILINE | re.DOTALL)
CODE_SPAN = re.compile(r"(`+).+?\1", re.DOTALL)
# [text](target) and ![text](target): the text may hold `code` or brackets.
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.+?) *#* *$", re.MULTILINE)


def without_code_fences(text: str) -> str:
    return FENCE.sub("", text)


def without_code(text: str) -> str:
    return CODE_SPAN.sub("", without_code_fences(text))


def anchors(text: str) -> set:
    """The anchors a page's headings get, as GitHub and GitLab make them:
    lower case, punctuation dropped, spaces as hyphens."""
    found = set()
    for heading in HEADING.findall(without_code_fences(text)):
        plain = heading.replace("`", "").lower()
        found.add(re.sub(r"[^\w\- ]", "", plain).replace(" ", "-"))
    return found


def broken_links(page: str, root: str) -> list:
    """Each link of `page` that does not resolve, reading no file outside
    `root` (the folder the page ships in): "TARGET: why"."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    broken = []
    for target in LINK.findall(without_code(text)):
        if re.match(r"^[a-z]+:", target):
            broken.append(f"{target}: leads off this folder")
            continue
        path, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if os.path.relpath(linked, root).startswith(os.pardir):
            broken.append(f"{target}: outside {root}")
        elif not os.path.exists(linked):
            broken.append(f"{target}: no such file")
        elif anchor:
            with open(linked, encoding="utf-8") as f:
                if anchor not in anchors(f.read()):
                    broken.append(f"{target}: no such heading")
    return broken
