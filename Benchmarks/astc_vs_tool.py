#!/usr/bin/python3
"""ASTC compression through VorlunePy against Arm's astcenc command-line tool,
on the same photographs, block size and preset, on one thread and on eight,
side by side in one run. The tool's own "Coding time" is taken (without its
image loading and file writing); ours is the wall time of Transcode, context
creation included.

Usage: PYTHONPATH=build/Python Benchmarks/astc_vs_tool.py [repetitions] [block] [preset]
Defaults: 5 repetitions, 6x6, medium. Figures are medians in milliseconds of
the sum over the photographs in Tests/Data.
"""
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import VorlunePy as vp

REPETITIONS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
BLOCK = sys.argv[2] if len(sys.argv) > 2 else "6x6"
PRESET = sys.argv[3] if len(sys.argv) > 3 else "medium"
QUALITY = {"fastest": "ASTCVeryFast", "fast": "ASTCFast", "medium": "ASTCMedium", "thorough": "ASTCThorough",
           "exhaustive": "ASTCExhaustive"}[PRESET]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tests", "Data")
PHOTOS = sorted(glob.glob(os.path.join(DATA, "*.png")))
FORMAT = getattr(vp.PixelFormat, "ASTC_" + BLOCK)


def ours(photo, threads):
    texture = vp.KELTexture(photo)
    start = time.perf_counter()
    assert texture.Transcode(FORMAT, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.sRGB,
                             getattr(vp.CompressorQuality, QUALITY), maxThreads=threads)
    return time.perf_counter() - start


def tool(photo, threads, out):
    text = subprocess.run(["astcenc", "-cs", photo, out, BLOCK, "-" + PRESET, "-j", str(threads)],
                          check=True, capture_output=True, text=True).stdout
    return float(re.search(r"Coding time:\s*([0-9.]+)", text).group(1))


with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "out.astc")
    print(f"| {len(PHOTOS)} photos, ASTC {BLOCK} {PRESET} | ours ms | astcenc ms | ours / astcenc |")
    print("|---|---|---|---|")
    for threads in (1, 8):
        times = {"ours": [], "tool": []}
        for _ in range(REPETITIONS + 1):
            times["ours"].append(sum(ours(p, threads) for p in PHOTOS))
            times["tool"].append(sum(tool(p, threads, out) for p in PHOTOS))
        a = statistics.median(times["ours"][1:]) * 1000
        b = statistics.median(times["tool"][1:]) * 1000
        print(f"| {threads} thread{'s' if threads > 1 else ''} | {a:.0f} | {b:.0f} | {a / b:.2f} |")
