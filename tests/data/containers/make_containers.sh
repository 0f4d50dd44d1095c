#!/bin/sh
# Remakes the container and AV1 test files of this folder.
#   tests/data/containers/make_containers.sh [path/to/tonemill]
# Needs ffmpeg (with libx265, libaom-av1, libsvtav1, librav1e and zscale, as
# Debian 12's has) and mkvmerge (mkvtoolnix). The HDR10+ metadata is put into
# the streams by `tonemill inject`; encoders differ between versions, so a
# remake gives other bytes but the same frames and metadata.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tonemill=${1:-$here/../../../build/tools/tonemill}
real=$here/../hdr10plus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
q="-hide_banner -loglevel error -y"

# Synthetic pictures: a moving test pattern converted to PQ BT.2020, 10 bits, 320x180.
picture() {  # FRAMES
  echo "-f lavfi -i testsrc2=size=320x180:rate=24 -frames:v $1 \
-vf zscale=tin=bt709:min=bt709:pin=bt709:t=smpte2084:m=bt2020nc:p=bt2020:r=tv:npl=203,format=yuv420p10le \
-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc"
}

# --- HEVC: synthetic pictures, 12 frames with B-frames, 3 scenes of metadata.
"$tonemill" synth synthetic-12.json --frames 12 --records 3 --curves mixed --seed 7 >/dev/null
# shellcheck disable=SC2046
ffmpeg $q $(picture 12) -c:v libx265 -preset fast -crf 26 \
  -x265-params log-level=error:keyint=12:bframes=3:b-adapt=0:info=0 "$work/synthetic.hevc"
"$tonemill" inject "$work/synthetic.hevc" -m synthetic-12.json -o "$work/synthetic-hdr10plus.hevc" >/dev/null
# FFmpeg 5.1 cannot mux a raw HEVC stream with B-frames; mkvmerge can.
mkvmerge -q -o hevc-synthetic.mkv --default-duration 0:24fps "$work/synthetic-hdr10plus.hevc"
ffmpeg $q -i hevc-synthetic.mkv -c copy -movflags +faststart hevc-synthetic.mp4
ffmpeg $q -i hevc-synthetic.mkv -c copy hevc-synthetic.ts

# --- HEVC: the real sample dhdr10-opt.hevc (30 frames, an SEI only where the metadata changes).
mkvmerge -q -o dhdr10-opt.mkv --default-duration 0:24fps "$real/dhdr10-opt.hevc"
ffmpeg $q -i dhdr10-opt.mkv -c copy dhdr10-opt.mp4
ffmpeg $q -i dhdr10-opt.mkv -c copy dhdr10-opt.ts

# --- AV1: three encoders, 10 frames, metadata in 3 scenes, one metadata OBU per shown frame.
"$tonemill" synth synthetic-10.json --frames 10 --records 3 --curves mixed --seed 11 >/dev/null
# shellcheck disable=SC2046
ffmpeg $q $(picture 10) -c:v libaom-av1 -cpu-used 8 -crf 38 -g 10 -lag-in-frames 10 "$work/aom.ivf"
# shellcheck disable=SC2046
ffmpeg $q $(picture 10) -c:v libsvtav1 -preset 12 -crf 42 -g 10 "$work/svt.ivf"
# shellcheck disable=SC2046
ffmpeg $q $(picture 10) -c:v librav1e -speed 10 -qp 110 -g 10 "$work/rav1e.ivf"
for encoder in aom svt rav1e; do
  "$tonemill" inject "$work/$encoder.ivf" -m synthetic-10.json -o "av1-$encoder.ivf" >/dev/null
done
ffmpeg $q -i av1-aom.ivf -c copy av1-aom.mkv
ffmpeg $q -i av1-aom.ivf -c copy av1-aom.mp4
ffmpeg $q -i av1-svt.ivf -c copy av1-svt.mkv
ffmpeg $q -i av1-rav1e.ivf -c copy -f obu av1-rav1e.obu
mkvmerge -q -o av1-rav1e.mkv av1-rav1e.ivf

# --- HEVC at a variable frame rate: 24 frames, a key frame every 6 (B-frames
# between), timed by mkvmerge from a timestamps file: 6 frames each at 24,
# 60, 12 and 30 fps. Frames are numbered by rank, not by time x rate.
"$tonemill" synth synthetic-24.json --frames 24 --records 4 --curves mixed --seed 5 >/dev/null
# shellcheck disable=SC2046
ffmpeg $q $(picture 24) -c:v libx265 -preset fast -crf 30 \
  -x265-params log-level=error:keyint=6:min-keyint=6:scenecut=0:bframes=2:b-adapt=0:info=0 "$work/vfr.hevc"
"$tonemill" inject "$work/vfr.hevc" -m synthetic-24.json -o "$work/vfr-hdr10plus.hevc" >/dev/null
mkvmerge -q -o hevc-vfr.mkv --timestamps 0:hevc-vfr-timestamps.txt "$work/vfr-hdr10plus.hevc"

