#!/usr/bin/python3
"""Precision and recall of analyze's scene cuts against films whose cuts are known.

    /usr/bin/python3 bench/scene_cuts.py [--tonemill build/tools/tonemill] [--quick] [--keep DIR]

Each film of FILMS is made by tests/films/make_film.py from the real HDR
photographs (pans, hard cuts, one between two angles of the same place, a
dissolve, a slow fade to black, a shot where the sun enters; the programme
loops, so a loop point is a cut from black), encoded with libx265 as a film
is delivered (CRF 18, preset fast, 10-bit 4:2:0, limited range, tagged
BT.2020 PQ). The edited films also get EDITS below (two flashes, an iris
pull, a fade of the PQ signal, which add no cut, and a cut to another angle
of the interior lit alike, which does). Each film is cut three ways:

- tonemill analyze, the scenes of its analysis.csv (the detector of
  tools/analysis/Scenes.h, default threshold);
- the previous rule on the same rows: a cut where cut_distance > 0.3;
- FFmpeg's scdet on the same file (ffmpeg -i FILM -vf scdet=threshold=T
  -f null -), at its default threshold 10 and at 5. Its score does not depend
  on the threshold, so scdet runs once at threshold 0 and each threshold
  keeps the frames whose score is at least T (what scdet itself reports);
  the time it reports is the frame's, numbered at the film's rate.

A detection is right when it is a cut of the truth, on its frame; a
detection elsewhere is false and is told by where it lies (an edit or the
frame after it, a fade or the black after it, a dissolve, within 12 frames
of the sun entering, other). Prints a table per set (as made, edited) with
the films' totals. About 6 to 10 minutes on 15 busy cores (the 4K film's
making and encoding most of it); --quick makes films 640 wide, about a minute.
"""

import argparse
import csv
import importlib.util
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from fractions import Fraction

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAKE_FILM = os.path.join(ROOT, "tests", "films", "make_film.py")
_spec = importlib.util.spec_from_file_location("make_film", MAKE_FILM)
films = importlib.util.module_from_spec(_spec)  # its PQ coding, for the edits
_spec.loader.exec_module(films)

# size, rate, frames, start, peak, edited: the rates and shapes of delivered films.
FILMS = [
    ("1920x1080", "24000/1001", 800, 0, 1000, False),
    ("1920x800", "24", 600, 40, 4000, False),
    ("1280x720", "25", 700, 100, 1000, False),
    ("1280x720", "50", 900, 0, 10000, False),
    ("3840x2160", "24000/1001", 420, 0, 1000, False),
    ("1920x1080", "24000/1001", 800, 0, 1000, True),
    ("1920x800", "25", 600, 40, 4000, True),
    ("1280x720", "50", 900, 0, 10000, True),
]
QUICK_FILMS = [
    ("640x360", "24000/1001", 800, 0, 1000, False),
    ("640x268", "25", 600, 40, 4000, False),
    ("640x360", "50", 900, 0, 10000, False),
    ("640x360", "24000/1001", 800, 0, 1000, True),
    ("640x360", "50", 900, 0, 10000, True),
]
# EDITS, made on the programme for the second set (seconds of its time line,
# none near a cut of it, the last one a cut of its own): two flashes (the light of the whole picture x4 for
# 2/24 s) in the city shot, an iris pull in the sunset shot (the light falls
# to 1/8 over 1 s, 3 stops, and stays there to the cut), and a fade to black
# of the PQ signal itself (as an editor's cross-fade to black does) over the
# last second of the second city shot, into the cut at 6.5 s.
PROGRAMME_SECONDS = Fraction(33, 2)
FLASHES = [(4.0, 4.0 + 2 / 24, 4.0), (4.5, 4.5 + 2 / 24, 4.0)]
IRIS = (1.0, 3.5, 1.0 / 8.0)
IRIS_RAMP = 1.0
SIGNAL_FADE = (5.5, 6.5)
# And a cut to another angle of the interior, 48 degrees away, as much of it in
# view and lit alike (the previous rule's cut distance there is about 0.23), to
# the cut into the studio.
JUMP = {"picture": "interior", "in": 10.5, "out": 12.0, "from": (165, -5), "to": (155, -5), "fov": 100}
FALSE_KINDS = ("fade", "dissolve", "sun", "flash", "iris", "other")
SCDET_THRESHOLDS = (10.0, 5.0)
PREVIOUS_THRESHOLD = 0.3
SUN_FRAMES = 12


