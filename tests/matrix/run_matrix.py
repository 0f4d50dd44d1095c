#!/usr/bin/python3
"""The matrix: films of every common shape, made from the real pictures, through every command.

    tests/matrix/run_matrix.py [--tool PATH] [--work DIR] [--jobs N] [CELL ...]
    tests/matrix/run_matrix.py --list
    tests/matrix/run_matrix.py --blocks DIR --tool build-arm64/tools/tonemill

Each cell of the table below is a film: tests/films/make_film.py grades the
pictures of tests/data/hdri into PQ frames, FFmpeg encodes them (libx265,
libsvtav1 or libaom) at the cell's size, depth, subsampling, range, chroma
siting and rate, `tonemill analyze` measures the stream, `tonemill inject` puts
the measured metadata in (for the cells with HDR10+) and mkvmerge or FFmpeg
muxes it. Then every command runs on the film and its results are checked
against independent facts: ffprobe's own frame count, the metadata that was
written, the single run for merged segments, preview's picture for render's
lossless frame. A check that fails prints one line (cell, check, command, what
differed) and the run goes on; the summary table at the end lists every cell,
and the exit status is 1 when a check failed (or an expected failure passed).

With --blocks DIR the tool given (the arm64 build, under qemu) simulates the
metadata some cells left in DIR and each blocks.bin must equal, byte for byte,
the one the x86_64 run wrote.
"""

import argparse
import concurrent.futures
import dataclasses
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
MAKE_FILM = ROOT / "tests/films/make_film.py"
PYTHON = "/usr/bin/python3"  # Debian's, with NumPy
PANEL = "600"
BLOCK_BYTES = 1416
RUN_TIMEOUT = 300
# Mastering display and light levels of every HEVC film (BT.2020 primaries,
# 0.0001 to 1000 cd/m2, MaxCLL 1000, MaxFALL 400): an HDR10 film as studios
# deliver it.
X265_HDR10 = "master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(10000000,1):max-cll=1000,400"
# H.273 chroma sample location types, as x265 numbers them (FFmpeg's names).
SITINGS = {"left": 0, "center": 1, "topleft": 2, "top": 3, "bottomleft": 4, "bottom": 5}


@dataclasses.dataclass(frozen=True)
class Cell:
    name: str
    size: str
    codec: str  # hevc (libx265), av1 (libsvtav1: 4:2:0 up to 10 bits), av1-aom (libaom: any)
    container: str  # hevc, ivf, obu (the encoder's stream) or mkv, mp4, ts; mp4-trim; vfr-mkv
    fps: str = "24000/1001"
    bits: int = 10
    chroma: str = "420"
    range: str = "limited"
    siting: str = "left"  # of 4:2:0 and 4:2:2 chroma
    hdr10plus: bool = True
    curve: int = 0  # analyze --target-display: the generated metadata gets curves (profile B)
    frames: int = 6
    at: float = 0.0  # where in the programme the film starts, seconds (make_film --start)
    peak: int = 1000  # the grade's highlights (make_film --peak)
    arm64: bool = False  # its metadata's blocks are checked on arm64 too

    @property
    def width(self):
        return int(self.size.split("x")[0])

    @property
    def height(self):
        return int(self.size.split("x")[1])

    @property
    def pix_fmt(self):
        return f"yuv{self.chroma}p" + ("" if self.bits == 8 else f"{self.bits}le")

    @property
    def trimmed(self):
        """Frames the MP4 edit list drops from the start."""
        return 3 if self.container == "mp4-trim" else 0

    @property
    def count(self):
        return self.frames - self.trimmed


