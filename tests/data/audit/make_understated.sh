#!/bin/sh
# Remakes the films of this folder: the test films of ../containers with
# HDR10+ generated from their own pictures by `tonemill analyze`, MaxScl
# lowered on some frames, put back by `tonemill inject`.
#
#   tests/data/audit/make_understated.sh [path/to/tonemill]
#
# Needs the tool and, for the raw HEVC stream, the ffmpeg program.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../../../build/tools/tonemill}
containers=$here/../containers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Frames whose MaxScl is lowered to 60 % of their scene's 99.98th maxRGB
# percentile (slot 99): far more than a just-noticeable step below their
# brightest pixels.
understate() {  # JSON IN, JSON OUT, frames...
    python3 - "$@" <<'PY'
import json, sys
source, target, frames = sys.argv[1], sys.argv[2], [int(f) for f in sys.argv[3:]]
doc = json.load(open(source))
for f in frames:
    lum = doc["SceneInfo"][f]["LuminanceParameters"]
    low = lum["LuminanceDistributions"]["DistributionValues"][8] * 6 // 10
    lum["MaxScl"] = [low, low, low]
json.dump(doc, open(target, "w"), indent=2)
PY
}

# AV1 in IVF: frames 3, 4 and 7 of 10.
"$tool" analyze "$containers/av1-aom.ivf" --out "$work/av1" --no-progress > /dev/null
understate "$work/av1/measured.json" "$work/av1.json" 3 4 7
"$tool" inject "$containers/av1-aom.ivf" -m "$work/av1.json" -o "$here/understated-av1.ivf" > /dev/null

# HEVC, Annex-B: frames 0, 5 and 6 of 12.
ffmpeg -v error -y -i "$containers/hevc-synthetic.mkv" -c copy -bsf:v hevc_mp4toannexb "$work/film.hevc"
"$tool" analyze "$work/film.hevc" --out "$work/hevc" --no-progress > /dev/null
understate "$work/hevc/measured.json" "$work/hevc.json" 0 5 6
"$tool" inject "$work/film.hevc" -m "$work/hevc.json" -o "$here/understated-hevc.hevc" > /dev/null
