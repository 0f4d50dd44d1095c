#!/bin/sh
# Remakes the HDR10, untagged and SDR test films: the first three frames of
# ../render/render-clip.mkv (no HDR10+ in them), with its grey patches.
#   tests/data/hdr10/make_films.sh
# Needs ffmpeg and ffprobe (with libx265, as Debian 12's have). Encoders
# differ between versions: a remake gives other bytes, the same pictures, tags
# and static metadata.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source=$here/../render/render-clip.mkv
cd "$here"
q="-hide_banner -loglevel error -y"
pictures="-frames:v 3 -an -sn -output_ts_offset 0"
pq="-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range tv"
# BT.2020 primaries and D65 in the 0.00002 units of ST 2086; luminance in 0.0001 cd/m2.
primaries="G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)"
x265="-c:v libx265 -preset medium -crf 8"

# HDR10 as it is mastered: a 4000 cd/m2 mastering display, MaxCLL 1500, MaxFALL 400.
ffmpeg $q -i "$source" $pictures -pix_fmt yuv420p10le $x265 $pq \
  -x265-params "log-level=error:info=0:bframes=0:hdr10=1:master-display=${primaries}L(40000000,50):max-cll=1500,400" \
  hdr10-maxcll.mkv
# HDR10 with a mastering display (2000 cd/m2) and no content light levels, as an
# elementary stream: the static metadata is only in the SEIs.
ffmpeg $q -i "$source" $pictures -pix_fmt yuv420p10le $x265 $pq \
  -x265-params "log-level=error:info=0:bframes=0:hdr10=1:master-display=${primaries}L(20000000,50)" \
  hdr10-mastering.hevc
# The same pictures without any colour tag (the VUI says "unspecified"), at 10
# and at 8 bits: what a film looks like when nothing says it is PQ.
untag="-bsf:v hevc_metadata=colour_primaries=2:transfer_characteristics=2:matrix_coefficients=2"
ffmpeg $q -i "$source" $pictures -pix_fmt yuv420p10le $x265 -x265-params log-level=error:info=0:bframes=0 $untag \
  untagged-10bit.mkv
ffmpeg $q -i "$source" $pictures -pix_fmt yuv420p $x265 -x265-params log-level=error:info=0:bframes=0 $untag \
  untagged-8bit.mkv
# The same pictures tagged as SDR video (BT.709 primaries, transfer and
# matrix), in 8 bits: a film that must not be shown or measured as PQ.
sdr="-bsf:v hevc_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1"
ffmpeg $q -i "$source" $pictures -pix_fmt yuv420p $x265 -x265-params log-level=error:info=0:bframes=0 $sdr \
  sdr-bt709-8bit.mkv
for f in hdr10-maxcll.mkv hdr10-mastering.hevc untagged-10bit.mkv untagged-8bit.mkv sdr-bt709-8bit.mkv; do
  printf '%s: ' "$f"
  ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt,color_transfer -of csv=p=0 "$f"
done
