#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

Each seed is built here from named fields so that it says what it exercises;
rerun after changing a seed. Inputs found by fuzzing that showed a fault are
saved next to these under a name starting with "regression-" and are never
rewritten by this script.
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Dataspace fields (standard << 16, transfer << 22, range << 27).
BT709, BT2020, DCI_P3 = 1 << 16, 6 << 16, 10 << 16
LINEAR, SRGB, GAMMA22, PQ, HLG = 1 << 22, 2 << 22, 4 << 22, 7 << 22, 8 << 22
RANGE_FULL = 1 << 27


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# ---- preset files -------------------------------------------------------

def table(points, base):
    return {"x-values": [i * 1023 // (points - 1) for i in range(points)],
            "y-values": [(base + 97 * i) & 0xffff for i in range(points)]}


def preset_seeds():
    good = {
        "eotf": [dict(function="st2084-pq", max_luminance=1000, **table(65, 1)),
                 dict(function="st2084-pq", max_luminance=4000, **table(65, 2)),
                 dict(function="hlg", **table(65, 3))],
        "oetf": [dict(function="gamma2.2", product_peak=500, max_luminance=1000, default=True,
                      **table(33, 4)),
                 dict(function="gamma2.2", product_peak=1000, max_luminance=4000, **table(33, 5))],
        "gamut_mapping": [{"source": "bt2020", "target": "bt709",
                           "values": [1660, -588, -73, -125, 1133, -8, -18, -101, 1119]}],
    }
    write("preset", "empty", b"")
    write("preset", "empty-object", "{}")
    write("preset", "valid", json.dumps(good))
    write("preset", "truncated", json.dumps(good)[:700])
    write("preset", "top-level-array", json.dumps([good]))
    write("preset", "members-not-arrays", '{"eotf": 5, "oetf": "x", "gamut_mapping": null}')
    bad = {
        "eotf": [
            {"max_luminance": 1000, **table(65, 1)},                     # no function
            dict(function="st2084-pq", **{"x-values": list(range(65)), "y-values": list(range(64))}),
            dict(function="ST2084-PQ", **table(65, 1)),                  # unknown name
            dict(function=7, **table(65, 1)),                            # not text
            dict(function="hlg", max_luminance=-5, **table(65, 1)),      # negative key
            dict(function="hlg", max_luminance=4294967296, **table(65, 1)),
            {"function": "linear", "x-values": 3, "y-values": "abc"},
            dict(function="linear", **{"x-values": [1.5] * 65, "y-values": [[1]] * 65}),
            "not an object",
        ],
        "oetf": [
            dict(function="gamma2.2", **table(65, 1)),                   # 65 points in an OETF
            dict(function="srgb", product_peak="500", default="yes", **table(33, 2)),
            dict(function="srgb", product_peak=0, max_luminance=0, default=True, **table(33, 3)),
        ],
        "gamut_mapping": [
            {"source": "BT709", "target": "bt2020", "values": [1] * 9},
            {"source": "bt709", "target": "bt2020"},
            {"source": "bt709"},
            {"source": 1, "target": ["bt709"], "values": [1] * 9},
            {"source": "adobe rgb", "target": "bt601-625 unadjusted",
             "values": [2147483648, -2147483649, 1e30, -1, 0, "x", None, True, 0.5]},
        ],
    }
    write("preset", "bad-entries", json.dumps(bad))
    write("preset", "deep-nesting", "[" * 2000 + "]" * 2000)
    write("preset", "binary", bytes(range(256)))


# ---- frames ---------------------------------------------------------------

def record(targeted=0, maxscl=(0, 0, 0), percentiles=(), flag=0, knee=(0, 0), anchors=(),
           anchor_count=None, percentile_count=None):
    """The 312-byte host record."""
    data = bytearray(312)
    struct.pack_into("<I3I", data, 180, targeted, *maxscl)
    data[196] = len(percentiles) if percentile_count is None else percentile_count
    for i, (percentage, value) in enumerate(percentiles[:15]):
        data[197 + i] = percentage
        struct.pack_into("<I", data, 212 + 4 * i, value)
    count = len(anchors) if anchor_count is None else anchor_count
    struct.pack_into("<4H", data, 272, flag, knee[0], knee[1], count)
    for i, anchor in enumerate(anchors[:15]):
        struct.pack_into("<H", data, 280 + 2 * i, anchor)
    return bytes(data)


BRIGHT = record(maxscl=(40000, 30000, 20000),
                percentiles=list(zip((1, 5, 10, 25, 50, 75, 90, 95, 99),
                                     (10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000))))
GRADED = record(targeted=1000, maxscl=(40000, 30000, 20000), flag=1, knee=(1024, 1638),
                percentiles=list(zip((1, 5, 10, 25, 50, 75, 90, 95, 99),
                                     (10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000))),
                anchors=(511, 614, 665, 716, 767, 818, 870, 921, 972))


def layer(index, dataspace, maximum, rec=None, minimum=0, wrong_size=False, premult=False):
    flags = (1 if rec is not None else 0) | (2 if wrong_size else 0) | (4 if premult else 0)
    data = struct.pack("<BIIIB", index, dataspace & 0xffffffff, minimum, maximum, flags)
    return data + (rec if rec is not None else b"")


def frame(layers, target=None, panel=None, tm_first=False):
    flags = (1 if target is not None else 0) | (2 if panel is not None else 0) | (4 if tm_first else 0)
    data = struct.pack("<B", flags)
    if target is not None:
        data += struct.pack("<I", target)
    if panel is not None:
        data += struct.pack("<II", *panel)
    return data + struct.pack("<B", len(layers)) + b"".join(layers)


def run(frames, filled_store=True):
    return struct.pack("<B", 1 if filled_store else 0) + b"".join(frames)


def frame_seeds():
    hdr10 = BT2020 | PQ | RANGE_FULL
    sdr_target = BT709 | GAMMA22 | RANGE_FULL
    write("frame", "one-hdr10plus-layer", run([frame([layer(0, hdr10, 4000, BRIGHT)],
                                                     sdr_target, (0, 500), tm_first=True)]))
    write("frame", "guided-curve", run([frame([layer(3, hdr10, 1000, GRADED)], sdr_target, (0, 600))]))
    write("frame", "five-hdr10plus-layers",
          run([frame([layer(i, hdr10, 1000 * (i + 1), BRIGHT if i % 2 else GRADED) for i in range(5)],
                     sdr_target, (0, 500))]))
    write("frame", "preset-layers",
          run([frame([layer(0, BT2020 | PQ, 1000), layer(1, BT2020 | HLG, 4000),
                      layer(2, DCI_P3 | LINEAR, 600), layer(3, BT709 | SRGB, 100)],
                     sdr_target, (0, 1000))]))
    write("frame", "preset-layers-empty-store",
          run([frame([layer(0, BT2020 | PQ, 1000), layer(1, BT709 | SRGB, 100)], sdr_target, (0, 500))],
              filled_store=False))
    write("frame", "mixed-sticky-records",
          run([frame([layer(5, hdr10, 4000, BRIGHT), layer(2, BT2020 | PQ, 1000)], sdr_target, (0, 500)),
               frame([layer(5, hdr10, 4000), layer(2, BT2020 | PQ, 4000)]),
               frame([layer(5, hdr10, 4000, BRIGHT, wrong_size=True, premult=True)])]))
    over_capacity = record(targeted=400, maxscl=(0xffffffff, 0, 7), flag=1, knee=(4095, 4095),
                           anchors=(1023,) * 15, anchor_count=65535, percentile_count=255,
                           percentiles=[(99, 0xffffffff)] * 15)
    write("frame", "counts-above-capacity",
          run([frame([layer(0, hdr10, 0xffffffff, over_capacity)], 0x7fffffff, (0xffffffff, 0xffffffff))]))
    write("frame", "fifteen-anchors",
          run([frame([layer(0, hdr10, 1000, record(targeted=1000, flag=1, knee=(100, 200),
                                                   anchors=tuple(range(0, 1023, 70))))], sdr_target, (0, 0))]))
    write("frame", "knee-at-full-scale",
          run([frame([layer(0, hdr10, 1000, record(flag=1, targeted=500, knee=(4095, 2000),
                                                   anchors=(512,) * 9))], sdr_target, (0, 500))]))
    write("frame", "invalid-indices",
          run([frame([layer(31, hdr10, 1000, BRIGHT, premult=True), layer(16, SRGB, 100),
                      layer(15, SRGB, 100)])]))
    write("frame", "sixteen-layers",
          run([frame([layer(i, (i * 0x00c10000) & 0x3fff0000, 100 * i) for i in range(16)], SRGB, (0, 100))]))
    write("frame", "no-layers", run([frame([], tm_first=True), frame([], sdr_target, (1, 2))]))


# ---- metadata for the host simulator's readers -------------------------------

JSON_READER, HEVC_READER, RAW_READER, PAYLOAD_READER, DETECTED_READER = range(5)


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        self.bits += [(value >> (width - 1 - i)) & 1 for i in range(width)]

    def bytes(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, padded[i:i + 8])), 2) for i in range(0, len(padded), 8))


