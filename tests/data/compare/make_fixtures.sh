#!/bin/sh
# Remakes the inputs of the compare tests in this folder.
#   tests/data/compare/make_fixtures.sh [path/to/tonemill]
# Needs ffmpeg, mkvmerge (mkvtoolnix) and python3. The pictures are those of
# ../containers (no-hdr10plus.mkv, av1-aom.ivf); the metadata is written by
# `tonemill synth`, one record per frame, all different, and put into the
# streams by `tonemill inject`.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tonemill=${1:-$here/../../../build/tools/tonemill}
clips=$here/../containers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
q="-hide_banner -loglevel error -y"

# The streams without HDR10+: HEVC with B-frames (12 frames) as Annex-B, and
# AV1 (10 frames) with its metadata OBUs taken out.
ffmpeg $q -i "$clips/no-hdr10plus.mkv" -c:v copy -bsf:v hevc_mp4toannexb -f hevc "$work/hevc.hevc"
ffmpeg $q -i "$clips/av1-aom.ivf" -c copy -bsf:v filter_units=remove_types=5 "$work/av1.ivf"
ffmpeg $q -i "$work/av1.ivf" -c copy -f obu "$work/av1.obu"

# Per-frame metadata that differs in every frame, and its versions:
#   late2     two other records first, then the original's: B's frame i+2 carries A's frame i
#   edited    frame 5's AverageRGB raised by 7
#   tail      the last 3 entries left out: the video's last 3 frames carry no payload
#   short     the first 10 entries (HEVC) or 8 (AV1): fewer frames
variants() {  # NAME FRAMES SEED
  "$tonemill" synth "$1.json" --frames "$2" --records "$2" --curves mixed --seed "$3" >/dev/null
  "$tonemill" synth "$work/other.json" --frames 2 --records 2 --curves mixed --seed $(($3 + 1)) >/dev/null
  python3 - "$1" "$work/other.json" "$work" <<'PY'
import json, sys
name, other, work = sys.argv[1:4]
doc = json.load(open(name + ".json"))
scenes = doc["SceneInfo"]
def write(suffix, entries):
    out = dict(doc, SceneInfo=entries)
    out.pop("SceneInfoSummary", None)
    json.dump(out, open("%s/%s-%s.json" % (work, name, suffix), "w"), indent=1)
write("late2", json.load(open(other))["SceneInfo"] + scenes[:-2])
edited = json.loads(json.dumps(scenes))
edited[5]["LuminanceParameters"]["AverageRGB"] += 7
write("edited", edited)
write("tail", scenes[:-3])
write("short", scenes[:len(scenes) - 2])
PY
}

variants hevc 12 20
variants av1 10 30
mv "$work/hevc-short.json" "$work/av1-short.json" .

inject() {  # VIDEO METADATA OUT
  "$tonemill" inject "$1" -m "$2" -o "$3" >/dev/null
}
inject "$work/hevc.hevc" hevc.json hevc.hevc
for v in late2 edited tail; do inject "$work/hevc.hevc" "$work/hevc-$v.json" "hevc-$v.hevc"; done
# The same stream remuxed: FFmpeg cannot mux raw HEVC with B-frames, mkvmerge can.
mkvmerge -q -o hevc.mkv --default-duration 0:24fps hevc.hevc
ffmpeg $q -i hevc.mkv -c copy hevc.mp4

inject "$work/av1.ivf" av1.json av1.ivf
inject "$work/av1.obu" av1.json av1.obu
for v in late2 edited tail; do inject "$work/av1.ivf" "$work/av1-$v.json" "av1-$v.ivf"; done
ffmpeg $q -i av1.ivf -c copy av1.mkv
