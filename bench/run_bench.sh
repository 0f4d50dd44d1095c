#!/usr/bin/env bash
# Builds the benchmarks (release flags of the project: RelWithDebInfo, -O2)
# in their own build directory and runs them in ROUNDS rounds, each round once
# with the library's traces going to /dev/null and once into a pipe read by
# another process. Prints a Markdown table: per benchmark the median over the
# rounds of each round's median time per call, and the range of the rounds.
#
#   bench/run_bench.sh [ROUNDS]           (default 5)
#
# A shared or virtual machine drifts by tens of percent between minutes; the
# rounds alternate the two trace sinks so both see the same drift.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
dir=${TONEMILL_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEMILL_BUILD_TESTS=OFF -DTONEMILL_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" --target tonemill_bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
out="$dir/bench-results"
rm -rf "$out"
mkdir -p "$out"
for round in $(seq 1 "$rounds"); do
  for sink in null pipe; do
    "$dir/bench/tonemill_bench" --traces="$sink" --benchmark_repetitions=5 \
      --benchmark_min_time=0.2 --benchmark_out="$out/$sink-$round.json" --benchmark_out_format=json >/dev/null 2>>"$out/log"
  done
  echo "round $round of $rounds done (load $(cut -d' ' -f1 /proc/loadavg))" >&2
done
python3 - "$out" <<'PY'
import glob, json, os, statistics, sys

folder = sys.argv[1]
frame_ns = 1e9 / 120  # one 120 Hz frame
results = {}  # name -> sink -> [round medians in ns]
context = None
for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
    sink = os.path.basename(path).split("-")[0]
    data = json.load(open(path))
    context = data["context"]
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        name = b["run_name"]
        results.setdefault(name, {}).setdefault(sink, []).append(b["real_time"] * scale)

def show(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.1f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns:.0f} ns"

def cell(values):
    if not values:
        return "-"
    return f"{show(statistics.median(values))} ({show(min(values))} to {show(max(values))})"

print(f"{context['num_cpus']} CPUs at {context['mhz_per_cpu']} MHz, {len(results[next(iter(results))]['null'])} rounds\n")
print("Median over the rounds of each round's median time per call (fastest to slowest round).\n")
print("| benchmark | traces to /dev/null | traces to a pipe |")
print("|---|---|---|")
for name, sinks in results.items():
    print(f"| {name} | {cell(sinks.get('null', []))} | {cell(sinks.get('pipe', []))} |")
frame = results.get("BM_GetParams_4xHdr10Plus/manual_time", {})
if frame:
    print()
    for sink in ("null", "pipe"):
        if sink in frame:
            m = statistics.median(frame[sink])
            print(f"4-layer HDR10+ getParams(), traces to {sink}: {show(m)} = {100 * m / frame_ns:.2f} % of a 120 Hz frame (8.33 ms)")
PY
