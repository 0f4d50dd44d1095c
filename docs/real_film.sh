# What the README's picture scripts share; sourced, not run, by a script
# whose first argument is the tool:
#   . "$(dirname "$0")/real_film.sh"
# sets tonemill (the built tool, or $1), out (this docs folder) and work (a
# temporary folder, removed at exit), and defines:
# real_film SIZE PEAK OUT [METADATA]: a film of the real pictures
# (tests/films/make_film.py) in Matroska, HEVC Main 10 (libx265 CRF 16), graded
# for a PEAK cd/m2 mastering display, with HDR10+: METADATA when given, else
# generated from the film's own pictures by `tonemill analyze` (its
# measured.json is left beside OUT as OUT.measured.json). Its 384 frames are
# the programme up to the black frames at its end, so that the report's
# timeline ends with the fade.
# shoot PAGE PNG WIDTH HEIGHT: a page photographed by headless Chromium
# (Debian's `chromium`, needed only here).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tonemill=$(realpath "${1:-$root/build/tools/tonemill}")
make_film=$root/tests/films/make_film.py
out=$root/docs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_film() {
  local size=$1 peak=$2 out=$3 metadata=${4:-}
  /usr/bin/python3 "$make_film" --size "$size" --frames 384 \
    --peak "$peak" --crf 16 --quiet -o "$work/picture.hevc"
  if [ -z "$metadata" ]; then
    "$tonemill" analyze "$work/picture.hevc" --out "$work/generated" --no-progress >/dev/null
    metadata=$out.measured.json
    mv "$work/generated/measured.json" "$metadata"
    rm -rf "$work/generated"
  fi
  "$tonemill" inject "$work/picture.hevc" -m "$metadata" -o "$work/picture-hdr10plus.hevc" >/dev/null
  # FFmpeg 5.1 cannot mux a raw HEVC stream with B-frames; mkvmerge can.
  mkvmerge -q -o "$out" --default-duration 0:24000/1001fps "$work/picture-hdr10plus.hevc"
  rm -f "$work/picture.hevc" "$work/picture-hdr10plus.hevc"
}

shoot() {
  chromium --headless --disable-gpu --no-sandbox --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --user-data-dir="$work/chromium" --hide-scrollbars \
    --window-size="$3,$4" --screenshot="$2" "file://$1" 2>/dev/null
}
