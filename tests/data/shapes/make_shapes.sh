#!/usr/bin/env bash
# Remakes the films of this folder from the real pictures (tests/data/hdri):
#   tests/data/shapes/make_shapes.sh [TONEMILL]
# TONEMILL is the tool that measures and injects (default build/tools/tonemill).
# Each film is a few frames of tests/films/make_film.py's programme, encoded
# at a high CRF (the shape matters here, not the picture's quality), measured
# by `tonemill analyze`, its measured.json injected by `tonemill inject`, and
# muxed by mkvmerge or FFmpeg. libx265 and libaom are not bit-exact across
# versions: a remake gives films of the same shapes, not the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
tool=$(realpath "${1:-$root/build/tools/tonemill}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SVT_LOG=1  # SVT-AV1 prints its settings otherwise

# film NAME SIZE FRAMES FPS START PIXFMT RANGE ENCODER...: NAME.{hevc,ivf} in $work, with HDR10+
film() {
  local name=$1 size=$2 frames=$3 fps=$4 start=$5 pixfmt=$6 range=$7
  shift 7
  local stream="$work/$name.raw.${STREAM_EXT:-hevc}"
  /usr/bin/python3 "$root/tests/films/make_film.py" --size "$size" --frames "$frames" --fps "$fps" \
    --start "$start" --quiet -o - |
    ffmpeg -v error -y -f rawvideo -pix_fmt rgb48le -s "$size" -r "$fps" -i - \
      -vf "zscale=pin=2020:tin=smpte2084:min=gbr:rin=full:p=2020:t=smpte2084:m=2020_ncl:r=$range,format=$pixfmt" \
      -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range "$([ "$range" = full ] && echo pc || echo tv)" \
      "$@" "$stream"
  "$tool" analyze "$stream" --out "$work/$name.analysis" --no-progress >/dev/null
  "$tool" inject "$stream" -m "$work/$name.analysis/measured.json" -o "$work/$name.${STREAM_EXT:-hevc}" >/dev/null
}
x265() { echo -c:v libx265 -preset ultrafast -x265-params "log-level=error:crf=$1:keyint=5:min-keyint=5:bframes=3:b-adapt=0"; }

# Scope (1920x800), two frames across the cut at 3.5 s, in Matroska.
film scope 1920x800 2 24000/1001 83 yuv420p10le tv $(x265 45)
mkvmerge -q -o "$here/hevc-scope-1920x800.mkv" --default-duration 0:24000/1001fps "$work/scope.hevc"

# 4:2:2 12-bit HEVC, full range, 50 fps, MPEG-TS (timed by mkvmerge first:
# FFmpeg gives a bare HEVC stream's B-frames no times of their own).
film s422 384x216 3 50 400 yuv422p12le full $(x265 40)
mkvmerge -q -o "$work/s422.mkv" --timestamp-scale 10000 --default-duration 0:50fps "$work/s422.hevc"
ffmpeg -v error -y -i "$work/s422.mkv" -c copy "$here/hevc-422-12bit.ts"

# AV1 4:4:4, odd width and height, IVF.
STREAM_EXT=ivf film odd444 321x181 2 25 180 yuv444p10le tv -c:v libaom-av1 -usage realtime -cpu-used 8 -crf 50
cp "$work/odd444.ivf" "$here/av1-444-321x181.ivf"

# AV1 with an edit list that drops its first 2 frames (cut on no key frame).
STREAM_EXT=ivf film trim 320x180 6 25 90 yuv420p10le tv -c:v libsvtav1 -preset 12 -g 5 -crf 55 -svtav1-params lp=1
ffmpeg -v error -y -i "$work/trim.ivf" -c copy "$work/trim.mp4"
ffmpeg -v error -y -ss 0.08 -i "$work/trim.mp4" -c copy "$here/av1-trimmed.mp4"

# AV1 at a variable rate: frames of 1/24 s, then 1/48 s, in Matroska.
STREAM_EXT=ivf film vfr 320x180 6 24 300 yuv420p10le tv -c:v libsvtav1 -preset 12 -g 5 -crf 55 -svtav1-params lp=1
printf '# timestamp format v2\n0\n41.667\n83.333\n104.167\n125\n145.833\n' >"$work/vfr.txt"
mkvmerge -q -o "$here/av1-vfr.mkv" --timestamps "0:$work/vfr.txt" "$work/vfr.ivf"
