#!/usr/bin/env python3
"""Checks that the test-mode switches are read in one place only.

Whether the program runs under its test harness (`TAMBRIX_TEST_MODE`) is decided by
src/core/environment alone, and every other `TAMBRIX_` variable is read through its functions
(`test_seam`, or `environment_variable`), in the host and in the Relay stand-in alike: a check
of its own could read a variable differently and act in a user's session.

Usage: check-test-switches.py [ROOT]. Prints each fault; exits 1 when there is one.
"""

import os
import re
import sys

FOLDERS = ("src", "relay")
SOURCES = (".cpp", ".h")
ONE_PLACE = os.path.join("src", "core", "environment")
LITERAL = re.compile(r'"(TAMBRIX_[A-Z0-9_]*)"')
READ_THROUGH_ONE_PLACE = re.compile(r'\b(?:quellora::)?(?:test_seam|environment_variable)\(\s*$')


def faults(root):
    found = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                if os.path.splitext(rel)[0] == ONE_PLACE:
                    continue
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        for match in LITERAL.finditer(line):
                            variable = match.group(1)
                            before = line[:match.start()]
                            if variable == "TAMBRIX_TEST_MODE":
                                found.append("%s:%d: test mode is decided by is_test_mode() only"
                                             % (rel, number))
                            elif not READ_THROUGH_ONE_PLACE.search(before):
                                found.append("%s:%d: %s is read around core/environment"
                                             % (rel, number, variable))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = faults(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
