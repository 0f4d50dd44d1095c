#!/usr/bin/env bash
# tonemill-batch on a local cluster against `tonemill analyze` run on the
# same films one after another, each with one thread:
#   bench/batch_bench.sh [path/to/build/tools] [FRAMES]     (default 240 frames a film)
# Makes (once, under ${TONEMILL_BENCH_DIR:-/tmp/tonemill-bench}/batch) six
# 1920x1080 10-bit PQ HEVC films of FRAMES frames (24 fps; a moving test
# pattern with noise, each film its own noise, so that decoding costs what a
# film's does). Never commit them. Then times, once each, in this order:
#   tonemill analyze FILM --out DIR --jobs 1             for the six films in turn
#   tonemill-batch analyze FILMS --out DIR --workers W   W = 3, then 1, 2, 4
#   tonemill analyze FILM4K --out DIR --jobs 1           a 48-frame 4K film
# (segments of ${SEGMENT_FRAMES:-120} frames: two a film, so that 1 to 4 workers
# share twelve equal tasks; each segment but the first also decodes from the
# key frame before it, at most 47 frames), checks that every batch result
# equals the sequential one byte for byte,
# and prints the times, the ratio (3 workers to sequential; goal <= 0.5), the
# scaling and the per-frame cost of one worker.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=${1:-$here/../build/tools}
frames=${2:-240}
segment_frames=${SEGMENT_FRAMES:-120}
tonemill=$tools/tonemill
batch=$tools/tonemill-batch
dir=${TONEMILL_BENCH_DIR:-/tmp/tonemill-bench}/batch
mkdir -p "$dir/films"
q="-hide_banner -loglevel error -y"

films=()
for n in 1 2 3 4 5 6; do
  film=$dir/films/film$n-${frames}f.mkv
  if [ ! -s "$film" ]; then
    echo "making $film (once)"
    ffmpeg $q -f lavfi -i "testsrc2=size=1920x1080:rate=24" -frames:v "$frames" \
      -vf "noise=alls=12:allf=t:all_seed=$n,zscale=tin=bt709:min=bt709:pin=bt709:t=smpte2084:m=bt2020nc:p=bt2020:r=tv:npl=203,format=yuv420p10le" \
      -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc \
      -c:v libx265 -preset ultrafast -b:v 8M -x265-params log-level=error:keyint=48:bframes=3 "$film"
  fi
  films+=("$film")
done

# A 4K film for the per-frame cost of the catalogue estimate (timed alone).
film4k=$dir/films/film-4k-48f.mkv
if [ ! -s "$film4k" ]; then
  echo "making $film4k (once)"
  ffmpeg $q -f lavfi -i "testsrc2=size=3840x2160:rate=24" -frames:v 48 \
    -vf "noise=alls=12:allf=t:all_seed=7,zscale=tin=bt709:min=bt709:pin=bt709:t=smpte2084:m=bt2020nc:p=bt2020:r=tv:npl=203,format=yuv420p10le" \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc \
    -c:v libx265 -preset ultrafast -b:v 25M -x265-params log-level=error:keyint=48:bframes=3 "$film4k"
fi

seconds() {  # COMMAND...: wall-clock seconds of the command (its output discarded)
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
sequential() {
  local film
  for film in "${films[@]}"; do
    "$tonemill" analyze "$film" --out "$dir/sequential/$(basename "${film%.*}")" --jobs 1
  done
}
catalogue() {  # WORKERS
  rm -rf "$dir/batch-$1"
  "$batch" analyze "${films[@]}" --out "$dir/batch-$1" --workers "$1" --segment-frames "$segment_frames"
}

rm -rf "$dir/sequential"
t_sequential=$(seconds sequential)
declare -A t_batch
for workers in 3 1 2 4; do
  t_batch[$workers]=$(seconds catalogue "$workers")
  for film in "${films[@]}"; do
    name=$(basename "${film%.*}")
    for file in measured.json analysis.csv report.html; do
      cmp -s "$dir/sequential/$name/$file" "$dir/batch-$workers/$name/$file" ||
        { echo "batch-$workers/$name/$file differs from the sequential run" >&2; exit 1; }
    done
  done
done

rm -rf "$dir/film-4k"
t_4k=$(seconds "$tonemill" analyze "$film4k" --out "$dir/film-4k" --jobs 1)

total_frames=$((6 * frames))
printf 'films: 6 x %d frames, 1920x1080 10-bit HEVC; segments of %d frames; %d cores\n' \
  "$frames" "$segment_frames" "$(nproc)"
printf 'sequential, one thread: %.2f s (%.2f ms a frame, %.1f frames/s)\n' "$t_sequential" \
  "$(echo "$t_sequential * 1000 / $total_frames" | bc -l)" "$(echo "$total_frames / $t_sequential" | bc -l)"
for workers in 1 2 3 4; do
  t=${t_batch[$workers]}
  printf 'tonemill-batch, %d workers: %.2f s (%.2f of sequential; speed-up %.2f over 1 worker)\n' "$workers" "$t" \
    "$(echo "$t / $t_sequential" | bc -l)" "$(echo "${t_batch[1]} / $t" | bc -l)"
done
printf 'ratio, 3 workers to sequential: %.2f (goal <= 0.5)\n' "$(echo "${t_batch[3]} / $t_sequential" | bc -l)"
printf '4K, one thread: %.2f ms a frame (48 frames in %.2f s)\n' "$(echo "$t_4k * 1000 / 48" | bc -l)" "$t_4k"
