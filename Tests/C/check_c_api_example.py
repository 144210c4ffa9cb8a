"""Runs the C example program and checks its DDS file with Pillow's reader.

Usage: check_c_api_example.py <example-program> <image> <scratch-folder>

The program must turn the image into a BC1 DDS file that decodes close to the
image, and must fail, writing nothing, for an image it cannot load.
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

# BC1 of a photograph loses a few dB to its 4-colour blocks (30.8 dB on the
# astronaut in this build); a broken block order, endpoint swap or row pitch
# falls far below this.
PSNR_FLOOR = 30.0


def run(program, *args, cwd):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=120, cwd=cwd)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0**2 / mse)


def main(program, image, scratch):
    os.makedirs(scratch, exist_ok=True)
    output = os.path.join(scratch, "c_api_example.dds")
    if os.path.exists(output):
        os.remove(output)

    result = run(program, image, output, cwd=scratch)
    print(result.stdout, end="")
    if result.returncode != 0:
        sys.exit(f"the example failed ({result.returncode}): {result.stderr}")
    source = np.asarray(Image.open(image).convert("RGB"))
    height, width = source.shape[:2]
    for expected in (f"{width} x {height}", f"compressed to BC1: {width * height // 2} bytes", f"saved {output}"):
        if expected not in result.stdout:
            sys.exit(f"the example's report lacks {expected!r}")

    with Image.open(output) as dds:
        if dds.format != "DDS" or dds.size != (width, height):
            sys.exit(f"not a {width} x {height} DDS file: {dds.format} {dds.size}")
        # Pillow reads BC1 only from a DXT1 file; BC1 is half a byte per texel.
        if dds.tile[0][0] != "bcn" or dds.tile[0][3][0] != 1:
            sys.exit(f"not BC1 data: {dds.tile}")
        decoded = np.asarray(dds.convert("RGB"))
    quality = psnr(decoded, source)
    print(f"PSNR of the DDS against the image: {quality:.2f} dB")
    if quality < PSNR_FLOOR:
        sys.exit(f"PSNR {quality:.2f} dB is below {PSNR_FLOOR} dB")

    missing = os.path.join(scratch, "missing.png")
    refused = os.path.join(scratch, "refused.dds")
    result = run(program, missing, refused, cwd=scratch)
    if result.returncode == 0 or "cannot load" not in result.stderr or os.path.exists(refused):
        sys.exit(f"a missing image was not refused cleanly: {result.returncode} {result.stderr!r}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*map(os.path.abspath, sys.argv[1:]))