def payload(targeted=1000, maxscl=(40000, 30000, 20000), average=5000, percentiles=(), bright=0,
            curve=None, saturation=None, windows=1, grid=None, version=1):
    """An HDR10+ (ST 2094-40, application 4) payload from its T.35 country code on."""
    out = BitWriter()
    for value, width in ((0xB5, 8), (0x003C, 16), (0x0001, 16), (4, 8), (version, 8), (windows, 2)):
        out.put(value, width)
    for _ in range(1, windows):  # geometry of windows 1 and 2
        for value, width in ((0, 16), (0, 16), (1919, 16), (1079, 16), (960, 16), (540, 16), (0, 8),
                             (100, 16), (400, 16), (300, 16), (1, 1)):
            out.put(value, width)
    out.put(targeted, 27)
    out.put(1 if grid else 0, 1)
    if grid:
        rows, cols = grid
        out.put(rows, 5)
        out.put(cols, 5)
        for i in range(rows * cols):
            out.put(i & 15, 4)
    for _ in range(windows):
        for value in maxscl:
            out.put(value, 17)
        out.put(average, 17)
        out.put(len(percentiles), 4)
        for percentage, value in percentiles:
            out.put(percentage, 7)
            out.put(value, 17)
        out.put(bright, 10)
    out.put(0, 1)  # mastering_display_actual_peak_luminance_flag
    for _ in range(windows):
        out.put(1 if curve else 0, 1)
        if curve:
            (kx, ky), anchors = curve
            out.put(kx, 12)
            out.put(ky, 12)
            out.put(len(anchors), 4)
            for anchor in anchors:
                out.put(anchor, 10)
        out.put(1 if saturation is not None else 0, 1)
        if saturation is not None:
            out.put(saturation, 6)
    return out.bytes()


