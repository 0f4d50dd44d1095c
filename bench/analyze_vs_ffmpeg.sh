#!/usr/bin/env bash
# Measuring every frame of a film against FFmpeg decoding it alone, side by
# side in one run:
#   bench/analyze_vs_ffmpeg.sh [path/to/tonemill] [SECONDS_1080P] [SECONDS_4K] [REAL_FRAMES]
#   (default 20, 5 and 396; REAL_FRAMES 0 leaves the real pictures out)
# Makes (once, under ${TONEMILL_BENCH_DIR:-/tmp/tonemill-bench}/analyze) two 10-bit
# 4:2:0 HEVC films in MKV, tagged BT.2020 PQ, of testsrc2 with noise (so that
# frames cost a film's decoding), at 24 fps: 1920x1080 at 20 Mb/s and
# 3840x2160 at 50 Mb/s (a streamed film's rates), made with libx265 (preset
# ultrafast, 3 B-frames, a key frame every 2 s); and two of the real pictures
# (tests/films/make_film.py, REAL_FRAMES frames at 23.976 fps: the whole
# programme by default) at the same sizes, rates and settings. Never
# commit them. Then times, three times each and alternating, after one
# warm-up of each, both with their default threads:
#   ffmpeg -i FILM -f null -
#   tonemill analyze FILM --out DIR
# and prints the best of each, their ratio (target <= 1.25) and the tool's
# peak RSS. For memory flat in a film's length, the 1080p film is also
# analysed at a quarter of its length (the first quarter of its frames, by
# --frames) with its peak RSS beside the whole's.
set -euo pipefail
. "$(dirname "$0")/bench_common.sh"
tonemill=${1:-$here/../build/tools/tonemill}
seconds_hd=${2:-20}
seconds_uhd=${3:-5}
real_frames=${4:-396}
dir=$dir/analyze
mkdir -p "$dir"

make_film() {  # SIZE SECONDS BITRATE OUT
  [ -s "$4" ] && return
  echo "making $4 (once)"
  ffmpeg $q -f lavfi -i "testsrc2=size=$1:rate=24" -t "$2" \
    -vf "noise=alls=20:allf=t,format=yuv420p10le" -c:v libx265 -preset ultrafast -b:v "$3" \
    -x265-params log-level=error:keyint=48:bframes=3:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$4"
}

peak_rss_mb() {  # COMMAND...
  local kb
  kb=$(/usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo $((kb / 1024))
}

compare() {  # FILM
  local film=$1 best_decode=999999 best_analyze=999999 t frames
  decode() { ffmpeg -hide_banner -loglevel error -i "$film" -f null -; }
  analyze() { "$tonemill" analyze "$film" --out "$dir/analysis" --no-progress; }
  decode >/dev/null 2>&1
  analyze >/dev/null 2>&1
  for _ in 1 2 3; do
    t=$(seconds decode)
    best_decode=$(echo "if ($t < $best_decode) $t else $best_decode" | bc -l)
    t=$(seconds analyze)
    best_analyze=$(echo "if ($t < $best_analyze) $t else $best_analyze" | bc -l)
  done
  frames=$("$tonemill" analyze "$film" --frame-count)
  printf '%s: %d frames\n' "$(basename "$film")" "$frames"
  printf '  ffmpeg -i FILM -f null -:   %.3f s (%.1f fps)\n' "$best_decode" "$(echo "$frames / $best_decode" | bc -l)"
  printf '  tonemill analyze:           %.3f s (%.1f fps)\n' "$best_analyze" "$(echo "$frames / $best_analyze" | bc -l)"
  printf '  ratio (analyze / decode):   %.2f (target <= 1.25)\n' "$(echo "$best_analyze / $best_decode" | bc -l)"
  printf '  tonemill peak RSS:          %d MB\n' "$(peak_rss_mb "$tonemill" analyze "$film" --out "$dir/analysis" --no-progress)"
}

hd=$dir/film-1080p-${seconds_hd}s-20M.mkv
uhd=$dir/film-2160p-${seconds_uhd}s-50M.mkv
make_film 1920x1080 "$seconds_hd" 20M "$hd"
make_film 3840x2160 "$seconds_uhd" 50M "$uhd"
if [ "$real_frames" -gt 0 ]; then
  real_hd=$dir/real-1080p-${real_frames}f-20M.mkv
  real_uhd=$dir/real-2160p-${real_frames}f-50M.mkv
  make_real_film 1920x1080 "$real_frames" 20M "$real_hd"
  make_real_film 3840x2160 "$real_frames" 50M "$real_uhd"
fi
compare "$hd"
frames=$("$tonemill" analyze "$hd" --frame-count)
quarter=$((frames / 4))
printf '  peak RSS, first %d frames:  %d MB (--frames 0-%d --rows)\n' "$quarter" \
  "$(peak_rss_mb "$tonemill" analyze "$hd" --frames "0-$((quarter - 1))" --rows "$dir/quarter.rows" --no-progress)" \
  "$((quarter - 1))"
printf '  peak RSS, all %d frames:    %d MB (--rows)\n' "$frames" \
  "$(peak_rss_mb "$tonemill" analyze "$hd" --rows "$dir/all.rows" --no-progress)"
compare "$uhd"
if [ "$real_frames" -gt 0 ]; then
  compare "$real_hd"
  compare "$real_uhd"
fi
