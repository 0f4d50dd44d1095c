# What the side-by-side bench scripts share; sourced, not run:
#   . "$(dirname "$0")/bench_common.sh"
# here: the bench folder; dir: where the scripts make their films (once,
# ${TONEMILL_BENCH_DIR:-/tmp/tonemill-bench}; never committed); q: ffmpeg's
# quiet options; seconds and smaller: the timing of a run and the best of runs.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=${TONEMILL_BENCH_DIR:-/tmp/tonemill-bench}
mkdir -p "$dir"
q="-hide_banner -loglevel error -y"

seconds() {  # COMMAND...: wall-clock seconds, its output dropped
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
