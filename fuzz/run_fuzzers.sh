#!/usr/bin/env bash
# Bounded libFuzzer runs of every fuzz target, built with clang and
# -fsanitize=fuzzer,address,undefined in a build directory of their own.
#
#   fuzz/run_fuzzers.sh [SECONDS_PER_TARGET]      (default 60)
#
# The seed corpus (fuzz/corpus/<target>/) is only read; what the fuzzer finds
# on its way goes to <build dir>/fuzz-corpus/<target>/. A crash, a sanitizer
# report, a leak or a failed check stops the run with a non-zero exit and
# leaves the input under <build dir>/fuzz-artifacts/: add it to the seed corpus
# as fuzz/corpus/<target>/regression-<what> once the fault is fixed, so every
# build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
dir=${TONEMILL_FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

# Line tables only (-g1): a report's file and line, at less compile time.
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DTONEMILL_LIBFUZZER=ON -DTONEMILL_SANITIZE=ON \
  -DTONEMILL_BUILD_TESTS=OFF -DTONEMILL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$dir" --target tonemill_fuzzers -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# run_target FUZZER: one bounded run; its log and findings stay in $dir.
run_target() {
  local fuzzer=$1 target work artifacts options
  target=$(basename "$fuzzer")
  target=${target#fuzz_}
  work="$dir/fuzz-corpus/$target"
  artifacts="$dir/fuzz-artifacts"
  mkdir -p "$work" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/$target-")
  case "$target" in
    preset) options+=(-max_len=8192 -dict=fuzz/preset.dict) ;;
    frame) options+=(-max_len=16384) ;;
    metadata) options+=(-max_len=8192) ;;
    video) options+=(-max_len=16384) ;;
    picture) options+=(-max_len=20000) ;;
  esac
  "$fuzzer" "${options[@]}" "$work" "fuzz/corpus/$target" >"$dir/fuzz-$target.log" 2>&1
}

# A libFuzzer run uses one core, so the targets run side by side, one per
# core: the stage takes the time of the targets divided by the cores.
targets=()
for fuzzer in "$dir"/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  case "$name" in *_replay) continue ;; esac
  [ -x "$fuzzer" ] && targets+=("$fuzzer")
done
declare -A running=()
passed=0
failed=0
# finish_one: waits for any running target and counts its result.
finish_one() {
  local pid status=0 target
  wait -n -p pid "${!running[@]}" || status=$?
  target=${running[$pid]}
  unset "running[$pid]"
  if [ "$status" -ne 0 ]; then
    echo "fuzz $target: FINDING, see $dir/fuzz-$target.log and $dir/fuzz-artifacts/" >&2
    tail -n 60 "$dir/fuzz-$target.log" >&2
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + 1))
  echo "== fuzz $target: done"
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov: ' "$dir/fuzz-$target.log" | tail -n 4
}
for fuzzer in "${targets[@]}"; do
  [ "${#running[@]}" -lt "$jobs" ] || finish_one
  target=$(basename "$fuzzer")
  target=${target#fuzz_}
  echo "== fuzz $target for ${seconds}s"
  run_target "$fuzzer" &
  running[$!]=$target
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