def programme_seconds(frame, start, rate):
    """The programme's time at a film frame (the programme loops)."""
    fps = Fraction(rate)
    length = math.ceil(PROGRAMME_SECONDS * fps)
    return float(((frame + start) % length) / fps)


def edit_gain(t):
    """The edits on the programme's time line: (kind, linear-light gain, PQ-signal gain) at t seconds."""
    for first, last, gain in FLASHES:
        if first <= t < last:
            return "flash", gain, 1.0
    first, last, low = IRIS
    if first <= t < last:
        return "iris", 2.0 ** (math.log2(low) * min(1.0, (t - first) / IRIS_RAMP)), 1.0
    first, last = SIGNAL_FADE
    if first <= t < last:
        return "fade", 1.0, 1.0 - (t - first) / (last - first)
    if JUMP["in"] <= t < JUMP["out"]:
        return "jump", 1.0, 1.0
    return None, 1.0, 1.0


def make_film(folder, size, rate, frames, start, peak, edited):
    name = "%s-%s-%d-%d%s" % (size, rate.replace("/", "_"), start, peak, "-edited" if edited else "")
    film = os.path.join(folder, name + ".mkv")
    truth = os.path.join(folder, name + ".json")
    maker = subprocess.Popen([sys.executable, MAKE_FILM, "--size", size, "--frames", str(frames), "--fps", rate,
                              "--peak", str(peak), "--start", str(start), "--truth", truth, "--quiet", "-o", "-"],
                             stdout=subprocess.PIPE)
    encoder = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", size,
                                "-r", rate, "-i", "-", "-vf", "zscale=min=gbr:m=2020_ncl:rin=full:r=tv,format=yuv420p10le",
                                "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
                                "-c:v", "libx265", "-preset", "fast", "-x265-params", "log-level=error:crf=18", film],
                               stdin=subprocess.PIPE)
    width, height = (int(v) for v in size.split("x"))
    frame_bytes = width * height * 6
    spans, jumps = {}, []
    jump_picture = films.Picture(JUMP["picture"], films.PICTURES[JUMP["picture"]], peak) if edited else None
    for k in range(frames):
        data = maker.stdout.read(frame_bytes)
        if len(data) != frame_bytes:
            raise SystemExit("make_film.py ended early for " + name)
        t = programme_seconds(k, start, rate)
        kind, light, signal = edit_gain(t) if edited else (None, 1.0, 1.0)
        if kind == "jump":  # the other angle, a cut where it begins
            if k == 0 or edit_gain(programme_seconds(k - 1, start, rate))[0] != "jump":
                jumps.append(k)
            window = films.window(JUMP, t, jump_picture, width, height)
            data = films.sample(jump_picture, *window, width, height).astype("<u2").tobytes()
        elif kind:
            spans.setdefault(kind, []).append(k)
            codes = np.frombuffer(data, "<u2").astype(np.float64) / 65535.0
            nits = np.minimum(films.pq_decode(codes) * light, 10000.0)
            data = np.round(films.pq_encode(nits) * signal * 65535.0).astype("<u2").tobytes()
        encoder.stdin.write(data)
    encoder.stdin.close()
    if encoder.wait() != 0 or maker.wait() != 0:
        raise SystemExit("making " + name + " failed")
    with open(truth) as f:
        known = json.load(f)
    known["edits"] = spans
    known["cuts"] = sorted(set(known["cuts"]) | set(j for j in jumps if j > 0))
    return name, film, known


def tonemill_cuts(tonemill, film, folder):
    out = os.path.join(folder, "analysis")
    subprocess.run([tonemill, "analyze", film, "--out", out], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "analysis.csv")) as f:
        rows = list(csv.DictReader(f))
    shutil.rmtree(out)
    detector = [int(r["frame"]) for i, r in enumerate(rows) if i > 0 and r["scene"] != rows[i - 1]["scene"]]
    previous = [int(r["frame"]) for i, r in enumerate(rows) if i > 0 and float(r["cut_distance"]) > PREVIOUS_THRESHOLD]
    return detector, previous


