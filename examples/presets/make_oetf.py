#!/usr/bin/env python3
"""The OETF tables of example.json: 33 points, x in 16-bit linear input
(relative to max_luminance), y in 10-bit output codes.

Light is rolled off from max_luminance to product_peak with the extended
Reinhard curve, l' = l (1 + l / w^2) / (1 + l), where l is the light relative
to product_peak and w = max_luminance / product_peak (the identity when the two
are equal), then encoded with the entry's transfer: gamma 2.2 or the sRGB
piecewise curve (IEC 61966-2-1). Codes are rounded to the nearest.

    make_oetf.py              print the "oetf" array as example.json holds it
    make_oetf.py --check F    exit 1 unless F's OETF tables are these
"""

import json
import sys

# (function, product_peak, max_luminance, default)
ENTRIES = [
    ("gamma2.2", 500, 1000, True),
    ("gamma2.2", 500, 4000, False),
    ("gamma2.2", 1000, 1000, False),
    ("gamma2.2", 1000, 4000, False),
    ("srgb", 500, 1000, True),
    ("srgb", 500, 4000, False),
    ("srgb", 1000, 1000, False),
    ("srgb", 1000, 4000, False),
]

X_VALUES = [min(2048 * i, 65535) for i in range(33)]


def encode(function, v):
    if function == "gamma2.2":
        return v ** (1 / 2.2)
    if v <= 0.0031308:
        return 12.92 * v
    return 1.055 * v ** (1 / 2.4) - 0.055


def table(function, product_peak, max_luminance):
    w = max_luminance / product_peak
    ys = []
    for x in X_VALUES:
        light = x / 65535 * w  # relative to product_peak
        rolled = light * (1 + light / (w * w)) / (1 + light)
        ys.append(int(encode(function, rolled) * 1023 + 0.5))
    return ys


def entries():
    out = []
    for function, product_peak, max_luminance, default in ENTRIES:
        entry = {"function": function, "product_peak": product_peak, "max_luminance": max_luminance}
        if default:
            entry["default"] = True
        entry["x-values"] = X_VALUES
        entry["y-values"] = table(function, product_peak, max_luminance)
        out.append(entry)
    return out


def formatted(items):
    lines = ["  \"oetf\": ["]
    for i, entry in enumerate(items):
        lines.append("    {")
        members = list(entry.items())
        for j, (key, value) in enumerate(members):
            comma = "," if j + 1 < len(members) else ""
            lines.append("      " + json.dumps(key) + ": " + json.dumps(value) + comma)
        lines.append("    }" + ("," if i + 1 < len(items) else ""))
    lines.append("  ],")
    return "\n".join(lines)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as f:
            filed = json.load(f)["oetf"]
        if filed != entries():
            print(sys.argv[2] + ": its OETF tables are not the ones this script makes", file=sys.stderr)
            return 1
        return 0
    print(formatted(entries()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
