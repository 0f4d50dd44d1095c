#!/usr/bin/env python3
"""Remakes the seed corpus of the video fuzz target (fuzz/corpus/video) from
the committed test streams: AV1 OBUs of an IVF file, the same with av1C-style
configOBUs in front, and length-prefixed HEVC packets made from Annex-B
streams. Run from the repository root."""
import os
import re

DATA = "tests/data"
OUT = "fuzz/corpus/video"


def ivf_frames(path):
    data = open(path, "rb").read()
    pos = int.from_bytes(data[6:8], "little")
    while pos + 12 <= len(data):
        size = int.from_bytes(data[pos:pos + 4], "little")
        yield data[pos + 12:pos + 12 + size]
        pos += 12 + size


def annexb_pictures(path):
    """NAL units grouped per picture (a slice with first_slice_segment_in_pic_flag starts one)."""
    data = open(path, "rb").read()
    units = [u.rstrip(b"\0") for u in re.split(b"\0\0\1", data)[1:]]
    pictures, current = [], []
    for u in units:
        t = (u[0] >> 1) & 0x3F
        current.append(u)
        if t < 32 and len(u) > 2 and u[2] & 0x80:
            pictures.append(current)
            current = []
    return pictures


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    for encoder in ("aom", "svt", "rav1e"):
        obus = b"".join(list(ivf_frames(f"{DATA}/containers/av1-{encoder}.ivf"))[:4])
        write(f"av1-{encoder}-obus", bytes([0]) + obus[:8000])
    first = next(ivf_frames(f"{DATA}/containers/av1-svt.ivf"))
    write("av1-config-obus", bytes([1, min(len(first), 255)]) + first[:255] + first[:2000])
    for name, size_code, size in (("hevc-dhdr10-len4", 2, 4), ("hevc-tos-len2", 1, 2)):
        source = "dhdr10-opt.hevc" if "dhdr10" in name else "ToS-s61.h265"
        out = bytearray([2, size_code])
        for picture in annexb_pictures(f"{DATA}/hdr10plus/{source}")[:6]:
            packet = b"".join(len(u).to_bytes(size, "big") + u for u in picture)
            out += len(packet).to_bytes(2, "big") + packet
        write(name, bytes(out))


if __name__ == "__main__":
    main()
