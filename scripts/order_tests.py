#!/usr/bin/env python3
"""Writes ctest's cost file so that the tests known to take long (tests/long_tests.txt) start
first and every other test in a random order, as --schedule-random gave them. With a random
order alone a two-minute test could start last and hold the run that long after the rest.
ctest runs the tests that failed in its last run first; that list is kept.

    scripts/order_tests.py BUILD_DIR
"""
import json
import pathlib
import random
import subprocess
import sys


def main() -> int:
    build = pathlib.Path(sys.argv[1])
    listing = subprocess.run(['ctest', '--test-dir', str(build), '--show-only=json-v1'],
                             capture_output=True, text=True, check=True).stdout
    names = [test['name'] for test in json.loads(listing).get('tests', [])]
    known = {}
    seeds = pathlib.Path(__file__).resolve().parent.parent / 'tests' / 'long_tests.txt'
    for line in seeds.read_text().splitlines():
        if line.strip() and not line.startswith('#'):
            seconds, name = line.split(' ', 1)
            known[name] = float(seconds)
    costs = build / 'Testing' / 'Temporary' / 'CTestCostData.txt'
    failed = ''
    if costs.exists():
        failed = costs.read_text().partition('---\n')[2]
    # Below a second: every known long test sorts before all of these.
    shuffle = random.Random()
    lines = [f'{name} 1 {known.get(name, shuffle.random())}\n' for name in names]
    costs.parent.mkdir(parents=True, exist_ok=True)
    costs.write_text(''.join(lines) + '---\n' + failed)
    first = sum(1 for name in names if name in known)
    print(f'order_tests: {first} long tests first, {len(names) - first} in a random order')
    return 0


if __name__ == '__main__':
    sys.exit(main())
