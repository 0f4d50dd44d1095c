#!/usr/bin/python3
"""Grades the real HDR photographs of tests/data/hdri into a PQ film.

    /usr/bin/python3 tests/films/make_film.py --size WxH --frames N [--fps 24000/1001]
        [--peak NITS] [--start K] [--truth TRUTH.json] -o OUT

The programme is a fixed edit on a time line in seconds (PROGRAMME below), so
every frame rate tells the same story: slow pans across each panorama, hard
cuts (one between two angles of the same place), a dissolve, a slow fade to
black held for half a second, and a shot where the sun enters the frame.
Frame k shows the programme at t = k / fps. The film begins at programme frame
--start and has --frames frames; past the programme's end it loops (frame k
shows programme frame k mod M, M = ceil(duration x fps)), so a loop point is
a hard cut from black to the first shot.

The grade, per picture, as a colourist would state it:
  1. Primaries: the photographs are linear light with BT.709 primaries; the
     BT.709 -> BT.2020 3x3 matrix is derived from the two sets of
     chromaticities and D65 (float64), negative results are set to 0.
  2. Exposure: display light L = 2^stops x scene value, in cd/m^2, with
     stops per picture (PICTURES) chosen so that diffuse white (a white wall,
     the floor of the studio, paper) lies near 203 cd/m^2 (BT.2408), and a
     trim per shot where its part of the panorama needs one (the city's
     shaded side, +2 stops).
  3. Highlight roll-off to the mastering peak P (--peak, 1000, 4000 or 10000
     cd/m^2), on m = max(R, G, B) with the knee k = P / 2:
         m' = m                                 for m <= k
         m' = k + (P - k) x / (1 + x),  x = (m - k) / (P - k)   for m > k
     and R, G, B scaled by m' / m (hue and saturation kept). The curve is
     continuous with slope 1 at the knee and approaches P: the sun keeps
     detail below P, nothing is clipped, and diffuse white is untouched.
  4. PQ (SMPTE ST 2084) coding of each channel, 1.0 = 10000 cd/m^2.

The camera: each shot is a window into the equirectangular panorama (centre
yaw and pitch in degrees, horizontal field in degrees, the vertical field
from the picture's aspect), moving linearly in time; the window's pixel
centres sample the graded panorama bilinearly at subpixel positions (the
coded PQ values, as a scaler in a video chain does), wrapping around in yaw.
The dissolve mixes the two shots in linear light; the fade scales linear
light by a gain falling linearly from 1 to 0.

Output:
  -o -     raw frames on standard output, rgb48le: R'G'B' PQ-coded, BT.2020
           primaries, full range 16 bits, for
           ffmpeg -f rawvideo -pix_fmt rgb48le -s WxH -r FPS -i - ...
  -o F.raw, -o F.rgb48   the same frames into a file
  -o FILE  a film, in the container FILE's name says (.mkv, .mp4, .ts, .hevc),
           tagged BT.2020 / PQ / BT.2020nc: HEVC by libx265 (--crf, default 12;
           0 lossless; --preset, default fast) or, with --codec ffv1, lossless
           FFV1; in --pix-fmt, yuv420p10le limited range by default (zscale
           converts; with FFV1, rgb48le or gbrp16le keep the frames exact).
  --truth  JSON of what the film holds (frames numbered from 0 at the film's
           first frame): shots, hard cuts, dissolve, fade, black, sun entries.

Deterministic: the same arguments give the same frames (the same bytes of raw
output; an encoded film as its encoder makes it). Needs NumPy and
FFmpeg's ffmpeg (it reads the EXR files).
"""

import argparse
import functools
import json
import math
import os
import signal
import subprocess
import sys
import time
from fractions import Fraction

import numpy as np

HDRI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "hdri")

