#!/usr/bin/python3
"""Checks that the guide to counter libraries lists every report that the
end-to-end cases expect: each text of each Report and Hang case of
tests/e2e/cases.py (the library's and the function's quoted names aside)
must stand in the guide's section "When the meter reports a problem", whose
table has the columns "The report says | Usually | What to do".

  counter_guide_reports.py <counter/README.md>

Code marks (backticks) and line breaks of the guide do not count.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
import cases  # noqa: E402

HEADING = "## When the meter reports a problem"
COLUMNS = "| The report says | Usually | What to do |"
NAMES = {cases.LIBRARY, cases.FUNCTION}


def section(guide):
    with open(guide, encoding="utf-8") as file:
        text = file.read()
    start = text.find(HEADING + "\n")
    if start < 0:
        raise SystemExit(f"FAIL: the guide has no section \"{HEADING}\"")
    end = text.find("\n## ", start + len(HEADING))
    return text[start:end if end >= 0 else len(text)]


def words(text):
    return re.sub(r"\s+", " ", text.replace("`", ""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = section(sys.argv[1])
    failures = []
    if COLUMNS not in found.splitlines():
        failures.append(f"the section's table has not the columns {COLUMNS}")
    guide = words(found)
    for case in cases.CASES:
        if not isinstance(case.expect, (cases.Report, cases.Hang)):
            continue
        for front, texts in case.expect.texts.items():
            for text in texts or ():
                if text is None or text in NAMES:
                    continue
                if words(text) in guide:
                    print(f"ok: {case.name} on {front}: \"{text}\"")
                else:
                    failures.append(f"{case.name} on {front}: the guide does not say \"{text}\"")
    for failure in failures:
        print(f"FAIL: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