# --- HEVC trimmed at its start by an MP4 edit list: the stream copy keeps the
# whole GOP (the decoder needs frames 0-2 to decode 3), the edit list starts
# the film at frame 3: 9 frames shown of the 12 stored.
ffmpeg $q -ss 0.125 -i hevc-synthetic.mp4 -c copy hevc-trimmed.mp4
# The same in AV1 (SVT-AV1, a key frame every 4), whose frames libdav1d
# returns though their packets are marked discarded: the seek after the
# first frames lands on key frame 4, the film's frame 1.
# shellcheck disable=SC2046
ffmpeg $q $(picture 12) -c:v libsvtav1 -preset 12 -crf 42 -g 4 "$work/svt-keys.ivf"
"$tonemill" inject "$work/svt-keys.ivf" -m synthetic-12.json -o "$work/svt-keys-hdr10plus.ivf" >/dev/null
ffmpeg $q -i "$work/svt-keys-hdr10plus.ivf" -c copy av1-untrimmed.mp4
ffmpeg $q -ss 0.125 -i av1-untrimmed.mp4 -c copy av1-trimmed.mp4

# --- Damaged and unusable inputs for the error tests.
# Colour tags no enum of FFmpeg's has (AV1 codes each in 8 bits): 2 grey frames.
ffmpeg $q -f lavfi -i color=c=gray:s=64x64:r=24 -frames:v 2 -pix_fmt yuv420p10le -c:v libaom-av1 -cpu-used 8 \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$work/grey.ivf"
ffmpeg $q -i "$work/grey.ivf" -c copy \
  -bsf:v av1_metadata=color_primaries=150:transfer_characteristics=99:matrix_coefficients=200 colour-codes-unknown.ivf
# Cut inside the frames: the first three quarters of the file are kept.
cut_half() { head -c $(($(wc -c < "$1") * 3 / 4)) "$1" > "$2"; }
cut_half hevc-synthetic.mkv cut-hevc.mkv
cut_half hevc-synthetic.mp4 cut-hevc.mp4
cut_half av1-aom.ivf cut-av1.ivf
cut_half av1-rav1e.obu cut-av1.obu
ffmpeg $q -i hevc-synthetic.mp4 -c copy -encryption_scheme cenc-aes-ctr \
  -encryption_key 00112233445566778899aabbccddeeff -encryption_kid 0123456789abcdef0123456789abcdef encrypted.mp4
# shellcheck disable=SC2046
ffmpeg $q $(picture 2) -c:v libx264 -preset ultrafast -crf 40 h264.mkv
ffmpeg $q -f lavfi -i sine=duration=0.1 -c:a flac audio-only.mkv
mkvmerge -q -o no-hdr10plus.mkv --default-duration 0:24fps "$work/synthetic.hevc"

# --- The frames FFmpeg counts by decoding (ffprobe -count_frames): the tests
# hold the tool's counts, made without decoding, against them.
for video in hevc-synthetic.mkv hevc-synthetic.mp4 hevc-synthetic.ts hevc-trimmed.mp4 dhdr10-opt.mkv dhdr10-opt.mp4 \
  dhdr10-opt.ts av1-aom.ivf av1-aom.mkv av1-aom.mp4 av1-svt.ivf av1-svt.mkv av1-rav1e.ivf av1-rav1e.mkv \
  av1-rav1e.obu no-hdr10plus.mkv hevc-vfr.mkv av1-untrimmed.mp4; do
  echo "$video $(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$video" | grep -v '^$' | head -n 1)"
done > frame-counts.txt
# ffprobe decodes AV1 with libdav1d, which keeps the frames an edit list
# discards (12): FFmpeg's libaom decoder drops them, as players do.
echo "av1-trimmed.mp4 $(ffmpeg -v error -c:v libaom-av1 -i av1-trimmed.mp4 -map 0:v:0 -f framecrc - | grep -vc '^#')" \
  >> frame-counts.txt

# --- Independent checks with FFmpeg's own parsers: every HEVC frame's HDR10+
# side data (ffprobe, presentation order) against the JSON it was made from,
# and one T.35 metadata OBU per shown AV1 frame (trace_headers; the IVF
# demuxer's extradata holds one more copy).
python3 - <<'PY'
import json, subprocess, sys
def side_data(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_frames", path],
                         capture_output=True, text=True, check=True).stdout
    return [int(line.split("=")[1].split("/")[0]) for line in out.splitlines() if line.startswith("average_maxrgb=")]
def average_rgb(path):
    return [s["LuminanceParameters"]["AverageRGB"] for s in json.load(open(path))["SceneInfo"]]
bad = 0
for video, meta in [("hevc-synthetic.mkv", "synthetic-12.json"), ("hevc-synthetic.mp4", "synthetic-12.json"),
                    ("hevc-synthetic.ts", "synthetic-12.json"), ("dhdr10-opt.mkv", "../hdr10plus/metadata-dhdr10-opt.json"),
                    ("dhdr10-opt.mp4", "../hdr10plus/metadata-dhdr10-opt.json"), ("dhdr10-opt.ts", "../hdr10plus/metadata-dhdr10-opt.json")]:
    if side_data(video) != average_rgb(meta):
        print(f"{video}: ffprobe's HDR10+ side data differs from {meta}", file=sys.stderr); bad += 1
for video in ["av1-aom.ivf", "av1-svt.ivf", "av1-rav1e.ivf"]:
    log = subprocess.run(["ffmpeg", "-hide_banner", "-i", video, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    if log.count("itu_t_t35_country_code ") != 11:
        print(f"{video}: expected 10 HDR10+ metadata OBUs (and the extradata copy)", file=sys.stderr); bad += 1
sys.exit(bad)
PY
