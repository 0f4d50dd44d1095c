#!/bin/sh
# Remakes docs/render-still.png, the README's still from a rendered film: the
# test film tests/data/render/render-clip.mkv rendered for a 400-nit panel,
# table on the left, clip on the right, and its frame 6 taken out by ffmpeg.
#   docs/make_render_still.sh [path/to/tonemill]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tonemill=${1:-$here/../build/tools/tonemill}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tonemill" render "$here/../tests/data/render/render-clip.mkv" --panel 400 --split clip \
  -o "$work/film.mkv" --no-progress >/dev/null
ffmpeg -hide_banner -loglevel error -y -i "$work/film.mkv" -vf "select=eq(n\,6),scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int" -frames:v 1 \
  -pix_fmt rgb24 "$here/render-still.png"
