#!/usr/bin/python3
"""The Transcode benchmark's conversions on a 4096 x 4096 texture, side by side
in one run: VorlunePy on one thread and on every pool thread, NumPy doing the
same arithmetic, and a streaming baseline that reads the source bytes and
writes the destination bytes once (the floor any conversion pays).

Every repetition converts a fresh copy of the source, freeing the previous
result, as a pipeline loop over textures of one size does: the library reuses
the freed buffer where NumPy gets fresh pages from the system. The first call
of a process pays for fresh pages as NumPy does.

Usage: PYTHONPATH=build/Python Benchmarks/transcode_numpy.py [repetitions]
Every figure is the median of the repetitions, in milliseconds; the ratios
compare medians taken in the same run. Without VorlunePy on the path only the
NumPy and streaming columns are printed. Compare with VorluneBenchmarks
--benchmark_filter=RunTranscode for the C++ figures.
"""
import statistics
import sys
import time

import numpy as np

try:
    import VorlunePy as vp
except ImportError:
    vp = None

SIZE = 4096
REPETITIONS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
RGBA8888 = 0x0808080861626772
RGBA32F = 0x2020202061626772
RGB565 = 0x0005060500626772
RGBA16 = 0x1010101061626772

rng = np.random.default_rng(1)
rgba8 = rng.integers(0, 256, size=(SIZE, SIZE, 4), dtype=np.uint8)
rgba16 = rng.integers(0, 65536, size=(SIZE, SIZE, 4), dtype=np.uint16)
rgba32f = (rng.integers(0, 1001, size=(SIZE, SIZE, 4)) / 1000.0).astype(np.float32)


def median_ms(*runs):
    """Medians of (function, prepare) pairs, run in turn in every repetition so
    that a busy machine slows each alike (the first round warms up). `prepare`
    makes the function's argument outside the timing."""
    times = [[] for _ in runs]
    for _ in range(REPETITIONS + 1):
        for (fn, prepare), spent in zip(runs, times):
            argument = prepare() if prepare else None
            start = time.perf_counter()
            fn(argument)
            spent.append(time.perf_counter() - start)
    return [statistics.median(spent[1:]) * 1000.0 for spent in times]


def numpy_rgba8_to_rgba32f(_):
    return rgba8.astype(np.float32) / np.float32(255.0)


def numpy_rgba16_to_rgba32f(_):
    return rgba16.astype(np.float32) / np.float32(65535.0)


def numpy_rgba32f_to_rgba8(_):
    return (np.clip(rgba32f, 0.0, 1.0) * np.float32(255.0) + np.float32(0.5)).astype(np.uint8)


def numpy_rgba8_to_565(_):
    r = (rgba8[..., 0].astype(np.uint16) * 31 + 127) // 255
    g = (rgba8[..., 1].astype(np.uint16) * 63 + 127) // 255
    b = (rgba8[..., 2].astype(np.uint16) * 31 + 127) // 255
    return (r << 11) | (g << 5) | b


def streaming(source, destination_bytes):
    """Reads every source byte and writes `destination_bytes` fresh bytes."""
    flat = source.reshape(-1).view(np.uint8)

    def run(_):
        out = np.empty(destination_bytes, dtype=np.uint8)
        if destination_bytes <= flat.size:
            # Read the whole source; write the destination's worth.
            np.bitwise_or(flat[:destination_bytes], flat[flat.size - destination_bytes:], out=out)
        else:
            for k in range(destination_bytes // flat.size):
                np.copyto(out[k * flat.size:(k + 1) * flat.size], flat)
        return out
    return run


def texture_of(array, fmt, vtype):
    header = vp.KELTextureHeader(fmt, SIZE, SIZE, channelType=vtype, colourSpace=vp.ColourSpace.Linear)
    texture = vp.KELTexture(header)
    texture.GetTextureData()[:] = array.reshape(-1).view(np.uint8)
    return texture


CASES = [
    ("RGBA8 -> RGBA32F", rgba8, RGBA8888, "UnsignedByteNorm", RGBA32F, "SignedFloat", 16, numpy_rgba8_to_rgba32f),
    ("RGBA16 -> RGBA32F", rgba16, RGBA16, "UnsignedShortNorm", RGBA32F, "SignedFloat", 16, numpy_rgba16_to_rgba32f),
    ("RGBA32F -> RGBA8", rgba32f, RGBA32F, "SignedFloat", RGBA8888, "UnsignedByteNorm", 4, numpy_rgba32f_to_rgba8),
    ("RGBA8 -> RGB565", rgba8, RGBA8888, "UnsignedByteNorm", RGB565, "UnsignedByteNorm", 2, numpy_rgba8_to_565),
]

print("| conversion | ours 1 thread | ours all threads | NumPy | streaming | 1 thread / NumPy | "
      "all threads / NumPy | streaming / all threads |")
print("|---|---|---|---|---|---|---|---|")
for name, array, fmt, vtype, to, totype, out_bytes, numpy_fn in CASES:
    runs = [(numpy_fn, None), (streaming(array, SIZE * SIZE * out_bytes), None)]
    if vp is not None:
        source = texture_of(array, fmt, getattr(vp.VariableType, vtype))
        for threads in (1, 0):
            runs.append((lambda t, threads=threads: t.Transcode(to, getattr(vp.VariableType, totype),
                                                                  vp.ColourSpace.Linear, maxThreads=threads),
                         lambda: vp.KELTexture(source)))
    medians = median_ms(*runs)
    numpy_ms, stream_ms = medians[:2]
    if vp is None:
        print(f"| {name} | - | - | {numpy_ms:.1f} | {stream_ms:.1f} | - | - | - |")
        continue
    ours = medians[2:]
    print(f"| {name} | {ours[0]:.1f} | {ours[1]:.1f} | {numpy_ms:.1f} | {stream_ms:.1f} | "
          f"{ours[0] / numpy_ms:.2f} | {ours[1] / numpy_ms:.2f} | {stream_ms / ours[1]:.2f} |")
