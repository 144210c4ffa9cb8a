#!/usr/bin/python3
"""Flip and Rotate against NumPy doing the same work, side by side in one run,
on a 4096 x 4096 RGBA8 texture: numpy.flip and numpy.rot90 of the array
indexed [z, y, x, byte], each followed by a copy into a new contiguous array
(what a texture library has to produce). Flip works in place on the texture;
Rotate builds a new texture each call, as NumPy builds a new array. Both run
on one thread. Prints the median of several runs and the ratio NumPy / Vorlune
(above 1: Vorlune is faster).

Run with the module built: PYTHONPATH=build/Python /usr/bin/python3 Benchmarks/flip_rotate_numpy.py"""
import numpy as np

import VorlunePy as vp
from channel_copy_numpy import median_ms  # the median of 7 timed runs after one warm-up

SIZE = 4096
RGBA8 = 0x0808080861626772


def main():
    rng = np.random.default_rng(1)
    pixels = rng.integers(0, 256, size=(1, SIZE, SIZE, 4), dtype=np.uint8)
    header = vp.KELTextureHeader(RGBA8, SIZE, SIZE, colourSpace=vp.ColourSpace.Linear)

    def texels(t):
        shape = (t.GetTextureDepth(0), t.GetTextureHeight(0), t.GetTextureWidth(0), 4)
        return t.GetTextureData().reshape(shape)

    # (name, Vorlune call on a texture, NumPy call); NumPy's axis numbers are
    # those of the [z, y, x, byte] array. Repeated rotations about X or Y
    # alternate between two shapes whose turns cost the same.
    rows = [
        ("Flip X", lambda t: t.Flip(vp.Axis.X), lambda: np.flip(pixels, 2).copy()),
        ("Flip Y", lambda t: t.Flip(vp.Axis.Y), lambda: np.flip(pixels, 1).copy()),
        ("Rotate Z clockwise", lambda t: t.Rotate(vp.Axis.Z, True),
         lambda: np.rot90(pixels, -1, axes=(1, 2)).copy()),
        ("Rotate Z counter-clockwise", lambda t: t.Rotate(vp.Axis.Z, False),
         lambda: np.rot90(pixels, 1, axes=(1, 2)).copy()),
        ("Rotate X clockwise", lambda t: t.Rotate(vp.Axis.X, True),
         lambda: np.rot90(pixels, -1, axes=(0, 1)).copy()),
        ("Rotate Y clockwise", lambda t: t.Rotate(vp.Axis.Y, True),
         lambda: np.rot90(pixels, -1, axes=(2, 0)).copy()),
    ]

    print(f"{'4096 x 4096 RGBA8, one thread':30} {'Vorlune ms':>11} {'NumPy ms':>9} {'ratio':>6}")
    for name, ours, theirs in rows:
        texture = vp.KELTexture(header, pixels.ravel())
        # Both sides give the same texels from the same image.
        assert ours(texture), name
        assert np.array_equal(texels(texture), theirs()), name
        ours_ms = median_ms(lambda: ours(texture))
        theirs_ms = median_ms(theirs)
        print(f"{name:30} {ours_ms:11.2f} {theirs_ms:9.2f} {theirs_ms / ours_ms:6.2f}")


if __name__ == "__main__":
    main()
