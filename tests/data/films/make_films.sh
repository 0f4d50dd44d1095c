#!/bin/sh
# Remakes the films of real pictures in this folder from tests/films/make_film.py.
#   tests/data/films/make_films.sh [path/to/tonemill]
# Needs Debian's /usr/bin/python3 with NumPy, ffmpeg (with libx265, libsvtav1
# and zscale, as Debian 12's has) and mkvmerge (mkvtoolnix). The HDR10+ is the
# tool's own: `tonemill analyze` generates it from the pictures and `tonemill
# inject` puts it into the streams. Encoders differ between versions, so a
# remake gives other bytes but the same story (real.truth.json is exact).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tonemill=${1:-$here/../../../build/tools/tonemill}
make_film=$here/../../films/make_film.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
q="-hide_banner -loglevel error -y"
size=320x180
rate=24000/1001
frames=396  # the whole programme at this rate: 16.5 s

# The graded frames, once: R'G'B' PQ 16-bit, BT.2020, 1000 cd/m2 mastering peak.
/usr/bin/python3 "$make_film" --size $size --frames $frames --fps $rate --peak 1000 --truth real.truth.json \
  --quiet -o "$work/real.rgb48"
frames_in="-f rawvideo -pix_fmt rgb48le -s $size -r $rate -i $work/real.rgb48"
yuv="-vf zscale=min=gbr:m=2020_ncl:rin=full:r=tv,format=yuv420p10le \
-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range tv"

# HEVC Main 10, 4:2:0 limited range; HDR10 static metadata: a BT.2020 mastering
# display of 1000 cd/m2 peak and 0.0001 black, MaxCLL and MaxFALL from a first
# pass measured by analyze (its analysis.csv in 0.1 cd/m2).
hevc() {  # MAXCLL,MAXFALL OUT
  # shellcheck disable=SC2086
  ffmpeg $q $frames_in $yuv -c:v libx265 -preset slow -crf 28 -x265-params \
"log-level=error:info=0:keyint=96:bframes=3:hdr10=1:repeat-headers=1:\
master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(10000000,1):max-cll=$1" "$2"
}
hevc 0,0 "$work/pass1.hevc"
"$tonemill" analyze "$work/pass1.hevc" --out "$work/pass1" >/dev/null
light=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  { m = $col["maxscl_r"]; if ($col["maxscl_g"] > m) m = $col["maxscl_g"]; if ($col["maxscl_b"] > m) m = $col["maxscl_b"]
    if (m > cll) cll = m; if ($col["average_maxrgb"] > fall) fall = $col["average_maxrgb"] }
  END { printf "%d,%d", (cll + 9) / 10, (fall + 9) / 10 }' "$work/pass1/analysis.csv")
hevc "$light" "$work/real.hevc"

# The tool's own HDR10+: generated from the film's pictures, one entry per scene.
"$tonemill" analyze "$work/real.hevc" --out "$work/analysis" >/dev/null
"$tonemill" inject "$work/real.hevc" -m "$work/analysis/measured.json" -o "$work/real-hdr10plus.hevc" >/dev/null
# FFmpeg 5.1 cannot mux a raw HEVC stream with B-frames; mkvmerge can.
mkvmerge -q -o real-hevc-hdr10plus.mkv --default-duration 0:${rate}fps "$work/real-hdr10plus.hevc"
mkvmerge -q -o real-hevc-hdr10.mkv --default-duration 0:${rate}fps "$work/real.hevc"

# AV1 (SVT-AV1), 10-bit 4:2:0, with the same HDR10+ (analyze reads the same
# pictures through another codec, so the HEVC film's metadata is injected).
# shellcheck disable=SC2086
ffmpeg $q $frames_in $yuv -c:v libsvtav1 -svtav1-params svt-log-level=1 -preset 8 -crf 40 -g 96 \
  "$work/real.ivf" 2>/dev/null
"$tonemill" inject "$work/real.ivf" -m "$work/analysis/measured.json" -o real-av1-hdr10plus.ivf >/dev/null

ls -l real-*.mkv real-*.ivf real.truth.json | awk '{ print $5, $9 }'
