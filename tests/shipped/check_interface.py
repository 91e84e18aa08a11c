#!/usr/bin/python3
"""Checks that what a package tells its user about ReadTicks is the function
the meter calls: the declaration line of the packaged counter library guide
(for both systems) and, on Linux, the manual page's interface line agree with
the declaration of ReadTicksFunction in the headers the meter is built from.

  check_interface.py <source folder> <packaged guide> [<packaged manual page>]

The guide and the manual page may be gzip-compressed. The headers are found
by their declaration, in whichever header of the product's folders holds it:
`using ReadTicksFunction = <return type>(<convention macro>*)(<parameters>);`,
where the macro is empty except where a `#define` gives it a convention
(32-bit Windows).

Each check prints "ok: ..." lines and exits 1 after any "FAIL: ...".
"""
import gzip
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from checks import Checks  # noqa: E402

checks = Checks()
NOT_PRODUCT = {"tests", "bench", "build", "cmake", "packaging", ".git"}
DECLARATION = re.compile(r"using\s+ReadTicksFunction\s*=\s*(?P<result>[\w:\s]+?)\s*\(\s*(?P<convention>\w*)\s*\*\s*\)"
                         r"\s*\((?P<parameters>[^)]*)\)\s*;")


def tokens(text):
    """The words and punctuation of a C declaration, with namespaces and the
    final semicolon left out: `std::int32_t *x;` and `int32_t* x` are alike."""
    return re.findall(r"[A-Za-z_]\w*|[*(),]", re.sub(r"\bstd::", "", text))


def read(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as file:
        return file.read()


def headers(source):
    for folder, subfolders, files in os.walk(source):
        if folder == source:
            subfolders[:] = [name for name in subfolders if name not in NOT_PRODUCT and not name.startswith("build")]
        for name in files:
            if name.endswith(".h"):
                yield os.path.join(folder, name)


def declared(source):
    """(Linux line, 32-bit Windows line) as tokens, from the meter's own header."""
    texts = {path: read(path) for path in headers(source)}
    found = [(path, match) for path, text in texts.items() for match in DECLARATION.finditer(text)]
    if len(found) != 1:
        sys.exit(f"FAIL: expected one declaration of ReadTicksFunction in the product's headers, found "
                 f"{[os.path.relpath(path, source) for path, _ in found]}")
    path, match = found[0]
    print(f"ok: ReadTicksFunction is declared in {os.path.relpath(path, source)}: {match.group(0)}")
    result, convention, parameters = match.group("result", "convention", "parameters")
    linux = tokens(f"{result} ReadTicks({parameters})")
    # The one system where the macro names a convention: 32-bit Windows.
    conventions = sorted({value for text in texts.values()
                          for value in re.findall(rf"#define\s+{convention}[ \t]+(\w+)", text)}) if convention else []
    checks.expect("the calling convention that a header gives the declaration", 1, len(conventions))
    windows = tokens(f"{result} {' '.join(conventions)} ReadTicks({parameters})")
    return linux, windows


def check_guide(guide, linux, windows):
    text = read(guide)
    rows = [line for line in text.splitlines() if line.startswith("| declaration |")]
    checks.expect("the guide has one declaration row", 1, len(rows))
    shown = [tokens(span) for row in rows for span in re.findall(r"`([^`]*)`", row)]
    checks.expect("the guide's declarations, 32-bit Windows and Linux", [windows, linux], shown)


def check_manual(manual, linux):
    text = read(manual)
    # Roff's font changes and a request's name are not part of the line.
    lines = [re.sub(r"^\.\w+\s+", "", re.sub(r"\\f[BIRP]", "", line)) for line in text.splitlines()]
    shown = [tokens(line) for line in lines if re.search(r"\bReadTicks\s*\(", line)]
    checks.expect("the manual page's interface line", [linux], shown)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    linux, windows = declared(sys.argv[1])
    check_guide(sys.argv[2], linux, windows)
    if len(sys.argv) == 4:
        check_manual(sys.argv[3], linux)
    checks.finish("the interface line")


if __name__ == "__main__":
    main()
