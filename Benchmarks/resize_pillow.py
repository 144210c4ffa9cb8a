#!/usr/bin/python3
"""Resize and MIP-chain timings of VorlunePy beside Pillow, side by side in
one run, both on one thread (the library's operations run on the calling
thread; Pillow's resize does too). A 4096 x 4096 RGBA8 image of a photograph
tiled with noise is resized to 1024 x 1024 and 3000 x 2000, and given its full
MIP chain, at each filter: Nearest, Linear (Pillow BILINEAR), Cubic (Pillow
BICUBIC). Pillow's chain resizes each level from the one above, as ours does.

Usage: PYTHONPATH=build/Python Benchmarks/resize_pillow.py [repetitions]
Each VorlunePy repetition works on a fresh copy of the source, made outside
the timing. Figures are medians in milliseconds; ratio = Pillow / VorlunePy (above 1 means
VorlunePy is faster). The filters are not the same arithmetic: ours halves in
passes and pre-filters a cubic shrink, Pillow convolves with a kernel scaled
to the reduction.
"""
import os
import statistics
import sys
import time

import numpy as np
from PIL import Image

import VorlunePy as vp

SIZE = 4096
REPETITIONS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
RGBA8888 = 0x0808080861626772
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tests", "Data")


def source_pixels():
    rng = np.random.default_rng(1)
    photos = sorted(f for f in os.listdir(DATA) if f.endswith((".png", ".jpg")))
    tile = np.asarray(Image.open(os.path.join(DATA, photos[0])).convert("RGBA"))
    reps = (SIZE // tile.shape[0] + 1, SIZE // tile.shape[1] + 1, 1)
    pixels = np.tile(tile, reps)[:SIZE, :SIZE].copy()
    noise = rng.integers(-8, 9, size=pixels.shape)
    return np.clip(pixels.astype(np.int16) + noise, 0, 255).astype(np.uint8)


def median_ms(run, setup=lambda: None):
    """Median wall time of run(setup()), the setup left out of the timing."""
    times = []
    for _ in range(REPETITIONS):
        argument = setup()
        start = time.perf_counter()
        run(argument)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    pixels = source_pixels()
    header = vp.KELTextureHeader(RGBA8888, SIZE, SIZE, colourSpace=vp.ColourSpace.Linear)
    original = vp.KELTexture(header, pixels.ravel())
    image = Image.fromarray(pixels, "RGBA")
    modes = [("nearest", vp.ResizeMode.Nearest, Image.NEAREST), ("linear", vp.ResizeMode.Linear, Image.BILINEAR),
             ("cubic", vp.ResizeMode.Cubic, Image.BICUBIC)]

    def ours(work):
        # Each repetition works on a fresh copy of the source, made untimed.
        def run(texture):
            assert work(texture)
        return median_ms(run, lambda: vp.KELTexture(original))

    def pillow_chain(image, resample):
        level = image
        while level.size != (1, 1):
            level = level.resize((max(1, level.size[0] // 2), max(1, level.size[1] // 2)), resample)

    print(f"{SIZE}x{SIZE} RGBA8, one thread, median of {REPETITIONS} (ms); load average before the run "
          f"{os.getloadavg()[0]:.1f}")
    print(f"{'task':<22}{'mode':<9}{'VorlunePy':>10}{'Pillow':>10}{'ratio':>8}")
    for task, size in (("resize 1024x1024", (1024, 1024)), ("resize 3000x2000", (3000, 2000)), ("MIP chain", None)):
        for name, mode, resample in modes:
            if size:
                mine = ours(lambda t: t.Resize(size[0], size[1], 1, mode))
                theirs = median_ms(lambda _: image.resize(size, resample))
            else:
                mine = ours(lambda t: t.GenerateMIPMaps(mode))
                theirs = median_ms(lambda _: pillow_chain(image, resample))
            print(f"{task:<22}{name:<9}{mine:>10.1f}{theirs:>10.1f}{theirs / mine:>8.2f}")


if __name__ == "__main__":
    main()