def scdet_scores(film, rate):
    run = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", film, "-vf", "scdet=threshold=0", "-f", "null",
                          "-"], capture_output=True, text=True, check=True)
    fps = Fraction(rate)
    scores = []
    for score, time in re.findall(r"lavfi\.scd\.score: ([0-9.]+), lavfi\.scd\.time: ([0-9.]+)", run.stderr):
        scores.append((round(Fraction(time) * fps), float(score)))
    return scores


def where(frame, truth):
    for kind, frames in truth["edits"].items():
        if frame in frames or frame - 1 in frames:  # the edit's frames and the step back from them
            return kind
    for span in truth["fades"] + truth["black"]:
        if span["first"] <= frame <= span["last"]:
            return "fade"
    for span in truth["dissolves"]:
        if span["first"] <= frame <= span["last"]:
            return "dissolve"
    if any(abs(frame - sun) <= SUN_FRAMES for sun in truth["sun_entries"]):
        return "sun"
    return "other"


class Tally:
    def __init__(self):
        self.right = self.missed = 0
        self.false = {kind: 0 for kind in FALSE_KINDS}

    def add(self, detected, truth):
        cuts = set(truth["cuts"])
        found = set(detected)
        self.right += len(found & cuts)
        self.missed += len(cuts - found)
        for frame in found - cuts:
            self.false[where(frame, truth)] += 1

    def row(self, name):
        false = sum(self.false.values())
        precision = self.right / (self.right + false) if self.right + false else 1.0
        recall = self.right / (self.right + self.missed) if self.right + self.missed else 1.0
        return "| %s | %.3f | %.3f | %d | %d | %s |" % (
            name, precision, recall, self.right, self.missed, " | ".join(str(self.false[k]) for k in FALSE_KINDS))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tonemill", default=os.path.join(ROOT, "build", "tools", "tonemill"))
    parser.add_argument("--quick", action="store_true", help="small films (640 wide), for a first look")
    parser.add_argument("--keep", help="make the films in this folder and keep them")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="scene-cuts-")
    os.makedirs(folder, exist_ok=True)
    detectors = ["tonemill analyze", "cut_distance > %g (previous rule)" % PREVIOUS_THRESHOLD]
    detectors += ["scdet, threshold %g" % t for t in SCDET_THRESHOLDS]
    sets = ("as made", "edited")
    tallies = {(e, d): Tally() for e in sets for d in detectors}
    counts = {e: [0, 0, 0] for e in sets}  # films, frames, cuts
    chosen = QUICK_FILMS if args.quick else FILMS
    try:
        for size, rate, count, start, peak, edited in chosen:
            name, film, truth = make_film(folder, size, rate, count, start, peak, edited)
            detector, previous = tonemill_cuts(args.tonemill, film, folder)
            scores = scdet_scores(film, rate)
            found = {detectors[0]: detector, detectors[1]: previous}
            for t, d in zip(SCDET_THRESHOLDS, detectors[2:]):
                found[d] = [f for f, s in scores if s >= t]
            kind = sets[edited]
            for d in detectors:
                tallies[kind, d].add(found[d], truth)
            counts[kind][0] += 1
            counts[kind][1] += truth["frames"]
            counts[kind][2] += len(truth["cuts"])
            print("%s: %d frames, cuts %s; tonemill %s; scdet(10) %s" % (
                name, truth["frames"], truth["cuts"], detector, found[detectors[2]]), file=sys.stderr)
            if not args.keep:
                os.remove(film)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    for kind in sets:
        films_, frames, cuts = counts[kind]
        if not films_:
            continue
        print("\nThe programme %s: %d films, %d frames, %d cuts (exact frame)\n" % (
            kind if kind == "as made" else "with two flashes, an iris pull, a fade of the signal and a cut between "
            "angles", films_, frames,
            cuts))
        print("| detector | precision | recall | cuts found | missed | false: " + " | ".join(FALSE_KINDS) + " |")
        print("|---|---|---|---|---|" + "---|" * len(FALSE_KINDS))
        for d in detectors:
            print(tallies[kind, d].row(d))


if __name__ == "__main__":
    main()
