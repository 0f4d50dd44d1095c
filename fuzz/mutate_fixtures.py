#!/usr/bin/env python3
"""Mutated fixtures through every command of the tool, bounded in time.

    fuzz/mutate_fixtures.py [SECONDS] [--tool PATH] [--seed N] [--work DIR]

Takes the committed films and metadata (tests/data/containers,
tests/data/hdr10plus, tests/data/shapes), damages copies of them with a seeded generator (bit
flips, overwritten bytes, cuts, duplicated and deleted chunks, two files
spliced) and runs `inspect`, `extract`, `simulate`, `analyze`, `preview` (one frame),
`inject` and `compare` (against a good file) on each, with the tool of the sanitizer build (build-asan, the
second stage of `bootstrap.sh test`). Damaged input may be refused; what may
not happen is a sanitizer report, a crash or other signal, an exit status
outside 0-2 (3 for simulate: some frame without a block; compare's 1, "different", may
say nothing or one line), a run longer than
the per-run limit, a failure told in anything but one `tonemill: ` line on
standard error, or a file written by `inject` that `inspect` refuses. Each finding is kept under WORK/findings with the command that
shows it; the script exits 1 when there is one. The same seed gives the same
inputs, so a finding can be replayed with --seed and the case number.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# tests/data/shapes: tiny films of the shapes users have (scope, 4:2:2 12-bit, odd 4:4:4, an
# edit list, a variable rate).
FIXTURE_FOLDERS = [ROOT / "tests/data/containers", ROOT / "tests/data/hdr10plus", ROOT / "tests/data/shapes"]
SKIPPED_SUFFIXES = {".md", ".sh", ".txt"}
# A sound metadata file and a sound stream without HDR10+ to pair a mutated file with.
GOOD_METADATA = ROOT / "tests/data/containers/synthetic-10.json"
GOOD_VIDEO = ROOT / "tests/data/containers/av1-rav1e.obu"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer")


def fixtures():
    files = []
    for folder in FIXTURE_FOLDERS:
        for path in sorted(folder.iterdir()):
            if path.is_file() and path.suffix not in SKIPPED_SUFFIXES:
                files.append(path)
    return files


def chunk(rng, data):
    """A random [start, end) of `data`, mostly short."""
    start = rng.randrange(len(data))
    length = min(len(data) - start, rng.choice([1, 2, 4, 16, 64, 512, 4096]))
    return start, start + max(1, rng.randint(1, length))


def mutate(rng, data, others):
    """Applies one to four damages to a copy of `data`; returns it and what was done."""
    data = bytearray(data)
    done = []
    for _ in range(rng.randint(1, 4)):
        if not data:
            break
        kind = rng.choice(["flip", "overwrite", "cut", "duplicate", "delete", "splice"])
        if kind == "flip":
            at = rng.randrange(len(data))
            data[at] ^= 1 << rng.randrange(8)
            done.append(f"flip@{at}")
        elif kind == "overwrite":
            start, end = chunk(rng, data)
            fill = rng.choice([0x00, 0xFF, None])
            data[start:end] = bytes(fill if fill is not None else rng.randrange(256) for _ in range(end - start))
            done.append(f"overwrite@{start}+{end - start}")
        elif kind == "cut":
            at = rng.randrange(len(data))
            del data[at:]
            done.append(f"cut@{at}")
        elif kind == "duplicate":
            start, end = chunk(rng, data)
            at = rng.randrange(len(data) + 1)
            data[at:at] = data[start:end]
            done.append(f"duplicate@{start}+{end - start}->{at}")
        elif kind == "delete":
            start, end = chunk(rng, data)
            del data[start:end]
            done.append(f"delete@{start}+{end - start}")
        else:
            other_name, other = rng.choice(others)
            at = rng.randrange(len(data) + 1)
            from_at = rng.randrange(len(other) + 1)
            data = data[:at] + bytearray(other[from_at:])
            done.append(f"splice@{at}+{other_name}@{from_at}")
    return bytes(data), " ".join(done)


def commands(tool, mutated, out):
    """The runs for one mutated file: (name, arguments, accepted exit statuses)."""
    m = str(mutated)
    return [
        ("inspect", [tool, "inspect", m], {0, 1, 2}),
        ("extract", [tool, "extract", m, "-o", str(out / "x.json"), "--no-progress"], {0, 1, 2}),
        ("simulate", [tool, "simulate", m, "--out", str(out / "sim"), "--no-progress"], {0, 1, 2, 3}),
        ("analyze", [tool, "analyze", m, "--jobs", "2", "--no-progress", "--out", str(out / "analysis")], {0, 1, 2}),
        ("preview", [tool, "preview", m, "--panel", "500", "--max-frames", "1", "--jobs", "1", "--out", str(out / "preview")], {0, 1, 2}),
        ("inject", [tool, "inject", m, "-m", str(GOOD_METADATA), "-o", str(out / ("injected" + mutated.suffix))], {0, 1, 2}),
        ("inject-metadata", [tool, "inject", str(GOOD_VIDEO), "-m", m, "-o", str(out / ("injected2" + GOOD_VIDEO.suffix))], {0, 1, 2}),
        ("compare", [tool, "compare", m, str(GOOD_VIDEO), "--json", str(out / "compare.json")], {0, 1, 2}),
    ]


def judge(run, accepted, timed_out, quiet_status=3):
    """What is wrong with one run, or None. `quiet_status`, like 0, is a result
    that needs no line on standard error (simulate's 3, compare's "different")."""
    if timed_out:
        return "no answer within the time limit"
    err = run.stderr.decode("utf-8", "replace")
    if any(mark in err for mark in SANITIZER_MARKS):
        return "sanitizer report"
    if run.returncode < 0:
        return f"killed by signal {-run.returncode}"
    if run.returncode not in accepted:
        return f"exit status {run.returncode}"
    if run.returncode not in (0, quiet_status) or (run.returncode == 1 and err):
        lines = err.splitlines()
        if len(lines) != 1 or not lines[0].startswith("tonemill: ") or not err.endswith("\n"):
            return "the failure is not told in one 'tonemill: ' line"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seconds", nargs="?", type=float, default=60.0, help="time for the whole run")
    parser.add_argument("--tool", default=str(ROOT / "build-asan/tools/tonemill"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--run-timeout", type=float, default=30.0, help="seconds one command may take")
    parser.add_argument("--work", help="folder for the cases and findings (default: a temporary one)")
    parser.add_argument("--case", type=int, help="run only this case number (to replay a finding)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="cases run at once")
    args = parser.parse_args()

    if not os.access(args.tool, os.X_OK):
        print(f"mutate_fixtures: no tool at {args.tool} (build build-asan first)", file=sys.stderr)
        return 2
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="tonemill-mutate-"))
    findings = work / "findings"
    findings.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ)
    # No single allocation above 2 GB: a size claimed by a damaged file shows as a finding.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=2048")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")

    sources = [(path.name, path.read_bytes()) for path in fixtures()]
    deadline = time.monotonic() + args.seconds
    rng = random.Random(args.seed)
    lock = threading.Lock()
    tally = {"runs": 0, "findings": 0}

    def run_case(case, name, mutated_bytes, what):
        folder = work / f"case-{case}"
        folder.mkdir(parents=True, exist_ok=True)
        mutated = folder / name  # the extension stays, so formats told by it still are
        mutated.write_bytes(mutated_bytes)
        for command, arguments, accepted in commands(args.tool, mutated, folder):
            if time.monotonic() > deadline and args.case is None:
                break
            timed_out = False
            try:
                run = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     env=env, timeout=args.run_timeout)
            except subprocess.TimeoutExpired as e:
                run = subprocess.CompletedProcess(arguments, -9, None, e.stderr or b"")
                timed_out = True
            problem = judge(run, accepted, timed_out, 1 if command == "compare" else 3)
            if not problem and command.startswith("inject") and run.returncode == 0:
                # What inject writes must read back: inspect of it succeeds.
                try:
                    check = subprocess.run([args.tool, "inspect", arguments[-1]], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, env=env, timeout=args.run_timeout)
                    if check.returncode != 0:
                        problem, run = "inject wrote a file that inspect refuses", check
                except subprocess.TimeoutExpired:
                    problem = "inspect of the file inject wrote gives no answer within the time limit"
            with lock:
                tally["runs"] += 1
                if not problem:
                    continue
                tally["findings"] += 1
                keep = findings / f"case-{case}-{command}-{name}"
                keep.write_bytes(mutated_bytes)
                err = run.stderr.decode("utf-8", "replace")
                print(f"FINDING case {case} ({name}: {what}): {command}: {problem}\n"
                      f"  {' '.join(arguments)}\n  kept as {keep}\n"
                      + "".join(f"  | {line}\n" for line in err.splitlines()[:40]), file=sys.stderr, flush=True)
        shutil.rmtree(folder, ignore_errors=True)

    cases = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        pending = set()
        while time.monotonic() < deadline:
            case = cases
            cases += 1
            # Every case draws from the generator in the same way, so a case number replays.
            name, original = rng.choice(sources)
            mutated_bytes, what = mutate(rng, original, sources)
            if args.case is not None and case != args.case:
                continue
            pending.add(pool.submit(run_case, case, name, mutated_bytes, what))
            if args.case is not None:
                break
            if len(pending) >= 2 * args.jobs:
                finished, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in finished:
                    future.result()  # a fault of the script itself stops it
        for future in concurrent.futures.as_completed(pending):
            future.result()
    runs, found = tally["runs"], tally["findings"]
    print(f"mutate_fixtures: {cases} cases, {runs} runs, {found} findings (seed {args.seed}, {work})")
    if not found and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
