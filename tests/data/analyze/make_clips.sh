#!/usr/bin/env bash
# Remakes the clips of this folder (see README.md): lossless 10-bit HEVC and
# AV1 of flat bands at chosen codes, whose per-frame measurement is known
# exactly, and a 4:2:0 picture with sharp colour edges with FFmpeg's own
# rendering of it. Needs python3 and the ffmpeg program with libx265,
# libaom-av1 and zscale. Deterministic: the same codes every time (encoders
# of other versions may write other bytes for the same pictures).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -loglevel error -y)

# The band layout (bands.txt) and the raw pictures.
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
W, H, FRAMES_PER_SCENE = 256, 64, 4
N = W * H
# Pixels per band, darkest first, so that percentile 1, 25, 50, 75, 90, 95,
# 99.98 (maxRGB) and 99.99 (Y) each fall well inside one band:
# 1 % = 163.8 pixels, 25 % = 4096, 50 % = 8192, 75 % = 12288, 90 % = 14745.6,
# 95 % = 15564.8, 99.98 % = 16380.7 (ranks 16380-16381 in band 7),
# 99.99 % = 16382.4 (ranks 16382-16383, band 8).
COUNTS = [400, 5600, 4000, 4000, 1400, 900, 82, 2]
assert sum(COUNTS) == N
KR, KB = 0.2627, 0.0593
KG = 1 - KR - KB

def ycbcr(r, g, b):
    y = KR * r + KG * g + KB * b
    return (round(64 + 876 * y), round(512 + 896 * (b - y) / (2 * (1 - KB))),
            round(512 + 896 * (r - y) / (2 * (1 - KR))))

def pq_nits(e):
    m1, m2 = 2610 / 16384, 2523 / 4096 * 128
    c1, c2, c3 = 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    p = e ** (1 / m2)
    return 10000 * (max(p - c1, 0) / (c2 - c3 * p)) ** (1 / m1)

# Scenes of grey levels (10-bit Y' codes, limited range), darkest first.
GREY_SCENES = [
    [120, 250, 400, 520, 600, 680, 760, 900],
    [70, 180, 300, 470, 560, 640, 720, 840],
    [200, 330, 450, 580, 650, 700, 800, 940],
]
# Scenes of colours as R'G'B' PQ signals (maxRGB rising band by band; the
# last band also the brightest in Y).
COLOUR_SCENES = [
    [(0.10, 0.12, 0.30), (0.35, 0.20, 0.15), (0.20, 0.42, 0.25), (0.50, 0.30, 0.48),
     (0.30, 0.58, 0.56), (0.64, 0.60, 0.20), (0.72, 0.45, 0.30), (0.80, 0.78, 0.76)],
    [(0.30, 0.08, 0.06), (0.15, 0.32, 0.40), (0.45, 0.44, 0.10), (0.20, 0.25, 0.52),
     (0.56, 0.35, 0.50), (0.40, 0.66, 0.45), (0.70, 0.70, 0.68), (0.75, 0.86, 0.80)],
]

def check(rgbs):
    levels = [max(c) for c in rgbs]
    assert levels == sorted(levels) and len(set(levels)) == len(levels)
    for c in rgbs:
        y = KR * pq_nits(c[0]) + KG * pq_nits(c[1]) + KB * pq_nits(c[2])
        assert abs(y - 100) > 5, c  # no band near the 100 cd/m2 line

