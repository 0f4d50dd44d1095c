#!/usr/bin/env bash
# A film rendered for a 400-nit panel against FFmpeg's own tone-mapping
# pipeline with the same encoder settings, side by side in one run:
#   bench/render_bench.sh [path/to/tonemill] [FRAMES]     (default 120)
# Makes (once, under ${TONEMILL_BENCH_DIR:-/tmp/tonemill-bench}) a 1920x1080
# 10-bit HEVC film in Matroska: FFmpeg's testsrc2 in PQ BT.2020 with moving
# noise, x265, an HDR10+ SEI on every frame (tonemill inject, 12 records).
# Never commit it. Then times each three times, alternating:
#   ffmpeg -i FILM -vf zscale=t=linear:npl=400,format=gbrpf32le,tonemap=tonemap=hable:desat=0,
#          zscale=p=bt709:t=bt709:m=bt709:r=tv,format=yuv420p -c:v libx264 -preset medium -crf 18 OUT.mkv
#   tonemill render FILM --panel 400 -o OUT.mkv          (libx264, medium, CRF 18)
# and prints the best of each, their ratio, and the tool's own account of
# where its time went.
set -euo pipefail
. "$(dirname "$0")/bench_common.sh"
tonemill=${1:-$here/../build/tools/tonemill}
frames=${2:-120}
film=$dir/film-1080p-${frames}.mkv

if [ ! -s "$film" ]; then
  echo "making $film (once)"
  ffmpeg $q -f lavfi -i "testsrc2=size=1920x1080:rate=24" -frames:v "$frames" \
    -vf "noise=alls=8:allf=t,zscale=tin=bt709:min=bt709:pin=bt709:t=smpte2084:m=bt2020nc:p=bt2020:r=tv:npl=1000,format=yuv420p10le" \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc \
    -c:v libx265 -preset ultrafast -crf 20 -x265-params log-level=error:keyint=48:bframes=3 "$dir/render.hevc"
  "$tonemill" synth "$dir/render.json" --frames "$frames" --records 12 --curves mixed >/dev/null
  "$tonemill" inject "$dir/render.hevc" -m "$dir/render.json" -o "$dir/render-hdr10plus.hevc" >/dev/null
  mkvmerge -q -o "$film" --default-duration 0:24fps "$dir/render-hdr10plus.hevc"
fi

ffmpeg_render() {
  ffmpeg $q -i "$film" -vf "zscale=t=linear:npl=400,format=gbrpf32le,tonemap=tonemap=hable:desat=0,zscale=p=bt709:t=bt709:m=bt709:r=tv,format=yuv420p" \
    -c:v libx264 -preset medium -crf 18 "$dir/ffmpeg-out.mkv"
}
tonemill_render() { "$tonemill" render "$film" --panel 400 -o "$dir/tonemill-out.mkv" --no-progress; }

best_ffmpeg=1e9
best_tonemill=1e9
for _ in 1 2 3; do
  best_ffmpeg=$(smaller "$(seconds ffmpeg_render)" "$best_ffmpeg")
  best_tonemill=$(smaller "$(seconds tonemill_render)" "$best_tonemill")
done
printf 'film: %s, %s frames 1920x1080 10-bit HEVC; %s cores\n' "$film" "$frames" "$(nproc)"
printf 'ffmpeg zscale+tonemap+libx264: %.2f s (%.1f fps)\n' "$best_ffmpeg" "$(echo "$frames / $best_ffmpeg" | bc -l)"
printf 'tonemill render:               %.2f s (%.1f fps)\n' "$best_tonemill" "$(echo "$frames / $best_tonemill" | bc -l)"
printf 'ratio tonemill / ffmpeg: %.3f\n' "$(echo "$best_tonemill / $best_ffmpeg" | bc -l)"
"$tonemill" render "$film" --panel 400 -o "$dir/tonemill-out.mkv" --no-progress | grep -E '^  (time|wrote)'
ffprobe -v error -select_streams v -show_entries stream=pix_fmt -of csv=p=0 "$film"
