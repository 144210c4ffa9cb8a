#!/usr/bin/python3
"""Quality and speed of our ETC encoder beside EtcTool, on the test photos.

Usage: PYTHONPATH=build/Python etc_table.py [--efforts 0,40,100] [--formats ETC1,RGB8,...]
                                            [--images astronaut,...] [--repetitions 3]

For each of the eleven formats and each effort (quality ETCFast, ETCNormal,
ETCSlow) it encodes every photo with our encoder through Transcode on one
thread and on all threads, and with EtcTool (from the npm test peers) at the
same effort with -errormetric rec709 and -j 1 / -j <all>. Both encodings are
decoded by our decoder; PSNR is over the channels the format keeps (RGB,
RGBA, R or RG) on the 8-bit scale. Our time is the median Transcode time;
EtcTool's is the median of the encode time it reports with -v (reading and
writing files excluded). Formats with alpha are compared as they show: RGB
premultiplied by alpha, and alpha (cut at one half for punch-through).

Signed EAC: our source is the photo mapped to [-1, 1] (2v - 1) and PSNR is
taken on that scale. EtcTool reads 8-bit PNG files, so its signed figures
show how it maps them and are not a like-for-like comparison.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import VorlunePy as vp

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "Tests", "Data")
ETCTOOL = os.path.join(ROOT, "Tests", "Peers", "node_modules", "@gpu-tex-enc", "etc", "bin", "linux", "EtcTool")
IMAGES = {"astronaut": "astronaut-256.png", "chelsea": "chelsea-250x170.png", "coffee": "coffee-256x192.png"}

# name: (library format, sRGB, signed, channels kept)
FORMATS = {
    "ETC1": (vp.PixelFormat.ETC1, False, False, 3),
    "RGB8": (vp.PixelFormat.ETC2_RGB, False, False, 3),
    "SRGB8": (vp.PixelFormat.ETC2_RGB, True, False, 3),
    "RGBA8": (vp.PixelFormat.ETC2_RGBA, False, False, 4),
    "SRGBA8": (vp.PixelFormat.ETC2_RGBA, True, False, 4),
    "RGB8A1": (vp.PixelFormat.ETC2_RGB_A1, False, False, 4),
    "SRGB8A1": (vp.PixelFormat.ETC2_RGB_A1, True, False, 4),
    "R11": (vp.PixelFormat.EAC_R11, False, False, 1),
    "SIGNED_R11": (vp.PixelFormat.EAC_R11, False, True, 1),
    "RG11": (vp.PixelFormat.EAC_RG11, False, False, 2),
    "SIGNED_RG11": (vp.PixelFormat.EAC_RG11, False, True, 2),
}
QUALITY = {0: vp.CompressorQuality.ETCFast, 40: vp.CompressorQuality.ETCNormal, 100: vp.CompressorQuality.ETCSlow}
RGBA32F = 0x2020202061626772
RGBA8 = 0x0808080861626772


def source_floats(path, with_alpha):
    """The photo as RGBA floats in [0, 1]; with_alpha gives it a varied alpha
    (a smooth ramp with a hard-edged hole), so the alpha formats have work."""
    texture = vp.KELTexture(path)
    assert texture.Transcode(RGBA32F, vp.VariableType.SignedFloat, vp.ColourSpace.Linear)
    h, w = texture.GetTextureHeight(0), texture.GetTextureWidth(0)
    rgba = np.array(texture.GetTextureData(), copy=True).view(np.float32).reshape(h, w, 4)
    if with_alpha:
        y, x = np.mgrid[0:h, 0:w]
        alpha = (x + y) / float(w + h)
        alpha[((x - w / 2) ** 2 + (y - h / 2) ** 2) < (min(w, h) / 5) ** 2] = 0.0
        rgba[..., 3] = alpha
    return rgba


def make_texture(rgba, srgb, signed):
    h, w = rgba.shape[:2]
    header = vp.KELTextureHeader(RGBA32F, w, h, 1, 1, 1, 1, vp.ColourSpace.sRGB if srgb else vp.ColourSpace.Linear,
                                 vp.VariableType.SignedFloat if signed else vp.VariableType.UnsignedFloat)
    return vp.KELTexture(header, np.ascontiguousarray(rgba, dtype=np.float32).view(np.uint8).ravel())


def decode(texture, channels, signed, srgb):
    """Our decoding of a texture, as floats on the 0-255 scale (signed: -1..1
    mapped to 0..255), in the texture's own colour space."""
    h, w = texture.GetTextureHeight(0), texture.GetTextureWidth(0)
    assert texture.Transcode(RGBA32F, vp.VariableType.SignedFloat, vp.ColourSpace.sRGB if srgb else vp.ColourSpace.Linear)
    data = np.array(texture.GetTextureData(), copy=True).view(np.float32).reshape(h, w, 4)[..., :channels]
    return (data + 1.0) * 127.5 if signed else data * 255.0


