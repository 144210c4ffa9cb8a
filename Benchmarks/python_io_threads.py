#!/usr/bin/python3
"""VorlunePy throughput, side by side in one run:
- loading a 4096 x 4096 RGBA8 texture from each container against one raw
  read of the same file into NumPy;
- saving it to each container (atomically, flushed to disk) against a plain
  write of the same bytes, flushed too;
- eight Python threads transcoding eight textures against one thread doing
  the eight in turn (each call on one pool thread: the parallelism is the
  Python threads', which needs the interpreter lock released).

Usage: PYTHONPATH=build/Python Benchmarks/python_io_threads.py [repetitions] [folder]
Figures are medians in milliseconds; ratios compare medians of the same run.
"""
import os
import statistics
import sys
import tempfile
import threading
import time

import numpy as np

import VorlunePy as vp

REPETITIONS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
FOLDER = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()
SIZE = 4096
RGBA8888 = 0x0808080861626772
RGBA32F = 0x2020202061626772


def median_ms(*fns):
    """Medians of the functions' times, run in turn in every repetition so that
    a busy machine slows each alike (the first round warms up)."""
    times = [[] for _ in fns]
    for _ in range(REPETITIONS + 1):
        for fn, spent in zip(fns, times):
            start = time.perf_counter()
            fn()
            spent.append(time.perf_counter() - start)
    medians = [statistics.median(spent[1:]) * 1000.0 for spent in times]
    return medians if len(fns) > 1 else medians[0]


def texture(size, seed=1):
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, size, size, channelType=vp.VariableType.UnsignedByteNorm,
                                          colourSpace=vp.ColourSpace.Linear))
    t.GetTextureData()[:] = np.random.default_rng(seed).integers(0, 256, size * size * 4, dtype=np.uint8)
    return t


def plain_write(path, data):
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


source = texture(SIZE)
data = source.GetTextureData()
megabytes = data.size / 1e6

print("| container | load ms | raw read ms | load / raw read | save ms | plain write ms | save / plain write |")
print("|---|---|---|---|---|---|---|")
for extension in ("kel", "ktx", "ktx2", "dds"):
    path = os.path.join(FOLDER, f"vorlune-bench.{extension}")
    assert source.SaveToFile(path)
    load, raw = median_ms(lambda: vp.KELTexture(path), lambda: np.fromfile(path, dtype=np.uint8))
    save, write = median_ms(lambda: source.SaveToFile(path), lambda: plain_write(path + ".plain", data))
    os.remove(path)
    os.remove(path + ".plain")
    print(f"| .{extension} | {load:.1f} ({megabytes / load:.2f} GB/s) | {raw:.1f} | {load / raw:.2f} | "
          f"{save:.1f} ({megabytes / save:.2f} GB/s) | {write:.1f} | {save / write:.2f} |")

# Eight textures, each transcoded on one pool thread: to RGBA32F and back
# (memory-bound: the threads share the memory bandwidth), and compressed to BC3
# (compute-bound).
THREAD_SIZE = 1024


def round_trip(t):
    t.Transcode(RGBA32F, vp.VariableType.SignedFloat, vp.ColourSpace.Linear, maxThreads=1)
    t.Transcode(RGBA8888, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear, maxThreads=1)


def compress(t):
    t.Transcode(vp.BC3, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.sRGB, maxThreads=1)


def in_turn(work, textures):
    return lambda: [work(t) for t in textures]


def side_by_side(work, textures):
    def run():
        threads = [threading.Thread(target=work, args=(t,)) for t in textures]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    return run


print()
print("| 8 textures of 1024 x 1024 RGBA8 | 1 Python thread ms | 8 Python threads ms | speed-up |")
print("|---|---|---|---|")
for name, work, fresh in (("RGBA8 -> RGBA32F -> RGBA8", round_trip, False), ("RGBA8 -> BC3", compress, True)):
    textures = [texture(THREAD_SIZE, seed) for seed in range(8)]
    if fresh:
        # Compression changes the texture: every run starts from copies.
        sources = textures
        single, several = median_ms(
            lambda: in_turn(work, [vp.KELTexture(t) for t in sources])(),
            lambda: side_by_side(work, [vp.KELTexture(t) for t in sources])())
    else:
        single, several = median_ms(in_turn(work, textures), side_by_side(work, textures))
    print(f"| {name} | {single:.1f} | {several:.1f} | {single / several:.2f} |")
