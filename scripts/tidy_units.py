#!/usr/bin/env python3
"""The work of scripts/check-tidy.sh: which units to check, their keys, the clang-tidy runs.

Arguments: the clang-tidy program, the pass cache folder, then the script's own (--all).
Reads build/compile_commands.json and build/tidy/deps.txt (ninja -t deps)."""
import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys
import time

TOP = os.getcwd()
WORK = "build/tidy"
CHECKED = ("src/", "tests/", "bench/")

# clang does not know GCC's -fcoroutines; the precompiled header is GCC's own (clang reads the
# headers themselves); libstdc++ 12 hides <expected> from clang 16 unless it is told that
# concepts are complete (the fuzz build does the same).
DROPPED = re.compile(r" (-fcoroutines|-Winvalid-pch|-fpch-preprocess|-Wno-error=invalid-pch"
                     r"|-include \S*cmake_pch\.hxx)(?=\s)")


def rel(path):
    path = os.path.normpath(os.path.join(TOP, path))
    return os.path.relpath(path, TOP) if path.startswith(TOP + "/") else None


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def compile_database():
    """Unit (repository path) -> (command, output). A unity batch's command serves each file of
    the batch, which is checked on its own."""
    with open("build/compile_commands.json") as f:
        entries = json.load(f)
    units = {}
    by_output = {}
    for e in entries:
        command = DROPPED.sub("", e["command"] + " ").rstrip()
        # CMake before 3.27 writes no "output" entry: the object is the command's -o.
        named = re.search(r" -o (\S+)", e["command"])
        output = e.get("output") or (named.group(1) if named else "")
        source = e["file"]
        members = []
        if re.search(r"\.unity/batch_\d+\.cpp$", source):
            text = read(source).decode(errors="replace")
            folder = os.path.dirname(source)
            members = [os.path.normpath(os.path.join(folder, m))
                       for m in re.findall(r'^#include "([^"]+)"', text, re.M)]
        else:
            members = [source]
        names = []
        for m in members:
            r = rel(m)
            if r is None or not r.startswith(CHECKED):
                continue
            units[r] = (command.replace(source, os.path.join(TOP, r)), e["directory"])
            names.append(r)
        by_output[output] = names
    return units, by_output


def dependencies(by_output):
    """Unit -> our headers (and sources) its object was built from."""
    deps = {}
    names = []
    with open(os.path.join(WORK, "deps.txt"), errors="replace") as f:
        for line in f:
            if not line.startswith(" "):
                obj = line.split(":", 1)[0]
                names = by_output.get(obj, [])
                for n in names:
                    deps.setdefault(n, set())
                continue
            path = line.strip()
            if not path.startswith("../") or not names:
                continue
            r = rel(os.path.join("build", path))
            if r is not None:
                for n in names:
                    deps[n].add(r)
    return deps


def git_lines(*args):
    done = subprocess.run(["git", *args], capture_output=True, text=True)
    return done.returncode, [l for l in done.stdout.splitlines() if l]


def select(units, deps, check_all):
    present = [u for u in units if os.path.isfile(u)]
    if check_all:
        return sorted(present), "every unit"
    base = read(".ci/tidy-base").decode().strip()
    rc, changed = git_lines("diff", "--name-only", base, "--", "src", "tests", "bench")
    if not base or rc != 0:
        return sorted(present), "every unit (no base tree)"
    changed += git_lines("ls-files", "--others", "--exclude-standard", "src", "tests", "bench")[1]
    changed = sorted({c for c in changed if os.path.isfile(c)})
    chosen = {c for c in changed if c in units}
    # A header's names and braces are checked wherever it is included: one unit that includes
    # it is enough, the one with the fewest includes of ours as it is the quickest.
    for header in changed:
        if header in units or any(header in deps.get(u, ()) for u in chosen):
            continue
        includers = [u for u in present if header in deps.get(u, ())]
        if includers:
            chosen.add(min(includers, key=lambda u: (len(deps[u]), u)))
    return sorted(chosen), f"{len(changed)} files changed since the base tree"


def strip_top(data):
    return data.replace(TOP.encode(), b"")


def main():
    tidy, cache = sys.argv[1], sys.argv[2]
    check_all = "--all" in sys.argv[3:]
    started = time.monotonic()
    units, by_output = compile_database()
    deps = dependencies(by_output)
    os.makedirs(WORK, exist_ok=True)
    db = [{"directory": d, "command": c, "file": os.path.join(TOP, u)}
          for u, (c, d) in sorted(units.items())]
    with open(os.path.join(WORK, "compile_commands.json"), "w") as f:
        json.dump(db, f, indent=0)

    gcc_include = subprocess.run(["gcc", "-print-file-name=include"], capture_output=True,
                                 text=True).stdout.strip()
    args = ["-p", WORK, "--quiet", "--extra-arg=-std=c++2b", "--extra-arg=-U__cpp_concepts",
            "--extra-arg=-D__cpp_concepts=202002L", "--extra-arg=-Wno-unknown-warning-option",
            f"--extra-arg=-isystem{gcc_include}",  # GCC's own headers (libbacktrace's)
            f"--header-filter=^{TOP}/(src|tests)/", "--warnings-as-errors=*"]

    files, why = select(units, deps, check_all)
    if not files:
        print(f"check-tidy: nothing to check ({why})")
        return 0
    version = subprocess.run([tidy, "--version"], capture_output=True).stdout
    common = hashlib.sha256(strip_top(version + "\n".join(args).encode() +
                                      read(".clang-tidy"))).hexdigest()

    def key_of(unit):
        h = hashlib.sha256()
        for part in (common.encode(), unit.encode(), strip_top(units[unit][0].encode()),
                     read(unit)):
            h.update(part + b"\0")
        for d in sorted(deps.get(unit, ())):
            h.update(d.encode() + b"\0" + read(d) + b"\0")
        return h.hexdigest()

    os.makedirs(cache, exist_ok=True)
    keys = {f: key_of(f) for f in files}
    todo = [f for f in files if not os.path.exists(os.path.join(cache, keys[f]))]
    print(f"check-tidy: {len(files)} units ({why}), {len(todo)} not checked before")
    if not todo:
        return 0

    def run(unit):
        done = subprocess.run([tidy, *args, unit], capture_output=True, text=True)
        return unit, done.returncode, done.stdout

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for unit, rc, out in pool.map(run, todo):
            found = re.search(r"(warning|error):", out)
            if rc == 0 and not found:
                open(os.path.join(cache, keys[unit]), "w").close()
                continue
            failed = 1
            if not found:
                print(f"check-tidy: {unit}: {tidy} failed")
                continue
            lines = out.splitlines()
            shown = []
            for i, line in enumerate(lines):
                if re.search(r"(warning|error):", line):
                    shown.extend(lines[i:i + 4])
            print("\n".join(shown[:40]))
    print(f"check-tidy: {len(todo)} units checked in {time.monotonic() - started:.0f} s")
    return failed


if __name__ == "__main__":
    sys.exit(main())
