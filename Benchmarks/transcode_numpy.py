#!/usr/bin/python3
"""The Transcode benchmark's conversions done in NumPy on a 4096 x 4096 texture,
for comparison with VorluneBenchmarks --benchmark_filter=RunTranscode."""
import time

import numpy as np

SIZE = 4096
rng = np.random.default_rng(1)
rgba8 = rng.integers(0, 256, size=(SIZE, SIZE, 4), dtype=np.uint8)
rgba32f = (rng.integers(0, 1001, size=(SIZE, SIZE, 4)) / 1000.0).astype(np.float32)


def rgba8_to_rgba32f():
    return rgba8.astype(np.float32) / np.float32(255.0)


def rgba32f_to_rgba8():
    return (np.clip(rgba32f, 0.0, 1.0) * np.float32(255.0) + np.float32(0.5)).astype(np.uint8)


def rgba8_to_565():
    r = (rgba8[..., 0].astype(np.uint16) * 31 + 127) // 255
    g = (rgba8[..., 1].astype(np.uint16) * 63 + 127) // 255
    b = (rgba8[..., 2].astype(np.uint16) * 31 + 127) // 255
    return (r << 11) | (g << 5) | b


for name, fn in [("RGBA8_to_RGBA32F", rgba8_to_rgba32f), ("RGBA32F_to_RGBA8", rgba32f_to_rgba8),
                 ("RGBA8_to_565", rgba8_to_565)]:
    fn()
    best = min((lambda: (lambda t: (fn(), time.perf_counter() - t)[1])(time.perf_counter()))() for _ in range(5))
    print(f"numpy {name}: {best * 1000:.1f} ms")
