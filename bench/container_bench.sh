#!/usr/bin/env bash
# Reading the HDR10+ of a large film against FFmpeg copying its video stream,
# side by side in one run:
#   bench/container_bench.sh [path/to/tonemill] [SIZE_MB]     (default 1100 MB)
# Makes (once, under ${TONEMILL_BENCH_DIR:-/tmp/tonemill-bench}) an MKV of at
# least SIZE_MB: 1280x720 10-bit HEVC with noise, so that frames are about as
# large as a film's, an HDR10+ SEI on every frame (tonemill inject), 240
# frames repeated by mkvmerge's append. Never commit it. Then times, three
# times each and alternating, after one warm-up read of each:
#   ffmpeg -i X -map 0:v -c copy -f null -
#   tonemill extract X -o OUT.json
# and prints the best of each, their ratio, and the tool's peak RSS.
set -euo pipefail
. "$(dirname "$0")/bench_common.sh"
tonemill=${1:-$here/../build/tools/tonemill}
size_mb=${2:-1100}
film=$dir/film-${size_mb}mb.mkv

if [ ! -s "$film" ]; then
  echo "making $film (once)"
  ffmpeg $q -f lavfi -i "testsrc2=size=1280x720:rate=24" -frames:v 240 \
    -vf "noise=alls=30:allf=t,format=yuv420p10le" -c:v libx265 -preset ultrafast -b:v 30M \
    -x265-params log-level=error:keyint=48:bframes=3 "$dir/clip.hevc"
  "$tonemill" synth "$dir/clip.json" --frames 240 --records 12 --curves mixed >/dev/null
  "$tonemill" inject "$dir/clip.hevc" -m "$dir/clip.json" -o "$dir/clip-hdr10plus.hevc" >/dev/null
  mkvmerge -q -o "$dir/clip.mkv" --default-duration 0:24fps "$dir/clip-hdr10plus.hevc"
  clip_bytes=$(wc -c < "$dir/clip.mkv")
  copies=$(( (size_mb * 1024 * 1024 + clip_bytes - 1) / clip_bytes ))
  args=("$dir/clip.mkv")
  for _ in $(seq 2 "$copies"); do args+=(+ "$dir/clip.mkv"); done
  mkvmerge -q -o "$film" "${args[@]}"
fi
bytes=$(wc -c < "$film")
frames=$(( $(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$film") ))

copy() { ffmpeg -hide_banner -loglevel error -i "$film" -map 0:v -c copy -f null -; }
extract() { "$tonemill" extract "$film" -o "$dir/film.json" --no-progress; }

copy >/dev/null 2>&1
extract >/dev/null 2>&1
best_copy=999999
best_extract=999999
for _ in 1 2 3; do
  best_copy=$(smaller "$(seconds copy)" "$best_copy")
  best_extract=$(smaller "$(seconds extract)" "$best_extract")
done
rss_kb=$(/usr/bin/time -v "$tonemill" extract "$film" -o "$dir/film.json" --no-progress 2>&1 >/dev/null |
  sed -n 's/.*Maximum resident set size (kbytes): //p')
printf 'film: %s, %d MB, %d frames\n' "$film" $((bytes / 1024 / 1024)) "$frames"
printf 'ffmpeg -c copy -f null:  %.3f s\n' "$best_copy"
printf 'tonemill extract:        %.3f s\n' "$best_extract"
printf 'ratio (extract / copy):  %.2f (target <= 1.5)\n' "$(echo "$best_extract / $best_copy" | bc -l)"
printf 'tonemill peak RSS:       %d MB\n' $((rss_kb / 1024))