# Exposure in stops per picture: cd/m^2 = 2^stops x scene value (diffuse white near 203).
PICTURES = {
    "sunset": 6.75,
    "city": 4.5,
    "courtyard": 4.0,
    "interior": 7.25,
    "studio": 11.75,
}

# The edit, in seconds. A shot is on screen from "in" to "out"; its camera
# moves linearly from "from" to "to" (yaw, pitch in degrees; yaw grows to the
# right across the panorama); "fov" is the horizontal field in degrees;
# "trim" a shot's exposure in stops on top of its picture's (the shot-to-shot
# balance of a grade).
# Consecutive shots meet at a hard cut unless a dissolve joins them.
PROGRAMME = {
    "duration": Fraction(33, 2),
    "shots": [
        {"picture": "sunset", "in": 0, "out": Fraction(7, 2), "from": (130, 4), "to": (190, 4), "fov": 90,
         "sun": True},
        {"picture": "city", "in": Fraction(7, 2), "out": 5, "from": (60, 8), "to": (45, 8), "fov": 100,
         "trim": 2},
        {"picture": "city", "in": 5, "out": Fraction(13, 2), "from": (230, 12), "to": (245, 12), "fov": 100},
        {"picture": "courtyard", "in": Fraction(13, 2), "out": Fraction(19, 2), "from": (120, -5),
         "to": (160, -5), "fov": 100},
        {"picture": "interior", "in": Fraction(17, 2), "out": 12, "from": (230, -5), "to": (200, -5),
         "fov": 100},
        {"picture": "studio", "in": 12, "out": Fraction(33, 2), "from": (100, 0), "to": (140, 0), "fov": 100},
    ],
    # A dissolve from one shot into the next over [start, end]: the two shots overlap there.
    "dissolves": [(Fraction(17, 2), Fraction(19, 2))],
    # A fade to black over [start, end]; black is held from end to the shot's out.
    "fades": [(14, 16)],
}

PQ_M1 = 2610 / 16384
PQ_M2 = 2523 / 4096 * 128
PQ_C1 = 3424 / 4096
PQ_C2 = 2413 / 4096 * 32
PQ_C3 = 2392 / 4096 * 32


def pq_encode(nits):
    y = np.power(np.clip(nits / 10000.0, 0.0, 1.0), PQ_M1)
    return np.power((PQ_C1 + PQ_C2 * y) / (1.0 + PQ_C3 * y), PQ_M2)


def pq_decode(code):
    e = np.power(np.clip(code, 0.0, 1.0), 1.0 / PQ_M2)
    return 10000.0 * np.power(np.maximum(e - PQ_C1, 0.0) / (PQ_C2 - PQ_C3 * e), 1.0 / PQ_M1)


def rgb_to_xyz(primaries, white):
    """The RGB -> XYZ matrix of chromaticities ((xr, yr), (xg, yg), (xb, yb)) and a white (xw, yw)."""
    xyz = np.array([[x / y, 1.0, (1.0 - x - y) / y] for x, y in primaries]).T
    w = np.array([white[0] / white[1], 1.0, (1.0 - white[0] - white[1]) / white[1]])
    return xyz * np.linalg.solve(xyz, w)


D65 = (0.3127, 0.3290)
BT709_TO_BT2020 = np.linalg.solve(
    rgb_to_xyz(((0.708, 0.292), (0.170, 0.797), (0.131, 0.046)), D65),
    rgb_to_xyz(((0.640, 0.330), (0.300, 0.600), (0.150, 0.060)), D65))


def roll_off(m, peak):
    """The highlight curve on max(R, G, B) in cd/m^2 (see the module's docstring)."""
    knee = peak / 2.0
    x = np.maximum(m - knee, 0.0) / (peak - knee)
    return np.where(m <= knee, m, knee + (peak - knee) * x / (1.0 + x))