# A covering set, not the cross product: every value of every axis at least
# once, the risky pairs together (page-filling 8-bit sizes with render, 4K
# with AV1 and with length, 4:2:2 with 12 bits, odd sizes with 4:4:4, trims
# and variable rates with seeks and segments). A few frames each; the long
# cell is the one whose length is what is tested.
CELLS = [
    Cell("720p-hevc-mkv", "1280x720", "hevc", "mkv", at=3.4, arm64=True),
    Cell("576p-av1-ivf-25", "1024x576", "av1", "ivf", fps="25", at=1.0),
    Cell("1080p-hevc-mp4-24", "1920x1080", "hevc", "mp4", fps="24", at=2.3, curve=1000, arm64=True),
    Cell("1080p-hevc-mkv-long", "1920x1080", "hevc", "mkv", frames=240, at=3.0),
    Cell("scope800-hevc-mkv", "1920x800", "hevc", "mkv", siting="topleft", at=8.8),
    Cell("scope816-av1-mkv", "1920x816", "av1", "mkv", fps="24", siting="topleft", at=6.4, curve=600, arm64=True),
    Cell("1440p-hevc-ts-50", "2560x1440", "hevc", "ts", fps="50", peak=4000, at=14.5),
    Cell("uhd-hevc-mkv-long", "3840x2160", "hevc", "mkv", frames=24, peak=4000, at=3.2, arm64=True),
    Cell("uhd-scope-av1-mp4", "3840x1600", "av1", "mp4", fps="24", at=10.0),
    Cell("dci4k-hevc-raw", "4096x2160", "hevc", "hevc", fps="24", peak=10000, at=16.3),
    Cell("pal-hevc-ts-8bit", "720x576", "hevc", "ts", fps="25", bits=8, at=5.0),
    Cell("480p-av1-obu-2997", "854x480", "av1", "obu", fps="30000/1001", bits=8, at=12.9),
    Cell("odd-hevc-444-12bit", "641x361", "hevc", "mkv", fps="60000/1001", bits=12, chroma="444", range="full",
         at=11.95),
    Cell("odd-av1-444-ivf", "643x363", "av1-aom", "ivf", bits=10, chroma="444", curve=1000, at=7.0),
    Cell("1080p-hevc-422-12bit", "1920x1080", "hevc", "mkv", fps="25", bits=12, chroma="422", at=3.4, arm64=True),
    Cell("720p-av1-422-12bit", "1280x720", "av1-aom", "mkv", fps="30000/1001", bits=12, chroma="422",
         siting="center", at=9.0),
    Cell("720p-hevc-full-mp4", "1280x720", "hevc", "mp4", fps="60000/1001", range="full", siting="bottomleft",
         at=2.0),
    Cell("576p-hevc-center-raw", "1024x576", "hevc", "hevc", fps="50", siting="center", at=6.45),
    Cell("480p-hevc-top-ts", "854x480", "hevc", "ts", fps="30000/1001", bits=12, siting="top", at=15.0),
    Cell("pal-hevc-bottom-mkv", "720x576", "hevc", "mkv", fps="25", siting="bottom", range="full", at=4.0),
    Cell("720p-av1-8bit-full-obu", "1280x720", "av1", "obu", fps="50", bits=8, range="full", at=13.0),
    Cell("720p-hevc-vfr-mkv", "1280x720", "hevc", "vfr-mkv", frames=12, at=4.8),
    Cell("scope800-av1-vfr-mkv", "1920x800", "av1", "vfr-mkv", frames=12, at=3.3),
    Cell("1080p-hevc-mp4-trim", "1920x1080", "hevc", "mp4-trim", frames=12, at=3.3),
    Cell("720p-av1-mp4-trim", "1280x720", "av1", "mp4-trim", frames=12, fps="25", at=6.3),
    Cell("1080p-hevc-hdr10-mkv", "1920x1080", "hevc", "mkv", hdr10plus=False, at=2.3),
    Cell("uhd-av1-hdr10-mkv", "3840x2160", "av1", "mkv", fps="24", hdr10plus=False, frames=4, peak=4000, at=5.0),
    Cell("720p-hevc-hdr10-mp4", "1280x720", "hevc", "mp4", fps="24", hdr10plus=False, at=8.9),
]

# Defects the matrix hits that are not mended yet, one line each: what, the
# cells it applies to, the checks it fails, and whether it fails every time.
# A failure of such a check is expected; a pass of one that fails every time
# fails the run too ("passes: unmark"), so that the entry is removed once the
# defect is mended (a pass of one that fails only in some runs is told).
KNOWN_DEFECTS = [
]


def known_defect(cell, check):
    """The defect the check is expected to fail by, and whether it fails every time."""
    for what, applies, checks, *sometimes in KNOWN_DEFECTS:
        if check in checks and applies(cell):
            return what, not sometimes
    return None, False


class CheckFailed(Exception):
    pass


def first_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[0] if lines else "(nothing on standard error)"