def write_clip(name, scenes, chroma444):
    frames = []
    layout = []
    for s, bands in enumerate(scenes):
        codes = [(y, 512, 512) for y in bands] if not chroma444 else [ycbcr(*c) for c in bands]
        if chroma444:
            check(bands)
        for f in range(FRAMES_PER_SCENE):
            index = s * FRAMES_PER_SCENE + f
            for n, c in zip(COUNTS, codes):
                layout.append(f"{name} {index} {n} {c[0]} {c[1]} {c[2]}")
            # The bands in raster order, turned by a few pixels a frame, so
            # that no two frames are the same picture.
            pixels = [c for n, c in zip(COUNTS, codes) for _ in range(n)]
            shift = 37 * f
            pixels = pixels[shift:] + pixels[:shift]
            frames.append(pixels)
    with open(f"{work}/{name}.yuv", "wb") as out:
        for pixels in frames:
            out.write(struct.pack(f"<{N}H", *[p[0] for p in pixels]))
            if chroma444:
                out.write(struct.pack(f"<{N}H", *[p[1] for p in pixels]))
                out.write(struct.pack(f"<{N}H", *[p[2] for p in pixels]))
            else:  # greys: neutral chroma
                out.write(struct.pack(f"<{N // 2}H", *([512] * (N // 4) * 2)))
    return layout

layout = write_clip("grey", GREY_SCENES, False) + write_clip("colour", COLOUR_SCENES, True)
with open("bands.txt", "w") as out:
    out.write("# clip frame pixels y cb cr: the bands of each frame as 10-bit limited-range Y'CbCr codes\n")
    out.write("# (grey: 4:2:0; colour: 4:4:4). 256x64 pictures, 4 frames a scene. Written by make_clips.sh.\n")
    out.write("\n".join(layout) + "\n")

# A 4:2:0 picture with sharp colour edges: saturated squares and stripes on
# grey, edges on odd and even columns and rows, in 10-bit 4:4:4 first.
EW, EH = 256, 64
rows = []
colours = [(0.62, 0.30, 0.25), (0.25, 0.58, 0.30), (0.30, 0.28, 0.66), (0.60, 0.58, 0.22), (0.45, 0.45, 0.45)]
for y in range(EH):
    row = []
    for x in range(EW):
        band = (x // 13 + y // 11) % len(colours)
        if 20 <= y < 44 and (x // 5) % 2 == 1:
            band = (band + 2) % len(colours)
        row.append(ycbcr(*colours[band]))
    rows.append(row)
with open(f"{work}/edges.yuv", "wb") as out:
    for p in range(3):
        out.write(struct.pack(f"<{EW * EH}H", *[rows[y][x][p] for y in range(EH) for x in range(EW)]))
PY

hevc_tags=colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:range=limited
tags=(-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range tv)
raw() { echo -f rawvideo -pix_fmt "$1" -s 256x64 -r 24 -i "$work/$2.yuv"; }

# Greys, 4:2:0: HEVC (key frame every 4 frames, B-frames) as Annex-B, MKV, MP4, TS; AV1 as IVF.
"${ff[@]}" $(raw yuv420p10le grey) -c:v libx265 -preset medium -pix_fmt yuv420p10le "${tags[@]}" \
  -x265-params "lossless=1:keyint=4:min-keyint=4:scenecut=0:bframes=2:frame-threads=1:pools=none:log-level=error:$hevc_tags" \
  grey-bands-hevc.mkv
"${ff[@]}" -i grey-bands-hevc.mkv -c copy -bsf:v hevc_mp4toannexb -f hevc grey-bands.hevc
"${ff[@]}" -i grey-bands-hevc.mkv -c copy -movflags +faststart grey-bands-hevc.mp4
"${ff[@]}" -i grey-bands-hevc.mkv -c copy grey-bands-hevc.ts
"${ff[@]}" $(raw yuv420p10le grey) -c:v libaom-av1 -aom-params lossless=1 -cpu-used 6 -g 4 -keyint_min 4 \
  -threads 1 -row-mt 0 -pix_fmt yuv420p10le "${tags[@]}" grey-bands-av1.ivf
# The same greys tagged HLG: to be refused by the measurement.
"${ff[@]}" -i grey-bands-hevc.mkv -frames:v 2 -c copy -bsf:v hevc_metadata=transfer_characteristics=18 hlg-tagged.mkv

# Colours, 4:4:4: AV1 as IVF, OBU, MKV, MP4; HEVC as MKV.
"${ff[@]}" $(raw yuv444p10le colour) -c:v libaom-av1 -aom-params lossless=1 -cpu-used 6 -g 4 -keyint_min 4 \
  -threads 1 -row-mt 0 -pix_fmt yuv444p10le "${tags[@]}" colour-bands-av1.ivf
"${ff[@]}" -i colour-bands-av1.ivf -c copy -f obu colour-bands.obu
"${ff[@]}" -i colour-bands-av1.ivf -c copy colour-bands-av1.mkv
"${ff[@]}" -i colour-bands-av1.ivf -c copy -movflags +faststart colour-bands-av1.mp4
"${ff[@]}" $(raw yuv444p10le colour) -c:v libx265 -preset medium -pix_fmt yuv444p10le "${tags[@]}" \
  -x265-params "lossless=1:keyint=4:min-keyint=4:scenecut=0:bframes=2:frame-threads=1:pools=none:log-level=error:$hevc_tags" \
  colour-bands-hevc.mkv

# Sharp colour edges in 4:2:0, chroma subsampled by zscale (chroma location
# left, the default), lossless HEVC; another with top-left chroma, tagged so.
# Then FFmpeg's rendering of each the way the preview's "clip" rendering
# draws it on a 1000-nit panel: PQ to linear light with 1.0 = 1000 cd/m2,
# clipped (nothing in the picture is above 1000), BT.709 primaries, sRGB
# transfer, 8 bits; chroma upsampled by zscale as the stream says.
for loc in left topleft; do
  loc_code=$([ "$loc" = left ] && echo 0 || echo 2)
  "${ff[@]}" -f rawvideo -pix_fmt yuv444p10le -s 256x64 -r 24 -i "$work/edges.yuv" \
    -vf "zscale=c=$loc:f=bilinear,format=yuv420p10le" -c:v libx265 -preset medium "${tags[@]}" \
    -chroma_sample_location "$loc" \
    -x265-params "lossless=1:frame-threads=1:pools=none:log-level=error:chromaloc=$loc_code:$hevc_tags" \
    "edges-420-$loc.mkv"
  "${ff[@]}" -i "edges-420-$loc.mkv" -vf \
    "zscale=t=linear:npl=1000:f=bilinear,format=gbrpf32le,tonemap=clip:desat=0,zscale=p=bt709:t=iec61966-2-1:m=gbr:r=full:d=none,format=rgb24" \
    -frames:v 1 "edges-420-$loc-clip1000.png"
done
ls -l
