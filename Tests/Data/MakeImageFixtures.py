"""Writes small image files and, beside each, the pixels an independent
decoder (Pillow, or the values the file was built from) gives for it.

Usage: MakeImageFixtures.py OUTPUT_FOLDER

For every case OUTPUT_FOLDER/manifest.txt gets one line:
  file width height channels bits tolerance
and OUTPUT_FOLDER/<file>.raw holds the expected texels: rows top to bottom,
channels interleaved, little-endian (uint8, uint16 or float32 by bits).
tolerance 0 means exact; otherwise it is the largest allowed difference per
channel (lossy formats decoded by two different decoders).
"""
import os
import struct
import sys
import zlib

import numpy as np
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
manifest = []
rng = np.random.default_rng(1234)


def record(name, pixels, bits, tolerance=0):
    height, width = pixels.shape[:2]
    channels = 1 if pixels.ndim == 2 else pixels.shape[2]
    dtype = {8: "<u1", 16: "<u2", 32: "<f4"}[bits]
    pixels.astype(dtype).tofile(os.path.join(out, name + ".raw"))
    manifest.append(f"{name} {width} {height} {channels} {bits} {tolerance}")


def save_with_pillow(name, pixels, mode, **options):
    Image.fromarray(pixels, mode).save(os.path.join(out, name), **options)


def lossless(name, pixels, mode, **options):
    save_with_pillow(name, pixels, mode, **options)
    record(name, pixels, 8)


def random_u8(height, width, channels=None):
    shape = (height, width) if channels is None else (height, width, channels)
    return rng.integers(0, 256, size=shape, dtype=np.uint8)


# PNG with one to four 8-bit channels; odd sizes catch row-stride mistakes.
lossless("grey.png", random_u8(5, 7), "L")
lossless("greyalpha.png", random_u8(4, 3, 2), "LA")
lossless("rgb.png", random_u8(3, 5, 3), "RGB")
lossless("rgba.png", random_u8(6, 2, 4), "RGBA")

# 16-bit grey PNG through Pillow, 16-bit RGBA PNG written by hand.
grey16 = rng.integers(0, 65536, size=(3, 4), dtype=np.uint16)
Image.fromarray(grey16.astype("<u2").view(np.uint16), "I;16").save(os.path.join(out, "grey16.png"))
record("grey16.png", grey16, 16)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rgba16 = rng.integers(0, 65536, size=(2, 3, 4), dtype=np.uint16)
raw = b"".join(b"\x00" + rgba16[y].astype(">u2").tobytes() for y in range(rgba16.shape[0]))
with open(os.path.join(out, "rgba16.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 16, 6, 0, 0, 0)))
    f.write(png_chunk(b"IDAT", zlib.compress(raw)))
    f.write(png_chunk(b"IEND", b""))
record("rgba16.png", rgba16, 16)

# BMP, TGA, PGM, PPM, GIF: lossless through Pillow.
lossless("rgb.bmp", random_u8(3, 5, 3), "RGB")
lossless("rgba.bmp", np.dstack([random_u8(4, 3, 3), rng.integers(1, 256, size=(4, 3), dtype=np.uint8)]), "RGBA")
lossless("grey.tga", random_u8(3, 4), "L")
lossless("greyalpha.tga", random_u8(2, 3, 2), "LA")
lossless("rgb.tga", random_u8(4, 3, 3), "RGB")
lossless("rgba.tga", random_u8(3, 2, 4), "RGBA")
lossless("grey.pgm", random_u8(4, 6), "L")
lossless("rgb.ppm", random_u8(2, 5, 3), "RGB")

# A palette GIF decodes to RGBA with opaque alpha.
palette_image = Image.fromarray(random_u8(4, 4, 3), "RGB").quantize(colors=16)
palette_image.save(os.path.join(out, "palette.gif"))
record("palette.gif", np.asarray(palette_image.convert("RGBA")), 8)

# JPEG: two decoders may differ by a few levels; Pillow's decode is the truth.
smooth = np.add.outer(np.arange(16) * 12, np.arange(16) * 4).astype(np.uint8)
for name, pixels, mode in (("grey.jpg", smooth, "L"),
                           ("rgb.jpg", np.dstack([smooth, smooth[::-1], smooth.T]), "RGB")):
    save_with_pillow(name, pixels, mode, quality=95, subsampling=0)
    record(name, np.asarray(Image.open(os.path.join(out, name))), 8, tolerance=4)

# Radiance HDR written by hand (flat RGBE, no run-length coding): each value
# is mantissa * 2^(exponent - 136).
rgbe = np.array([[[128, 64, 32, 129], [255, 0, 1, 136], [0, 0, 0, 0]],
                 [[1, 2, 3, 140], [200, 100, 50, 120], [128, 128, 128, 128]]], dtype=np.uint8)
with open(os.path.join(out, "sky.hdr"), "wb") as f:
    f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n")
    f.write(rgbe.tobytes())
scale = np.where(rgbe[..., 3] == 0, 0.0, np.ldexp(1.0, rgbe[..., 3].astype(np.int32) - 136))
record("sky.hdr", (rgbe[..., :3] * scale[..., None]).astype(np.float32), 32)

# Uncompressed 16-bit RGBA PSD written by hand (planar, big-endian), with a
# short resource section that the reader must step over. Opaque, since the
# decoder removes the white matte PSD stores under partial alpha.
psd = rng.integers(0, 65536, size=(2, 3, 4), dtype=np.uint16)
psd[..., 3] = 65535
with open(os.path.join(out, "rgba16.psd"), "wb") as f:
    f.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 4, 2, 3, 16, 3))
    f.write(struct.pack(">I", 0))           # colour mode data
    f.write(struct.pack(">I", 4) + b"\0" * 4)  # image resources
    f.write(struct.pack(">I", 0))           # layers and masks
    f.write(struct.pack(">H", 0))           # raw image data
    for channel in range(4):
        f.write(psd[..., channel].astype(">u2").tobytes())
record("rgba16.psd", psd, 16)

# 16-bit binary PGM and PPM written by hand: a maximum value above 255 means
# two bytes a sample, most significant first.
for name, magic, shape in (("grey16.pgm", b"P5", (3, 2)), ("rgb16.ppm", b"P6", (2, 3, 3))):
    samples = rng.integers(0, 65536, size=shape, dtype=np.uint16)
    with open(os.path.join(out, name), "wb") as f:
        f.write(magic + b"\n%d %d\n65535\n" % (shape[1], shape[0]) + samples.astype(">u2").tobytes())
    record(name, samples, 16)

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
