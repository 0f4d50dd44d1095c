#!/usr/bin/env python3
"""Reference values for tests/tools/colour_test.cpp, computed apart from the
tool's code: 50-digit arithmetic (mpmath), the formulas written out again
from the published definitions (SMPTE ST 2084 PQ, ITU-R BT.2100 ICtCp,
ITU-R BT.2124 Delta E ITP, the BT.2390 EETF in the form of BT.2408 Annex 5).

    python3 tests/tools/reference/colour_reference.py

prints the values the test holds; rerun it when a case is added.
"""
from mpmath import mp, mpf, sqrt

mp.dps = 50

M1 = mpf(2610) / 16384
M2 = mpf(2523) / 4096 * 128
C1 = mpf(3424) / 4096
C2 = mpf(2413) / 4096 * 32
C3 = mpf(2392) / 4096 * 32


def pq(nits):
    """Inverse EOTF: cd/m2 to the PQ signal."""
    if nits <= 0:
        return mpf(0)
    y = (mpf(nits) / 10000) ** M1
    return ((C1 + C2 * y) / (1 + C3 * y)) ** M2


def eotf(signal):
    if signal <= 0:
        return mpf(0)
    p = mpf(signal) ** (1 / M2)
    return 10000 * (max(p - C1, 0) / (C2 - C3 * p)) ** (1 / M1)


RGB_TO_LMS = [[1688, 2146, 262], [683, 2951, 462], [99, 309, 3688]]
LMS_TO_ICTCP = [[2048, 2048, 0], [6610, -13613, 7003], [17933, -17390, -543]]


def ictcp(rgb):
    lms = [sum(mpf(c) / 4096 * mpf(v) for c, v in zip(row, rgb)) for row in RGB_TO_LMS]
    lms_pq = [pq(v) for v in lms]
    return [sum(mpf(c) / 4096 * v for c, v in zip(row, lms_pq)) for row in LMS_TO_ICTCP]


def delta_e_itp(a, b):
    x, y = ictcp(a), ictcp(b)
    return 720 * sqrt((x[0] - y[0]) ** 2 + ((x[1] - y[1]) / 2) ** 2 + (x[2] - y[2]) ** 2)


def eetf(nits, lw, lb, lmax, lmin):
    """BT.2390 EETF on one luminance, cd/m2 in and out."""
    black, white = pq(lb), pq(lw)
    e1 = (pq(nits) - black) / (white - black)
    e1 = min(max(e1, mpf(0)), mpf(1))
    min_lum = (pq(lmin) - black) / (white - black)
    max_lum = (pq(lmax) - black) / (white - black)
    ks = 1.5 * max_lum - 0.5
    if e1 < ks:
        e2 = e1
    else:
        t = (e1 - ks) / (1 - ks)
        e2 = (2 * t**3 - 3 * t**2 + 1) * ks + (t**3 - 2 * t**2 + t) * (1 - ks) + (-2 * t**3 + 3 * t**2) * max_lum
    e3 = e2 + min_lum * (1 - e2) ** 4
    return eotf(e3 * (white - black) + black), eotf(ks * (white - black) + black)


def show(label, value):
    print(f"{label}: {mp.nstr(value, 17)}")


if __name__ == "__main__":
    for rgb in ([100, 0, 0], [0, 1000, 0], [20, 40, 300], [203, 203, 203]):
        i, ct, cp = ictcp(rgb)
        show(f"ICtCp {rgb} I", i)
        show(f"ICtCp {rgb} Ct", ct)
        show(f"ICtCp {rgb} Cp", cp)
    show("dE ITP [100,0,0] vs [100,5,0]", delta_e_itp([100, 0, 0], [100, 5, 0]))
    show("dE ITP [20,40,300] vs [22,40,290]", delta_e_itp([20, 40, 300], [22, 40, 290]))
    # A 1000 cd/m2 source on a 400 / 0.05 cd/m2 display.
    for nits in (0, 0.1, 10, 100, 251, 300, 500, 800, 1000, 4000):
        out, ks = eetf(nits, 1000, 0, 400, 0.05)
        show(f"EETF 1000 -> 400/0.05 at {nits}", out)
    show("EETF 1000 -> 400/0.05 knee start", ks)
    # A 4000 cd/m2 source on a 1000 / 0 display, and one above the source.
    for nits in (100, 600, 1000, 2000, 4000):
        show(f"EETF 4000 -> 1000/0 at {nits}", eetf(nits, 4000, 0, 1000, 0)[0])
    show("EETF 4000 -> 1000/0 knee start", eetf(100, 4000, 0, 1000, 0)[1])
