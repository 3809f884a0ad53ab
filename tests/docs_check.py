#!/usr/bin/python3
"""docs_check.py SOURCE_DIR: the user documentation holds together.

- Every relative link in README.md, the other top-level .md files and docs/*.md names a file or
  folder of the repository, and a link with #anchor a heading of that page (GitHub's anchors:
  lower case, punctuation dropped, spaces as hyphens). Links inside HTML comments are left out.
- Every file under bench/corpus/ is named in a Files: field of the copyright file, so that no
  picture of others lands without its licence.
"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
COMMENT = re.compile(r"<!--.*?-->", re.DOTALL)
FENCE = re.compile(r"^```.*?^```", re.DOTALL | re.MULTILINE)


def anchors(page):
    """The anchors GitHub gives the headings of a Markdown page."""
    text = FENCE.sub("", page.read_text(encoding="utf-8"))
    found = set()
    for line in text.splitlines():
        match = HEADING.match(line)
        if match:
            slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
            found.add(slug)
    return found


def broken_links(root):
    pages = sorted(root.glob("*.md")) + sorted((root / "docs").glob("*.md"))
    problems = []
    for page in pages:
        text = FENCE.sub("", COMMENT.sub("", page.read_text(encoding="utf-8")))
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address or mailto:
            path, _, anchor = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(root)}: {target}"
            if not linked.exists():
                problems.append(f"{where}: no such file")
            elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                problems.append(f"{where}: no such heading")
    return problems


def corpus_without_licence(root):
    copyright_text = (root / "copyright").read_text(encoding="utf-8")
    named = set()
    for block in re.findall(r"^Files:((?:.*\n)(?:[ \t]+.*\n)*)", copyright_text, re.MULTILINE):
        named.update(block.split())
    return [f"bench/corpus/{p.name}: not named in copyright"
            for p in sorted((root / "bench" / "corpus").iterdir()) if f"bench/corpus/{p.name}" not in named]


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    problems = broken_links(root) + corpus_without_licence(root)
    for problem in problems:
        print(problem)
    print(f"docs check: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
