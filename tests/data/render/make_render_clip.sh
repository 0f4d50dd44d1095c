#!/bin/sh
# Remakes the test film of `tonemill render` and its reference frame.
#   tests/data/render/make_render_clip.sh [path/to/tonemill]
# Needs ffmpeg (with libx265, the aac encoder and zscale, as Debian 12's has).
# Encoders differ between versions: a remake gives other bytes, the same
# frames, patches, metadata and streams.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tonemill=${1:-$here/../../../build/tools/tonemill}
containers=$here/../containers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
q="-hide_banner -loglevel error -y"

# The pictures of the committed hevc-synthetic.mkv (PQ BT.2020, 10-bit,
# 320x180, 24 fps), with two flat grey patches written as 10-bit limited-range
# codes: Y' 509 (100 cd/m2) at x 16-63, y 16-63 and Y' 723 (1000 cd/m2) at
# x 80-127, y 16-63; Cb = Cr = 512.
patches="geq=lum='if(between(X\,16\,63)*between(Y\,16\,63)\,509\,if(between(X\,80\,127)*between(Y\,16\,63)\,723\,lum(X\,Y)))'"
grey="if(between(X\,8\,31)*between(Y\,8\,31)+between(X\,40\,63)*between(Y\,8\,31)\,512"
patches="$patches:cb='$grey\,cb(X\,Y))':cr='$grey\,cr(X\,Y))'"
x265="-c:v libx265 -preset medium -crf 8 -x265-params log-level=error:bframes=0:info=0"
tags="-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range tv"
# Frames 0-1 without HDR10+, frames 2-11 with records 2-11 of synthetic-12.json.
ffmpeg $q -i "$containers/hevc-synthetic.mkv" -vf "select=lt(n\,2),$patches" -pix_fmt yuv420p10le \
  $x265 $tags "$work/head.hevc"
ffmpeg $q -i "$containers/hevc-synthetic.mkv" -vf "select=gte(n\,2),$patches" -pix_fmt yuv420p10le \
  $x265 $tags "$work/tail.hevc"
python3 - "$containers/synthetic-12.json" "$work/tail.json" <<'PY'
import json, sys
metadata = json.load(open(sys.argv[1]))
metadata["SceneInfo"] = metadata["SceneInfo"][2:]
json.dump(metadata, open(sys.argv[2], "w"))
PY
"$tonemill" inject "$work/tail.hevc" -m "$work/tail.json" -o "$work/tail-hdr10plus.hevc" >/dev/null
cat "$work/head.hevc" "$work/tail-hdr10plus.hevc" > "$work/film.hevc"

# A 440 Hz tone as long as the film (AAC), two subtitles (SubRip), and the
# whole starting at 0.5 s.
printf '1\n00:00:00,000 --> 00:00:00,250\nfirst\n\n2\n00:00:00,250 --> 00:00:00,500\nsecond\n' > "$work/film.srt"
ffmpeg $q -framerate 24 -i "$work/film.hevc" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 \
  -i "$work/film.srt" -map 0:v -map 1:a -map 2:s -c:v copy -c:a aac -b:a 64k -c:s srt \
  -output_ts_offset 0.5 render-clip.mkv

# FFmpeg's own clip of frame 2 on a 400-nit panel: linear light with 1 = 400
# cd/m2, maxRGB clipped to 1 (tonemap=clip, no desaturation), BT.709
# primaries, the sRGB transfer, full-range 8-bit R'G'B'.
ffmpeg $q -i render-clip.mkv -vf "select=eq(n\,2),zscale=t=linear:npl=400,format=gbrpf32le,\
tonemap=tonemap=clip:desat=0,zscale=p=bt709:t=iec61966-2-1:m=bt709:r=full,format=rgb24" \
  -frames:v 1 reference-clip-frame2-p400.png