@functools.lru_cache(maxsize=None)
def read_exr(path):
    """The picture as float64 R, G, B planes (FFmpeg gives planar G, B, R)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True).stdout
    width, height = (int(v) for v in probe.strip().split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gbrpf32le", "-"],
                         capture_output=True, check=True).stdout
    g, b, r = np.frombuffer(raw, np.float32).reshape(3, height, width).astype(np.float64)
    return np.stack([r, g, b])


class Picture:
    """One photograph graded to PQ (float32 planes in [0, 1]) and where its sun is."""

    def __init__(self, name, stops, peak):
        scene = read_exr(os.path.join(HDRI, name + ".exr"))
        nits = np.maximum(np.einsum("ij,jyx->iyx", BT709_TO_BT2020, scene), 0.0) * 2.0 ** stops
        m = nits.max(axis=0)
        scale = np.where(m > 0.0, roll_off(m, peak) / np.where(m > 0.0, m, 1.0), 0.0)
        # PQ codes scaled to 16 bits (float32, interleaved R, G, B) for the camera to sample.
        self.codes = np.ascontiguousarray((pq_encode(nits * scale) * 65535.0).astype(np.float32).transpose(1, 2, 0))
        self.height, self.width = m.shape
        # The sun: the brightest pixel, as a position in pixel units (centre).
        row, col = np.unravel_index(np.argmax(m), m.shape)
        self.sun = (col + 0.5, row + 0.5)


def grade(shot):
    """What a shot's picture is graded by: the picture and the shot's trim in stops."""
    return shot["picture"], shot.get("trim", 0)


def at(t, t0, t1, a, b):
    """Linear motion from a at t0 to b at t1."""
    s = float((t - t0) / (t1 - t0))
    return a + (b - a) * s


def window(shot, t, pic, width, height):
    """The camera at time t: window centre (u, v) and size (du, dv) in panorama pixels."""
    yaw = at(t, shot["in"], shot["out"], shot["from"][0], shot["to"][0])
    pitch = at(t, shot["in"], shot["out"], shot["from"][1], shot["to"][1])
    du = shot["fov"] / 360.0 * pic.width
    dv = du * height / width
    return yaw / 360.0 * pic.width, (90.0 - pitch) / 180.0 * pic.height, du, dv


def sun_in_view(shot, t, pic, width, height):
    u, v, du, dv = window(shot, t, pic, width, height)
    dx = (pic.sun[0] - u + pic.width / 2) % pic.width - pic.width / 2
    return abs(dx) < du / 2 and abs(pic.sun[1] - v) < dv / 2


def sample(pic, u, v, du, dv, width, height):
    """The window sampled bilinearly, rows first, then columns: uint16 codes (height, width, 3)."""
    ys = v + ((np.arange(height) + 0.5) / height - 0.5) * dv - 0.5
    ys = np.clip(ys, 0.0, pic.height - 1.0)
    y0 = np.minimum(np.floor(ys).astype(np.intp), pic.height - 2)
    wy = (ys - y0).astype(np.float32)[:, None, None]
    rows = pic.codes[y0] * (np.float32(1.0) - wy) + pic.codes[y0 + 1] * wy
    xs = u + ((np.arange(width) + 0.5) / width - 0.5) * du - 0.5
    x0f = np.floor(xs)
    wx = (xs - x0f).astype(np.float32)[None, :, None]
    x0 = x0f.astype(np.intp) % pic.width
    left = np.take(rows, x0, axis=1)
    right = np.take(rows, (x0 + 1) % pic.width, axis=1)
    right -= left
    right *= wx
    left += right
    left += np.float32(0.5)  # codes are at least 0: truncation after + 0.5 rounds to nearest
    return left.astype(np.uint16)


class Programme:
    """The edit sampled at one frame rate: what each programme frame shows."""

    def __init__(self, fps):
        self.fps = fps
        self.frames = math.ceil(PROGRAMME["duration"] * fps)
        self.shots = PROGRAMME["shots"]

    def time(self, k):
        return Fraction(k) / self.fps

    def layers(self, k):
        """[(shot index, linear-light weight)] and the fade gain of programme frame k."""
        t = self.time(k)
        on = [i for i, s in enumerate(self.shots) if s["in"] <= t < s["out"]]
        weights = {i: 1.0 for i in on}
        for start, end in PROGRAMME["dissolves"]:
            if start < t < end and len(on) == 2:
                a = float((t - start) / (end - start))
                weights = {on[0]: 1.0 - a, on[1]: a}
            elif len(on) == 2 and t >= end:
                weights = {on[1]: 1.0}
            elif len(on) == 2:
                weights = {on[0]: 1.0}
        gain = 1.0
        for start, end in PROGRAMME["fades"]:
            if start < t < end:
                gain = 1.0 - float((t - start) / (end - start))
            elif t >= end and any(self.shots[i]["in"] < end for i in on):
                gain = 0.0
        return [(i, w) for i, w in weights.items() if w > 0.0], gain

    def entry(self, k):
        """How programme frame k is reached from frame k - 1 (or the end, looping): 'cut' or None."""
        previous = [i for i, _ in self.layers((k - 1) % self.frames)[0]]
        current = [i for i, _ in self.layers(k)[0]]
        if not current or set(current) & set(previous) or len(current) > 1:
            return None
        return "cut" if previous or k == 0 else None


def truth(programme, start, count, pictures, width, height, peak):
    """What the film holds, frames numbered from 0 at its first frame."""
    shots, cuts, dissolves, fades, black, suns = [], [], [], [], [], []
    open_shots, sun_seen = {}, {}

    def add_range(ranges, j):
        if ranges and ranges[-1]["last"] == j - 1:
            ranges[-1]["last"] = j
        else:
            ranges.append({"first": j, "last": j})

    for j in range(count):
        k = (start + j) % programme.frames
        layers, gain = programme.layers(k)
        t = programme.time(k)
        on = [i for i, _ in layers]
        for i in list(open_shots):
            if i not in on or (k == 0 and j > 0):
                shots.append(open_shots.pop(i))
                sun_seen.pop(i, None)
        for i in on:
            s = programme.shots[i]
            if i not in open_shots:
                open_shots[i] = {"first": j, "last": j, "picture": s["picture"],
                                 "move": "pan from yaw %g pitch %g to yaw %g pitch %g, field %g degrees, %s-%s s"
                                         % (s["from"][0], s["from"][1], s["to"][0], s["to"][1], s["fov"],
                                            float(s["in"]), float(s["out"]))}
            open_shots[i]["last"] = j
            seen = bool(s.get("sun")) and gain > 0.0 and sun_in_view(s, t, pictures[grade(s)], width, height)
            if seen and j > 0 and not sun_seen.get(i, True):
                suns.append(j)
            sun_seen[i] = seen
        if j > 0 and programme.entry(k) == "cut":
            cuts.append(j)
        if len(layers) == 2:
            add_range(dissolves, j)
        if 0.0 < gain < 1.0:
            add_range(fades, j)
        if gain == 0.0:
            add_range(black, j)
    shots.extend(open_shots.values())
    shots.sort(key=lambda s: s["first"])
    return {
        "frames": count, "fps": "%d/%d" % (programme.fps.numerator, programme.fps.denominator),
        "start": start, "size": [width, height], "peak": peak,
        "programme_frames": programme.frames, "beyond_end": "loops",
        "shots": shots, "cuts": cuts, "dissolves": dissolves, "fades": fades, "black": black,
        "sun_entries": suns,
    }


# Linear light in cd/m^2 of each 16-bit PQ code.
CODE_NITS = pq_decode(np.arange(65536) / 65535.0)


def render(programme, k, pictures, width, height):
    """Programme frame k as uint16 R'G'B' interleaved (height, width, 3)."""
    layers, gain = programme.layers(k)
    if gain == 0.0 or not layers:
        return np.zeros((height, width, 3), np.uint16)
    t = programme.time(k)
    planes = []
    for i, w in layers:
        s = programme.shots[i]
        pic = pictures[grade(s)]
        planes.append((sample(pic, *window(s, t, pic, width, height), width, height), w))
    if len(planes) == 1:
        codes = planes[0][0]
    else:  # the dissolve: the two shots mixed in linear light
        nits = CODE_NITS.astype(np.float32)
        mixed = sum(nits[p] * np.float32(w) for p, w in planes)
        codes = (pq_encode(mixed) * np.float32(65535.0) + np.float32(0.5)).astype(np.uint16)
    if gain < 1.0:  # the fade: linear light times the gain, as a table of the 65536 codes
        codes = np.rint(pq_encode(CODE_NITS * gain) * 65535.0).astype(np.uint16)[codes]
    return codes


