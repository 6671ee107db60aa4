#!/usr/bin/env python3
"""Prints what each test of ctest's last run that failed said about its failure, so that the end
of a long run's output, which is often all a CI report keeps, shows why and not only which.
GoogleTest's failure messages are printed with a few lines after each; a test that ended with no
such message (a crash, a time-out) shows the end of its output instead.

    scripts/failed_tests_output.py BUILD_DIR
"""
import pathlib
import sys

LINES_PER_TEST = 60
LINES_AFTER_FAILURE = 12
LINES_AT_END = 40


def outputs(log: str) -> dict:
    """Each test's output in ctest's log, by name."""
    found = {}
    name, lines, inside = None, [], False
    for line in log.splitlines():
        if ' Testing: ' in line and not inside:
            name, lines = line.split(' Testing: ', 1)[1].strip(), []
        elif line == 'Output:':
            inside = None  # the dashes under it come next
        elif inside is None:
            inside = True
        elif line == '<end of output>':
            inside = False
            if name is not None:
                found[name] = lines
        elif inside:
            lines.append(line)
    return found


def failure_lines(lines: list) -> list:
    picked, left = [], 0
    for line in lines:
        if ': Failure' in line or line.startswith('[  FAILED  ]'):
            left = LINES_AFTER_FAILURE
        if left > 0:
            picked.append(line)
            left -= 1
    return picked or lines[-LINES_AT_END:]


def main() -> int:
    temporary = pathlib.Path(sys.argv[1]) / 'Testing' / 'Temporary'
    failed_list = temporary / 'LastTestsFailed.log'
    if not failed_list.exists():
        return 0
    names = [line.split(':', 1)[1] for line in failed_list.read_text().splitlines() if ':' in line]
    log = temporary / 'LastTest.log'
    found = outputs(log.read_text(errors='replace')) if log.exists() else {}
    for name in names:
        print(f'== why {name} failed')
        lines = failure_lines(found.get(name, ['(no output in ctest\'s log)']))
        print('\n'.join(lines[:LINES_PER_TEST]))
        if len(lines) > LINES_PER_TEST:
            print(f'({len(lines) - LINES_PER_TEST} more lines in {log})')
    return 0


if __name__ == '__main__':
    sys.exit(main())