def run(arguments, *, statuses=(0,), stdin=None, cwd=None, what=None):
    """Runs a program; a status outside `statuses` fails the check with the
    command and its first line on standard error."""
    arguments = [str(a) for a in arguments]
    try:
        result = subprocess.run(arguments, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=cwd, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise CheckFailed(f"{what or ' '.join(arguments)}: no answer within {RUN_TIMEOUT} s")
    result.out = result.stdout.decode("utf-8", "replace")
    result.err = result.stderr.decode("utf-8", "replace")
    if result.returncode not in statuses:
        status = f"signal {-result.returncode}" if result.returncode < 0 else f"status {result.returncode}"
        raise CheckFailed(f"{what or short(arguments)}: {status}: {first_line(result.err or result.out)}")
    return result


def short(arguments):
    """A command as told in a failure line: the program's name and its arguments, paths shortened."""
    return " ".join([Path(arguments[0]).name] + [Path(a).name if "/" in a else a for a in arguments[1:]])


def expect(condition, message):
    """Fails the check with `message` (a string, or a function giving it, for
    what costs to describe)."""
    if not condition:
        raise CheckFailed(message() if callable(message) else message)


def ffprobe(path, entries, *, count=False, frames=False):
    arguments = ["ffprobe", "-v", "error", "-select_streams", "v:0", "-of", "json"]
    if count:
        arguments.append("-count_frames")
    arguments += ["-show_entries", entries, str(path)]
    data = json.loads(run(arguments).out)
    return data.get("frames") if frames else data["streams"][0]


def scene_info(path):
    return json.loads(Path(path).read_text())["SceneInfo"]


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return struct.unpack(">II", header[16:24])


def rational(text):
    top, _, bottom = text.partition("/")
    return int(top) / int(bottom or 1)


def sited_in_stream(cell):
    """Whether the stream itself gives the chroma location: x265 writes it for
    4:2:0 (HEVC's VUI has it for no other), libsvtav1 too; libaom never."""
    return cell.chroma == "420" and cell.codec != "av1-aom"


def sited_in_container(cell):
    """Whether Matroska gives the chroma location the stream cannot."""
    return not sited_in_stream(cell) and cell.chroma != "444" and cell.container == "mkv"


def analysis_options(cell):
    return ["--target-display", str(cell.curve)] if cell.curve else []


class Film:
    """Makes a cell's film in its folder: the graded frames encoded, measured,
    given HDR10+ and muxed. `stream` is the encoder's stream, `path` the film."""

    def __init__(self, cell, folder):
        self.cell, self.folder = cell, folder
        c = cell
        av1 = c.codec.startswith("av1")
        suffix = {"obu": ".obu"}.get(c.container, ".ivf") if av1 else ".hevc"
        self.stream = folder / ("stream" + suffix)
        self.measured = folder / "raw-analysis" / "measured.json"
        self.path = None

    def make(self, tool):
        c = self.cell
        self.encode()
        run([tool, "analyze", self.stream, "--out", self.measured.parent, "--no-progress"] + analysis_options(c))
        carried = self.stream
        if c.hdr10plus:
            carried = self.folder / ("carried" + self.stream.suffix)
            run([tool, "inject", self.stream, "-m", self.measured, "-o", carried])
        self.path = self.mux(carried)

    def encode(self):
        c = self.cell
        fps = c.fps
        film = [PYTHON, MAKE_FILM, "--size", c.size, "--frames", str(c.frames), "--fps", fps, "--peak", str(c.peak),
                "--start", str(round(c.at * rational(fps))), "--quiet", "-o", "-"]
        full = c.range == "full"
        convert = (f"zscale=pin=2020:tin=smpte2084:min=gbr:rin=full:p=2020:t=smpte2084:m=2020_ncl:"
                   f"r={'full' if full else 'tv'}:c={c.siting},format={c.pix_fmt}")
        encode = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", c.size, "-r", fps,
                  "-i", "-", "-vf", convert, "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                  "-colorspace", "bt2020nc", "-color_range", "pc" if full else "tv"]
        if c.chroma != "444":
            encode += ["-chroma_sample_location", c.siting]
        # A key frame every 5 frames: segments and ranges start between them;
        # HEVC with B-frames, so that decoding and presentation order differ.
        if c.codec == "hevc":
            params = f"log-level=error:keyint=5:min-keyint=5:bframes=3:b-adapt=0:chromaloc={SITINGS[c.siting]}:{X265_HDR10}"
            encode += ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", params]
        elif c.codec == "av1":
            encode += ["-c:v", "libsvtav1", "-preset", "12", "-g", "5", "-svtav1-params", "lp=2"]
        else:
            encode += ["-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8", "-g", "5", "-threads", "2"]
        encode += ["-f", {".hevc": "hevc", ".ivf": "ivf", ".obu": "obu"}[self.stream.suffix], self.stream]
        maker = subprocess.Popen([str(a) for a in film], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            run(encode, stdin=maker.stdout, what="ffmpeg (encoding)")
        finally:
            maker.stdout.close()
            made = maker.wait()
            err = maker.stderr.read().decode("utf-8", "replace")
        if made != 0:
            raise CheckFailed(f"make_film.py: status {made}: {first_line(err)}")

    def mux(self, stream):
        c = self.cell
        hevc = c.codec == "hevc"
        film = self.folder / ("film." + {"mp4-trim": "mp4", "vfr-mkv": "mkv"}.get(c.container, c.container))
        if c.container in ("hevc", "ivf", "obu"):
            shutil.copyfile(stream, film)
        elif c.container == "mkv":
            rate = [] if not hevc else ["--default-duration", f"0:{c.fps}fps"]
            # Where the stream cannot say where its chroma is, Matroska does
            # (horizontally 1 at the left sample, 2 halfway; vertically 2 halfway).
            siting = ["--chroma-siting", f"0:{2 if c.siting == 'center' else 1},2"] if sited_in_container(c) else []
            run(["mkvmerge", "-q", "-o", film] + rate + siting + [stream])
        elif c.container == "vfr-mkv":
            # A film with a stretch at twice the rate: frames of 1/24 s, then
            # of 1/48 s, then 1/24 s again (milliseconds, timestamps v2).
            times, at = [], 0.0
            for n in range(c.frames):
                times.append(at)
                at += 1000.0 / (48 if c.frames // 3 <= n < 2 * c.frames // 3 else 24)
            timestamps = self.folder / "timestamps.txt"
            timestamps.write_text("# timestamp format v2\n" + "".join(f"{t:.3f}\n" for t in times))
            run(["mkvmerge", "-q", "-o", film, "--timestamps", f"0:{timestamps}", stream])
        else:
            source, timescale = stream, []
            if hevc:
                # FFmpeg gives a bare HEVC stream's frames no presentation
                # times of their own (B-frames come out of order): mkvmerge,
                # which reads the picture order, times them first, in 10 us
                # units, fine enough for MP4's 1/24000 s to come out exact.
                source = self.folder / "timed.mkv"
                run(["mkvmerge", "-q", "-o", source, "--timestamp-scale", "10000",
                     "--default-duration", f"0:{c.fps}fps", stream])
                timescale = ["-video_track_timescale", c.fps.split("/")[0]]
            tag = ["-tag:v", "hvc1"] if hevc and c.container.startswith("mp4") else []
            whole = self.folder / "whole.mp4" if c.container == "mp4-trim" else film
            run(["ffmpeg", "-v", "error", "-y", "-i", source, "-c", "copy"] + tag + timescale + [whole])
            if c.container == "mp4-trim":
                # Cut after the first frames, on no key frame: FFmpeg copies
                # from the key frame before and writes an edit list that
                # drops the frames before the cut.
                start = c.trimmed / rational(c.fps)
                run(["ffmpeg", "-v", "error", "-y", "-ss", f"{start:.6f}", "-i", whole, "-c", "copy"] + tag + [film])
        return film


class CellRun:
    """The checks of one cell, in order; each records passed, failed,
    expected to fail (with the defect) or passed though expected to fail."""

    def __init__(self, cell, tool, work, report):
        self.cell, self.tool, self.report = cell, tool, report
        self.folder = work / cell.name
        self.results = {}

    def check(self, name, function):
        defect, steady = known_defect(self.cell, name)
        try:
            function()
        except CheckFailed as failure:
            self.results[name] = ("xfail" if defect else "fail", str(failure))
            label = f"XFAIL ({defect})" if defect else "FAIL"
            self.report(f"{label} {self.cell.name} {name}: {failure}")
            return False
        except Exception as error:  # a fault of the runner, told as the check's
            self.results[name] = ("fail", f"{type(error).__name__}: {error}")
            self.report(f"FAIL {self.cell.name} {name}: {type(error).__name__}: {error}")
            return False
        if defect and steady:
            self.results[name] = ("xpass", defect)
            self.report(f"XPASS {self.cell.name} {name}: passes, though marked as failing ({defect}): unmark it")
        elif defect:
            self.results[name] = ("pass", "")
            self.report(f"note: {self.cell.name} {name} passes this time ({defect}: fails only in some runs)")
        else:
            self.results[name] = ("pass", "")
        return True

    def tool_run(self, *arguments, statuses=(0,)):
        return run([self.tool] + list(arguments), statuses=statuses)

    def run_all(self, blocks_folder):
        c = self.cell
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        film = Film(c, self.folder)
        if not self.check("make", lambda: film.make(self.tool)):
            return
        self.film, self.measured = film.path, film.measured
        self.frame = c.count // 2  # preview's and render's frame: after a key frame, not on one
        for name, function in [
            ("shape", self.shape), ("count", self.count), ("inspect", self.inspect),
            ("frame-count", self.frame_count), ("extract", self.extract), ("compare", self.compare),
            ("simulate", lambda: self.simulate(blocks_folder)), ("analyze", self.analyze),
            ("segments", self.segments), ("preview", self.preview), ("render-sdr", self.render_sdr),
            ("render-split", self.render_split), ("render-pq", self.render_pq)] + (
                [] if c.hdr10plus else [("metadata", self.with_metadata)]):
            self.check(name, function)

    # The film is what the cell says (else the other checks prove less).
    def shape(self):
        c = self.cell
        s = ffprobe(self.film, "stream=width,height,pix_fmt,color_range,color_transfer,chroma_location,avg_frame_rate,r_frame_rate")
        want = {"width": c.width, "height": c.height, "pix_fmt": c.pix_fmt,
                "color_range": "pc" if c.range == "full" else "tv", "color_transfer": "smpte2084"}
        # FFmpeg's HEVC decoder gives 4:2:2 no chroma location, whatever the container says.
        if sited_in_stream(c) or (sited_in_container(c) and c.codec != "hevc"):
            want["chroma_location"] = c.siting
        got = {k: s.get(k) for k in want}
        expect(got == want, f"ffprobe: the film is {got}, the cell wants {want}")
        # Matroska keeps times in milliseconds: the rate to a thousandth. A
        # bare stream has none.
        if c.container not in ("hevc", "obu", "vfr-mkv"):
            rate = s["avg_frame_rate"] if s["avg_frame_rate"] != "0/0" else s["r_frame_rate"]  # IVF gives no average
            expect(abs(rational(rate) / rational(c.fps) - 1) < 1e-3, f"ffprobe: the film's rate is {rate}, the cell's {c.fps}")

    def count(self):
        if self.cell.codec == "hevc":
            self.probed = int(ffprobe(self.film, "stream=nb_read_frames", count=True)["nb_read_frames"])
        else:
            # FFmpeg's libdav1d decoder keeps the frames an edit list discards:
            # AV1's frames are its packets (temporal units), less those.
            packets = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                           "-of", "csv=p=0", self.film]).out.split()
            self.probed = sum(1 for flags in packets if "D" not in flags)
        expect(self.probed == self.cell.count, f"ffprobe: {self.probed} frames, the cell made {self.cell.count}")

    def truth(self):
        return getattr(self, "probed", self.cell.count)

    def inspect(self):
        c = self.cell
        if c.hdr10plus:
            r = self.tool_run("inspect", self.film)
            header = r.out.splitlines()[0]
            expect(f" {self.truth()} frames" in header, f"inspect: '{header}', ffprobe counts {self.truth()} frames")
        else:
            r = self.tool_run("inspect", self.film, statuses=(1,))
            expect(f"no HDR10+ metadata in {self.truth()} frames" in r.err,
                   f"inspect: '{first_line(r.err)}', ffprobe counts {self.truth()} frames")

    def frame_count(self):
        r = self.tool_run("analyze", self.film, "--frame-count")
        expect(r.out.strip() == str(self.truth()), f"analyze --frame-count: {r.out.strip()}, ffprobe counts {self.truth()}")

    def extract(self):
        out = self.folder / "extracted.json"
        if not self.cell.hdr10plus:
            r = self.tool_run("extract", self.film, "-o", out, "--no-progress", statuses=(1,))
            expect(f"no HDR10+ metadata in {self.truth()} frames" in r.err, f"extract: '{first_line(r.err)}'")
            return
        self.tool_run("extract", self.film, "-o", out, "--no-progress")
        entries = len(scene_info(out))
        expect(entries == self.truth(), f"extract: {entries} SceneInfo entries, ffprobe counts {self.truth()} frames")
        self.expect_same_metadata(self.measured, out, "extract")

    def expect_same_metadata(self, written, read, what):
        """`read` holds the metadata written from `written`: frame for frame,
        or shifted by the frames an edit list dropped."""
        result_file = self.folder / f"compare-{what}.json"
        shift = self.cell.trimmed
        r = self.tool_run("compare", written, read, "--json", result_file, statuses=(0, 1))
        result = json.loads(result_file.read_text())
        if not shift:
            expect(r.returncode == 0 and result["identical"],
                   lambda: f"compare {written.name} {read.name}: not identical: " + next(
                       (line.strip() for line in r.out.splitlines() if line.startswith("different")), first_line(r.out)))
            return
        # The film's frame i is the written metadata's frame i + shift.
        expect(result["offset"] == -shift and result["identical_after_offset"]
               and result["compared_frames"] == self.truth() and result["b"]["frames"] == self.truth(),
               f"compare {written.name} {read.name}: offset {result['offset']} (want {-shift}), "
               f"{result['b']['frames']} frames (want {self.truth()}), agree after it: {result['identical_after_offset']}")

    def compare(self):
        if self.cell.hdr10plus:
            self.expect_same_metadata(self.measured, self.film, "film")
            return
        # A film without HDR10+ against metadata: every frame missing on its side.
        result_file = self.folder / "compare-film.json"
        self.tool_run("compare", self.measured, self.film, "--json", result_file, statuses=(1,))
        result = json.loads(result_file.read_text())
        expect(result["b"]["frames"] == self.truth() and result["b"]["with_metadata"] == 0,
               f"compare: B has {result['b']['frames']} frames, {result['b']['with_metadata']} with metadata")

    def simulate(self, blocks_folder):
        out = self.folder / "simulate"
        # Without HDR10+ the layer takes the static path, whose tables come
        # from a preset: with none, no block (status 3, each frame 1416 zero bytes).
        self.tool_run("simulate", self.film, "--panel", PANEL, "--out", out, "--no-progress",
                      statuses=(0,) if self.cell.hdr10plus else (0, 3))
        blocks = (out / "blocks.bin").read_bytes()
        expect(len(blocks) == BLOCK_BYTES * self.truth(),
               f"simulate: blocks.bin holds {len(blocks) / BLOCK_BYTES:g} blocks, ffprobe counts {self.truth()} frames")
        if not self.cell.hdr10plus or self.cell.trimmed:
            return
        # The film's metadata gives the blocks the metadata it was made from gives.
        out = self.folder / "simulate-measured"
        self.tool_run("simulate", self.measured, "--panel", PANEL, "--out", out, "--no-progress")
        expect((out / "blocks.bin").read_bytes() == blocks,
               "simulate: the film's blocks.bin differs from that of the measured.json injected into it")
        if self.cell.arm64 and blocks_folder:
            shutil.copyfile(self.measured, blocks_folder / f"{self.cell.name}.json")
            digests = block_digests(self.tool, self.measured, self.folder / "simulate-panels")
            (blocks_folder / f"{self.cell.name}.sha256").write_text(digests)

    def analyze(self):
        out = self.folder / "analysis"
        self.tool_run("analyze", self.film, "--out", out, "--no-progress", "--jobs", "2", *analysis_options(self.cell))
        entries = len(scene_info(out / "measured.json"))
        expect(entries == self.truth(), f"analyze: {entries} SceneInfo entries, ffprobe counts {self.truth()} frames")
        # The same pictures, in a container or not, measure the same (unless
        # only the container says where their chroma is, or it dropped some).
        if not self.cell.trimmed and not (sited_in_container(self.cell) and self.cell.siting != "left"):
            self.tool_run("compare", self.measured, out / "measured.json")

    def segments(self):
        n, half = self.truth(), self.truth() // 2
        rows = []
        for first, last in ((0, half - 1), (half, n - 1)):
            rows.append(self.folder / f"frames-{first}-{last}.rows")
            self.tool_run("analyze", self.film, "--frames", f"{first}-{last}", "--rows", rows[-1], "--no-progress",
                          "--jobs", "2")
        merged = self.folder / "merged"
        self.tool_run("analyze", self.film, "--merge", rows[1], rows[0], "--out", merged, *analysis_options(self.cell))
        single = self.folder / "analysis"
        for name in ("measured.json", "analysis.csv", "report.html"):
            expect((merged / name).read_bytes() == (single / name).read_bytes(),
                   f"analyze --merge of frames 0-{half - 1} and {half}-{n - 1}: {name} differs from the single run's")

    @property
    def record_rendering(self):
        """What `table` shows of frame K with the measured metadata: its
        record's table, or where the record's source peak is 0 (a black
        scene: the curve has nothing to normalise to) the static path, BT.2390."""
        entry = scene_info(self.measured)[self.frame + self.cell.trimmed]
        return "table" if max(entry["LuminanceParameters"]["MaxScl"]) else "bt2390"

    @property
    def shown(self):
        """What `table` shows of frame K of the film: as above, or for a film
        without HDR10+ the panel's static path."""
        return self.record_rendering if self.cell.hdr10plus else "bt2390"

    def preview(self, folder="preview", *options):
        out = self.folder / folder
        self.tool_run("preview", self.film, "--panel", PANEL, "--frames", str(self.frame), "--out", out,
                      "--no-progress", "--jobs", "2", *options)
        for rendering in (self.record_rendering if options else self.shown, "clip"):
            picture = out / f"frame{self.frame}-p{PANEL}-{rendering}.png"
            expect(picture.exists(), f"preview: no {picture.name}")
            expect(png_size(picture) == (self.cell.width, self.cell.height),
                   f"preview: {picture.name} is {png_size(picture)}, the film {self.cell.size}")

    @property
    def render_pix_fmt(self):
        """What render's SDR video holds: 4:2:0, or 4:4:4 for a picture of odd
        width or height, which 4:2:0 cannot code at its size."""
        return "yuv444p" if self.cell.width % 2 or self.cell.height % 2 else "yuv420p"

    def preview_ycbcr(self, rendering, folder="preview"):
        """Preview's picture of the frame, through the conversion render uses
        (libswscale: BT.709 matrix, full range in, limited out, bilinear,
        accurate rounding, 4:2:0 sited left or 4:4:4), as planar 8-bit Y'CbCr."""
        picture = self.folder / folder / f"frame{self.frame}-p{PANEL}-{rendering}.png"
        expect(picture.exists(), f"no preview picture {picture.name} to compare with")
        scale = ("scale=flags=bilinear+accurate_rnd+full_chroma_inp:in_range=pc:out_range=tv:out_color_matrix=bt709:"
                 "out_h_chr_pos=0:out_v_chr_pos=128")
        return run(["ffmpeg", "-v", "error", "-i", picture, "-vf", scale, "-f", "rawvideo", "-pix_fmt",
                    self.render_pix_fmt, "-"]).stdout

    def decoded_frame(self, video, index):
        return run(["ffmpeg", "-v", "error", "-i", video, "-vf", f"select=eq(n\\,{index})", "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", self.render_pix_fmt, "-"]).stdout

    @property
    def chroma_size(self):
        w, h = self.cell.width, self.cell.height
        return (w, h) if self.render_pix_fmt == "yuv444p" else ((w + 1) // 2, (h + 1) // 2)

    def planes(self, data):
        w, h = self.cell.width, self.cell.height
        cw, ch = self.chroma_size
        return data[:w * h], data[w * h:w * h + cw * ch], data[w * h + cw * ch:]

    def render_sdr(self):
        out = self.folder / "render-sdr.mkv"
        self.tool_run("render", self.film, "--panel", PANEL, "-o", out, "--crf", "0", "--encoder-preset", "ultrafast",
                      "--no-progress", "--jobs", "2")
        rendered = int(ffprobe(out, "stream=nb_read_frames", count=True)["nb_read_frames"])
        expect(rendered == self.truth(), f"render: {rendered} frames written, ffprobe counts {self.truth()} in the film")
        # Every frame keeps its time (variable rates too).
        if self.cell.container not in ("hevc", "obu"):  # a bare stream has no times to keep
            times = lambda path: sorted(float(f["pts_time"]) for f in ffprobe(path, "frame=pts_time", frames=True))
            source, written = times(self.film), times(out)
            shift = written[0] - source[0]
            expect(all(abs(a + shift - b) < 0.002 for a, b in zip(source, written)),
                   f"render: frame times {written[:6]}... differ from the film's {source[:6]}...")
        self.expect_preview_frame(out, self.frame, self.shown)

    def expect_preview_frame(self, video, index, rendering, folder="preview"):
        frame = self.decoded_frame(video, index)
        picture = self.preview_ycbcr(rendering, folder)
        expect(frame == picture, lambda: f"render --crf 0: frame {self.frame} differs from preview's {rendering} picture "
                                         f"of it ({self.differing(frame, picture)})")

    def differing(self, a, b):
        if len(a) != len(b):
            return f"{len(a)} bytes against {len(b)}"
        w = self.cell.width
        first = next(i for i in range(len(a)) if a[i] != b[i])
        differ = sum(1 for x, y in zip(a, b) if x != y)
        where = f"Y' at {first % w},{first // w}" if first < w * self.cell.height else f"chroma byte {first}"
        return f"{differ} of {len(a)} bytes, first {where}: {a[first]} against {b[first]}"

    def render_split(self):
        out = self.folder / "render-split.mkv"
        self.tool_run("render", self.film, "--panel", PANEL, "-o", out, "--crf", "0", "--encoder-preset", "ultrafast",
                      "--split", "clip", "--frames", f"{self.frame}-{self.frame}", "--no-progress", "--jobs", "2")
        frame = self.planes(self.decoded_frame(out, 0))
        table, clip = self.planes(self.preview_ycbcr(self.shown)), self.planes(self.preview_ycbcr("clip"))
        w, h = self.cell.width, self.cell.height
        # Left of the divider the table, right of it the clip; chroma, filtered
        # across columns, is compared a few samples clear of the divider.
        middle = (w // 2) & ~1
        cw, ch = self.chroma_size
        for plane, width, rows, margin in ((0, w, h, 2), (1, cw, ch, 3), (2, cw, ch, 3)):
            centre = middle if plane == 0 or cw == w else middle // 2
            for y in range(rows):
                row = slice(y * width, (y + 1) * width)
                got, left, right = frame[plane][row], table[plane][row], clip[plane][row]
                expect(got[:centre - margin] == left[:centre - margin],
                       f"render --split clip: plane {plane} row {y} left of the divider is not preview's {self.shown} picture")
                expect(got[centre + margin:] == right[centre + margin:],
                       f"render --split clip: plane {plane} row {y} right of the divider is not preview's clip picture")

    def with_metadata(self):
        """An HDR10 film shown with its measured.json (--metadata): preview's
        table picture, and render's lossless frame equal to it."""
        self.preview("preview-metadata", "--metadata", self.measured)
        out = self.folder / "render-metadata.mkv"
        self.tool_run("render", self.film, "--panel", PANEL, "-o", out, "--crf", "0", "--encoder-preset", "ultrafast",
                      "--metadata", self.measured, "--no-progress", "--jobs", "2")
        self.expect_preview_frame(out, self.frame, self.record_rendering, "preview-metadata")

    def render_pq(self):
        out = self.folder / "render-pq.mkv"
        last = min(self.truth() - 1, 1)
        self.tool_run("render", self.film, "--panel", PANEL, "-o", out, "--output", "pq", "--split", "bt2390",
                      "--frames", f"0-{last}", "--encoder-preset", "ultrafast", "--no-progress", "--jobs", "2")
        s = ffprobe(out, "stream=nb_read_frames,color_transfer,width,height", count=True)
        want = {"nb_read_frames": str(last + 1), "color_transfer": "smpte2084", "width": self.cell.width,
                "height": self.cell.height}
        got = {k: s.get(k) for k in want}
        expect(got == want, f"render --output pq: {got}, want {want}")


# The panels the metadata is simulated on for the arm64 comparison: dim,
# the matrix's own, and above most films' peaks.
BLOCK_PANELS = ("100", PANEL, "4000")


def block_digests(tool, metadata, folder):
    """`simulate` of the metadata on each of BLOCK_PANELS: a line per panel,
    its number and the SHA-256 of its blocks.bin."""
    lines = []
    for panel in BLOCK_PANELS:
        out = folder / f"panel-{panel}"
        shutil.rmtree(out, ignore_errors=True)
        run([tool, "simulate", metadata, "--panel", panel, "--out", out, "--no-progress"])
        lines.append(f"{panel} {hashlib.sha256((out / 'blocks.bin').read_bytes()).hexdigest()}\n")
    return "".join(lines)


def check_blocks(tool, folder):
    """The arm64 part: the metadata some cells measured, simulated by `tool`,
    gives blocks.bin equal, byte for byte, to the x86_64 run's."""
    names = sorted(p.stem for p in folder.glob("*.json"))
    if not names:
        print(f"matrix: no metadata in {folder} (run the matrix on x86_64 first)", file=sys.stderr)
        return 2
    failed = 0
    with tempfile.TemporaryDirectory(prefix="tonemill-matrix-blocks-") as scratch:
        for name in names:
            try:
                digests = block_digests(tool, folder / f"{name}.json", Path(scratch) / name)
                expected = (folder / f"{name}.sha256").read_text()
                differing = [a.split()[0] for a, b in zip(digests.splitlines(), expected.splitlines()) if a != b]
                expect(digests == expected, lambda: f"simulate --panel {', '.join(differing)}: blocks.bin differs "
                                                    f"from the x86_64 run's")
                print(f"ok {name}: blocks.bin on {', '.join(BLOCK_PANELS)} cd/m2 equal to x86_64's")
            except CheckFailed as failure:
                failed += 1
                print(f"FAIL {name} blocks: {failure}")
    print(f"matrix blocks: {len(names) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cells", nargs="*", help="cells to run, by name (default: all)")
    parser.add_argument("--tool", default=str(ROOT / "build/tools/tonemill"))
    parser.add_argument("--work", default=str(ROOT / "build/matrix"), help="folder of the films and outputs")
    parser.add_argument("--jobs", type=int, default=2, help="cells made and checked at once")
    parser.add_argument("--list", action="store_true", help="list the cells and exit")
    parser.add_argument("--blocks", help="simulate the metadata in this folder and compare the blocks (arm64)")
    args = parser.parse_args()
    tool = str(Path(args.tool).resolve())
    if args.blocks:
        return check_blocks(tool, Path(args.blocks))
    if args.list:
        for c in CELLS:
            print(f"{c.name:26} {c.size:10} {c.codec:8} {c.container:9} {c.fps:>10} fps {c.bits:2}-bit {c.chroma} "
                  f"{c.range:7} {c.siting if c.chroma != '444' else '-':10} {'HDR10+' if c.hdr10plus else 'HDR10':6} {c.frames} frames")
        return 0
    unknown = set(args.cells) - {c.name for c in CELLS}
    if unknown:
        print(f"matrix: no cell named {', '.join(sorted(unknown))} (--list names them)", file=sys.stderr)
        return 2
    if not os.access(tool, os.X_OK):
        print(f"matrix: no tool at {tool} (build it first)", file=sys.stderr)
        return 2
    cells = [c for c in CELLS if not args.cells or c.name in args.cells]
    work = Path(args.work).resolve()
    blocks_folder = work / "arm64-blocks"
    shutil.rmtree(blocks_folder, ignore_errors=True)
    blocks_folder.mkdir(parents=True)
    lock = threading.Lock()

    def report(line):
        with lock:
            print(line, flush=True)

    def one(cell):
        started = time.monotonic()
        cell_run = CellRun(cell, tool, work, report)
        cell_run.run_all(blocks_folder)
        return cell, cell_run.results, time.monotonic() - started

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        done = [future.result() for future in [pool.submit(one, c) for c in cells]]
    return summarise(done, time.monotonic() - started)


def summarise(done, seconds):
    tally = {"pass": 0, "fail": 0, "xfail": 0, "xpass": 0}
    print(f"\n{'cell':26} {'checks':>6} {'passed':>6} {'failed':>6} {'expected':>8} {'time':>7}  failing")
    for cell, results, elapsed in done:
        kinds = [kind for kind, _ in results.values()]
        for kind in kinds:
            tally[kind] += 1
        failing = [f"{name}" + ("(expected)" if kind == "xfail" else "(passes: unmark)" if kind == "xpass" else "")
                   for name, (kind, _) in results.items() if kind != "pass"]
        print(f"{cell.name:26} {len(kinds):6} {kinds.count('pass'):6} {kinds.count('fail') + kinds.count('xpass'):6} "
              f"{kinds.count('xfail'):8} {elapsed:6.1f}s  {' '.join(failing)}")
    failed = tally["fail"] + tally["xpass"]
    print(f"matrix: {len(done)} cells, {tally['pass']} checks passed, {failed} failed"
          f" ({tally['xpass']} of them expected to fail but passing), {tally['xfail']} expected failures;"
          f" {seconds:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