def encoder_command(args, width, height):
    """The ffmpeg command that turns the raw frames on its standard input into the film -o names."""
    rgb = args.pix_fmt.startswith(("rgb", "gbr"))
    if rgb and args.codec != "ffv1":
        sys.exit("make_film: --pix-fmt %s is for --codec ffv1" % args.pix_fmt)
    convert = [] if rgb else ["-vf", "zscale=min=gbr:m=2020_ncl:rin=full:r=tv,format=" + args.pix_fmt]
    if args.codec == "ffv1":
        codec = ["-c:v", "ffv1", "-level", "3"]
    else:
        x265 = "log-level=error:info=0:repeat-headers=1:hdr10=1:" + (
            "lossless=1" if args.crf == 0 else "crf=%g" % args.crf)
        codec = ["-c:v", "libx265", "-preset", args.preset, "-x265-params", x265]
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le",
            "-s", "%dx%d" % (width, height), "-r", "%d/%d" % (args.fps.numerator, args.fps.denominator),
            "-color_range", "pc", "-i", "-", *convert, *codec, "-pix_fmt", args.pix_fmt,
            "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "rgb" if rgb else "bt2020nc",
            "-color_range", "pc" if rgb else "tv", args.output]


def parse_size(text):
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("a size is WIDTHxHEIGHT, e.g. 1920x1080")
    if w < 2 or h < 2 or w > 16384 or h > 16384:
        raise argparse.ArgumentTypeError("width and height are 2 to 16384")
    return w, h


