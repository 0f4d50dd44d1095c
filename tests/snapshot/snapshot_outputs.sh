#!/usr/bin/env bash
# Runs the tool over every example and test input and prints one line per
# output file: its SHA-256 and its name. Two trees whose listings are equal
# wrote the same bytes, for a refactor that must change no output:
#
#   tests/snapshot/snapshot_outputs.sh build > before.txt
#   ... change, rebuild ...
#   tests/snapshot/snapshot_outputs.sh build > after.txt && diff before.txt after.txt
#
# Standard output, standard error and the exit status of every run are kept
# too, so messages are compared as well. Paths in them are the inputs'
# relative paths; the work folder's name is replaced by WORK, and the
# summaries' "time:" lines (which no two runs share) are left out, and so are
# the addresses in trace lines.
set -uo pipefail
build=${1:?usage: $0 BUILD_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=$(cd "$build" && pwd)/tools/tonemill
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

# run NAME ARGS...: one run of the tool, its streams and status kept as NAME.*
run() {
  local name=$1
  shift
  "$tool" "$@" --no-progress >"$work/$name.stdout" 2>"$work/$name.stderr" </dev/null
  echo $? >"$work/$name.status"
  sed -i -e "s|$work|WORK|g" -e '/^  time: /d' "$work/$name.stdout" "$work/$name.stderr"
  if [ -f "$work/$name.traces" ]; then sed -i 's/0x[0-9a-f]\{8,\}/ADDRESS/g' "$work/$name.traces"; fi
}

# Like run, for commands without a progress option.
run_plain() {
  local name=$1
  shift
  "$tool" "$@" >"$work/$name.stdout" 2>"$work/$name.stderr" </dev/null
  echo $? >"$work/$name.status"
  sed -i -e "s|$work|WORK|g" -e '/^  time: /d' "$work/$name.stdout" "$work/$name.stderr"
}

inputs=(examples/metadata/*.json tests/data/hdr10plus/*.json tests/data/hdr10plus/*.h265
  tests/data/hdr10plus/*.hevc tests/data/containers/*.{mkv,mp4,ts,ivf,obu,json})
for input in "${inputs[@]}"; do
  id=$(echo "$input" | tr '/.' '__')
  run_plain "$id.inspect" inspect "$input"
  run_plain "$id.extract" extract "$input" -o "$work/$id.extract.json"
  for panel in 100 500 1000; do
    run "$id.sim$panel" simulate "$input" --panel "$panel" --out "$work/$id.sim$panel" \
      --traces "$work/$id.sim$panel.traces"
  done
  run "$id.simlayers" simulate "$input" --panel 400 --preset examples/presets/example.json \
    --layer bt2020-pq:4000 --layer bt2020-hlg --out "$work/$id.simlayers" \
    --traces "$work/$id.simlayers.traces"
done

# Pictures: the chart on two panels, and frames of every container.
run chart preview --chart --metadata examples/metadata/three-scenes.json --panel 400,1000 \
  --out "$work/chart"
run chart-p3 preview --chart --metadata examples/metadata/with-curves.json --panel 600 \
  --target display-p3 --out "$work/chart-p3"
for input in tests/data/containers/*.{mkv,mp4,ts,ivf,obu}; do
  id=$(echo "$input" | tr '/.' '__')
  run "$id.preview" preview "$input" --frames 0,1 --panel 600 --out "$work/$id.preview"
done

# Synthetic inputs (what synth writes may change on purpose: listed apart).
run_plain synth synth "$work/synth.json" --frames 50 --seed 7

cd "$work" && find . -type f ! -name 'synth.json' -print0 | sort -z | xargs -0 sha256sum
