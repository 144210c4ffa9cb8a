#!/usr/bin/python3
"""Rebuilds the ETC1 reference files of this folder with Debian's etc1tool.

photo.png        a 62x46 crop of a photograph (scikit-image's astronaut)
photo.pkm        etc1tool's ETC1 encoding of it
photo.ppm        etc1tool's decoding of photo.pkm
random.pkm       30x30 texels of random ETC1 blocks (individual and
                 differential, no differential overflow), fixed seed
random.ppm       etc1tool's decoding of random.pkm

The .ppm files are etc1tool's PNG output re-saved by Pillow as binary PPM, so
the C++ tests can read them without an image library.
"""
import os
import random
import struct
import subprocess
import tempfile

from PIL import Image
from skimage import data

HERE = os.path.dirname(os.path.abspath(__file__))


def pkm_header(width, height):
    ext_w, ext_h = (width + 3) & ~3, (height + 3) & ~3
    return b"PKM 10" + struct.pack(">HHHHH", 0, ext_w, ext_h, width, height)


def overflows(block):
    """True when a differential block's R, G or B sum leaves 0..31."""
    for c in range(3):
        base = block[c] >> 3
        delta = (block[c] & 7) - 8 if block[c] & 4 else block[c] & 7
        if not 0 <= base + delta <= 31:
            return True
    return False


def random_blocks(width, height, seed=13):
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(((width + 3) // 4) * ((height + 3) // 4)):
        block = bytearray(rng.getrandbits(8) for _ in range(8))
        if block[3] & 2 and overflows(block):
            block[3] &= ~2  # read as individual mode instead
        out += block
    return bytes(out)


def decode_with_etc1tool(pkm, ppm, tmp):
    png = os.path.join(tmp, "decoded.png")
    subprocess.run(["etc1tool", pkm, "--decode", "-o", png], check=True)
    Image.open(png).convert("RGB").save(ppm)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        photo = os.path.join(HERE, "photo.png")
        Image.fromarray(data.astronaut()[40:86, 170:232]).save(photo)
        subprocess.run(["etc1tool", photo, "--encode", "-o", os.path.join(HERE, "photo.pkm")], check=True)
        decode_with_etc1tool(os.path.join(HERE, "photo.pkm"), os.path.join(HERE, "photo.ppm"), tmp)

        with open(os.path.join(HERE, "random.pkm"), "wb") as f:
            f.write(pkm_header(30, 30) + random_blocks(30, 30))
        decode_with_etc1tool(os.path.join(HERE, "random.pkm"), os.path.join(HERE, "random.ppm"), tmp)


if __name__ == "__main__":
    main()