def parse_fps(text):
    try:
        fps = Fraction(text)
    except (ValueError, ZeroDivisionError):
        raise argparse.ArgumentTypeError("a rate is a number or a fraction, e.g. 24000/1001")
    if not 0 < fps <= 1000:
        raise argparse.ArgumentTypeError("the rate is above 0 and at most 1000")
    return fps


def positive(text, minimum):
    value = int(text)
    if value < minimum:
        raise argparse.ArgumentTypeError("at least %d" % minimum)
    return value


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that stops early ends us quietly
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0] + " The frames are PQ, BT.2020, graded with diffuse white near "
        "203 cd/m^2 and highlights rolled off to --peak; the story is fixed in seconds.",
        epilog="examples:\n"
        "  make_film.py --size 1920x1080 --frames 396 --truth t.json -o film.mkv\n"
        "  make_film.py --size 3840x2160 --frames 100 --fps 50 -o - | ffmpeg -f rawvideo -pix_fmt rgb48le \\\n"
        "      -s 3840x2160 -r 50 -i - -vf zscale=min=gbr:m=2020_ncl:rin=full:r=tv,format=yuv420p10le \\\n"
        "      -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -c:v libx265 film.hevc\n"
        "The whole programme lasts %s s (%d frames at 24000/1001); --frames past its end loops.\n"
        "The grade (exposure, roll-off formula, primaries), the edit and the truth file's keys:\n"
        "tests/films/README.md, or this script's docstring."
        % (float(PROGRAMME["duration"]), math.ceil(PROGRAMME["duration"] * Fraction(24000, 1001))),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=parse_size, required=True, metavar="WxH", help="frame size in pixels")
    parser.add_argument("--frames", type=lambda v: positive(v, 1), required=True, metavar="N",
                        help="number of frames to make")
    parser.add_argument("--fps", type=parse_fps, default=Fraction(24000, 1001), metavar="RATE",
                        help="frame rate, a number or a fraction (default 24000/1001)")
    parser.add_argument("--peak", type=float, default=1000.0, metavar="NITS",
                        help="mastering peak in cd/m^2 the highlights roll off to: 1000, 4000 or 10000 "
                        "(default 1000; any value from 400 to 10000)")
    parser.add_argument("--start", type=lambda v: positive(v, 0), default=0, metavar="K",
                        help="first frame: frame K of the programme at this rate (default 0)")
    parser.add_argument("--truth", metavar="FILE", help="write what the film holds as JSON")
    parser.add_argument("--codec", choices=("hevc", "ffv1"), default="hevc",
                        help="codec of a film written by -o FILE: hevc (libx265, Main 10 for 10-bit "
                        "formats; the default) or ffv1 (lossless, for keeping frames; the tool reads "
                        "HEVC and AV1 only)")
    parser.add_argument("--crf", type=float, default=12.0, metavar="Q",
                        help="libx265's constant rate factor for --codec hevc (default 12; 0: lossless)")
    parser.add_argument("--preset", default="fast", metavar="P", help="libx265's preset (default fast)")
    parser.add_argument("--pix-fmt", default="yuv420p10le", metavar="FMT",
                        help="pixel format of a film written by -o FILE (default yuv420p10le, limited "
                        "range, converted by zscale; with ffv1, rgb48le or gbrp16le keep the frames exact)")
    parser.add_argument("-o", dest="output", required=True, metavar="OUT",
                        help="'-': raw rgb48le frames on standard output; NAME.raw or NAME.rgb48: the same into a "
                        "file; another FILE: a film in the container its name says (.mkv, .mp4, .hevc ...)")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    args = parser.parse_args()
    if not 400.0 <= args.peak <= 10000.0:
        parser.error("--peak is from 400 to 10000 cd/m^2")
    width, height = args.size

    pictures = {grade(s): Picture(s["picture"], PICTURES[s["picture"]] + s.get("trim", 0), args.peak)
                for s in PROGRAMME["shots"]}
    programme = Programme(args.fps)
    try:
        if args.truth:
            with open(args.truth, "w") as f:
                json.dump(truth(programme, args.start, args.frames, pictures, width, height, args.peak), f,
                          indent=1)
                f.write("\n")
        raw = None if args.output == "-" or not args.output.endswith((".rgb48", ".raw")) else open(args.output, "wb")
    except OSError as e:
        sys.exit("make_film: %s: %s" % (e.filename, e.strerror))

    encoder = None
    if args.output == "-":
        out = sys.stdout.buffer
    elif raw:
        out = raw
    else:
        encoder = subprocess.Popen(encoder_command(args, width, height), stdin=subprocess.PIPE)
        out = encoder.stdin

    began = last = time.monotonic()
    told = False  # progress every 2 s of a long run, and its last line
    for j in range(args.frames):
        out.write(render(programme, (args.start + j) % programme.frames, pictures, width, height))
        now = time.monotonic()
        if not args.quiet and (now - last >= 2.0 or (told and j + 1 == args.frames)):
            last, told = now, True
            sys.stderr.write("make_film: %d/%d frames, %.1f frames/s\n" % (j + 1, args.frames, (j + 1) / (now - began)))
    out.flush()
    if out is not sys.stdout.buffer and not encoder:
        out.close()
    if encoder:
        encoder.stdin.close()
        if encoder.wait() != 0:
            sys.exit("make_film: ffmpeg could not write %s" % args.output)


if __name__ == "__main__":
    main()