def emulation_prevention(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def sei_nal(message):
    """A prefix SEI NAL unit with one user_data_registered_itu_t_t35 message."""
    size = len(message)
    rbsp = bytes([4]) + bytes([255] * (size // 255)) + bytes([size % 255]) + message + b"\x80"
    return b"\x00\x00\x00\x01" + bytes([39 << 1, 1]) + emulation_prevention(rbsp)


def slice_nal(nal_type=1):
    """The first slice segment of a picture (only its first header bit matters here)."""
    return b"\x00\x00\x01" + bytes([nal_type << 1, 1, 0x80 | 0x20, 0x00, 0x80])


PERCENTILES = list(zip((1, 5, 10, 25, 50, 75, 90, 95, 99),
                       (10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000)))
GRADED_CURVE = ((1024, 1638), (511, 614, 665, 716, 767, 818, 870, 921, 972))


def metadata_seeds():
    def seed(name, reader, data):
        write("metadata", name, bytes([reader]) + (data.encode() if isinstance(data, str) else data))

    scene = {"LuminanceParameters": {"MaxScl": [40000, 30000, 20000], "AverageRGB": 5000,
                                     "LuminanceDistributions": {
                                         "DistributionIndex": [p for p, _ in PERCENTILES],
                                         "DistributionValues": [v for _, v in PERCENTILES]}},
             "NumberOfWindows": 1, "TargetedSystemDisplayMaximumLuminance": 1000}
    graded = dict(scene, BezierCurveData={"KneePointX": 1024, "KneePointY": 1638,
                                          "Anchors": list(GRADED_CURVE[1])})
    seed("json-two-frames", JSON_READER, json.dumps({"SceneInfo": [scene, graded]}))
    seed("json-bad-field", JSON_READER,
         json.dumps({"SceneInfo": [dict(scene, NumberOfWindows=0), {"LuminanceParameters": 5}]}))
    seed("json-not-metadata", JSON_READER, '{"Scenes": []}')
    seed("json-detected", DETECTED_READER, json.dumps({"SceneInfo": [graded]}))

    plain = payload(percentiles=PERCENTILES)
    with_curve = payload(percentiles=PERCENTILES, curve=GRADED_CURVE, saturation=20)
    three_windows = payload(windows=3, grid=(2, 3), curve=((0, 0), tuple(range(0, 1023, 70))),
                            percentiles=[(100, 131071)] * 15)
    seed("payload-statistics", PAYLOAD_READER, plain)
    seed("payload-curve", PAYLOAD_READER, with_curve)
    seed("payload-three-windows", PAYLOAD_READER, three_windows)
    seed("payload-truncated", PAYLOAD_READER, with_curve[:20])
    seed("payload-version-2", PAYLOAD_READER, payload(version=2))
    seed("raw-three-payloads", RAW_READER, plain + b"\x00\x00" + with_curve + three_windows)
    seed("raw-detected", DETECTED_READER, with_curve)

    stream = (sei_nal(plain) + slice_nal(19) + slice_nal(1) + sei_nal(with_curve) + slice_nal(1)
              + sei_nal(b"\xB5\x00\x31\x00\x00\x00\x00") + slice_nal(1))
    seed("hevc-three-pictures", HEVC_READER, stream)
    seed("hevc-detected", DETECTED_READER, stream)
    seed("hevc-sei-size-too-large", HEVC_READER,
         b"\x00\x00\x01" + bytes([39 << 1, 1, 4, 200]) + plain + b"\x80" + slice_nal(1))


if __name__ == "__main__":
    preset_seeds()
    frame_seeds()
    metadata_seeds()
