"""Checks for the test scripts: each prints one line, "ok: <what>" or
"FAIL: <what>: <why>", and a failed one is counted, so that a script goes on
and says everything that is wrong before finish() ends it."""
import sys


class Checks:
    def __init__(self):
        self.failures = 0

    def fail(self, message):
        print(f"FAIL: {message}", flush=True)
        self.failures += 1

    def check(self, what, condition, detail=""):
        if condition:
            print(f"ok: {what}", flush=True)
        else:
            self.fail(f"{what}: {detail}" if detail else what)

    def expect(self, what, expected, actual):
        self.check(what, expected == actual, f"expected {expected!r}, got {actual!r}")

    def expect_holds(self, what, text, parts):
        for part in parts:
            self.check(f"{what} holds {part}", part in text, repr(text))

    def finish(self, what="the checks"):
        """Ends the script: status 1 after any failed check."""
        if self.failures:
            print(f"{what}: {self.failures} check(s) failed", flush=True)
            sys.exit(1)
        print(f"{what}: all checks passed", flush=True)