def visible(texels, punch_through):
    """Texels as they show: RGB premultiplied by alpha, then alpha (0-255
    scale). A punch-through reference has its alpha cut at one half first."""
    if texels.shape[-1] != 4:
        return texels
    alpha = texels[..., 3:4] / 255.0
    if punch_through:
        alpha = (alpha >= 0.5).astype(np.float32)
    return np.concatenate([texels[..., :3] * alpha, alpha * 255.0], axis=-1)


def psnr(a, b):
    mse = float(np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2))
    return 99.0 if mse == 0 else 10.0 * np.log10(255.0 * 255.0 / mse)


def run_ours(rgba, name, effort, threads, repetitions):
    fmt, srgb, signed, channels = FORMATS[name]
    source = rgba * 2.0 - 1.0 if signed else rgba
    times = []
    for _ in range(repetitions):
        texture = make_texture(source, srgb, signed)
        start = time.perf_counter()
        ok = texture.Transcode(int(fmt), vp.VariableType.SignedFloat if signed else vp.VariableType.UnsignedFloat,
                               vp.ColourSpace.sRGB if srgb else vp.ColourSpace.Linear, QUALITY[effort], False, 1.0,
                               threads)
        times.append(time.perf_counter() - start)
        assert ok, name
    reference = (source[..., :channels] + 1.0) * 127.5 if signed else source[..., :channels] * 255.0
    punch = name.endswith("A1")
    ours = visible(decode(texture, channels, signed, srgb), False)
    return psnr(ours, visible(reference, punch)), statistics.median(times) * 1000.0


def run_etctool(rgba, name, effort, threads, repetitions, folder):
    fmt, srgb, signed, channels = FORMATS[name]
    png = os.path.join(folder, "source.png")
    h, w = rgba.shape[:2]
    # Tagged sRGB on both sides, so saving the image converts nothing.
    image = make_texture(rgba, True, False)
    assert image.Transcode(RGBA8, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.sRGB)
    assert image.SaveSurfaceToImageFile(png)
    output = os.path.join(folder, "out.ktx")
    times = []
    for _ in range(repetitions):
        result = subprocess.run([ETCTOOL, png, "-format", name, "-effort", str(effort), "-errormetric", "rec709",
                                 "-j", str(threads), "-v", "-output", output],
                                capture_output=True, text=True, check=True)
        times.append(float(re.search(r"encode time = (\d+)ms", result.stdout).group(1)))
    texture = vp.KELTexture(output)
    reference = rgba[..., :channels] * 255.0
    punch = name.endswith("A1")
    # EtcTool tags its sRGB outputs with the linear format numbers, so they
    # load as linear and decode without conversion.
    theirs = visible(decode(texture, channels, signed, False), False)
    return psnr(theirs, visible(reference, punch)), statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--efforts", default="0,40,100")
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--images", default=",".join(IMAGES))
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--peer-one-thread-efforts", default="0,40",
                        help="efforts at which EtcTool also runs on one thread (effort 100 takes minutes)")
    args = parser.parse_args()
    cores = os.cpu_count() or 1
    peer = not args.no_peer and os.access(ETCTOOL, os.X_OK)
    print("| format | effort | image | ours PSNR | ours ms 1 thread | ours ms %d threads | EtcTool PSNR | "
          "EtcTool ms 1 thread | EtcTool ms %d threads | PSNR diff | speed ratio (all threads) |" % (cores, cores))
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for name in args.formats.split(","):
            for effort in [int(e) for e in args.efforts.split(",")]:
                for image in args.images.split(","):
                    alpha = FORMATS[name][3] == 4
                    rgba = source_floats(os.path.join(DATA, IMAGES[image]), alpha)
                    ours1 = run_ours(rgba, name, effort, 1, args.repetitions)
                    oursN = run_ours(rgba, name, effort, 0, args.repetitions)
                    row = [name, str(effort), image, "%.2f" % ours1[0], "%.1f" % ours1[1], "%.1f" % oursN[1]]
                    if peer:
                        reps = 1 if effort == 100 else args.repetitions
                        peerN = run_etctool(rgba, name, effort, cores, reps, folder)
                        one = str(effort) in args.peer_one_thread_efforts.split(",")
                        peer1 = run_etctool(rgba, name, effort, 1, reps, folder) if one else None
                        row += ["%.2f" % peerN[0], "%.0f" % peer1[1] if peer1 else "-", "%.0f" % peerN[1],
                                "%+.2f" % (ours1[0] - peerN[0]), "%.1fx" % (peerN[1] / max(oursN[1], 1e-3))]
                    print("| " + " | ".join(row) + " |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
