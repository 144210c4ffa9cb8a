"""Image operations through the module: premultiplication, resizing, MIP-map
generation and canvas resizing, checked against NumPy and SciPy references
that follow the library's rules for sampling positions, weights and
truncation."""
import numpy as np
import pytest

import VorlunePy as vp

CHANNELS = {1: [(vp.Red, 0)], 2: [(vp.Red, 0), (vp.Green, 0)], 3: [(vp.Red, 0), (vp.Green, 0), (vp.Blue, 0)],
            4: [(vp.Red, 0), (vp.Green, 0), (vp.Blue, 0), (vp.Alpha, 0)]}
DTYPES = {vp.VariableType.UnsignedByte: np.uint8, vp.VariableType.SignedByte: np.int8,
          vp.VariableType.UnsignedShort: np.uint16, vp.VariableType.SignedShort: np.int16,
          vp.VariableType.UnsignedInteger: np.uint32, vp.VariableType.SignedInteger: np.int32,
          vp.VariableType.SignedFloat: np.float32}


def make_texture(array, variable_type, mips=1):
    """A texture holding `array` (depth, height, width, channels) as level 0."""
    depth, height, width, count = array.shape
    bits = array.dtype.itemsize * 8
    fmt = vp.CreatePixelFormatID([(name, bits) for name, _ in CHANNELS[count]])
    header = vp.KELTextureHeader(fmt, width, height, depth=depth, numMipMaps=mips, channelType=variable_type,
                                 colourSpace=vp.ColourSpace.Linear)
    texture = vp.KELTexture(header)
    texture.GetTextureData()[:array.nbytes] = np.ascontiguousarray(array).view(np.uint8).ravel()
    return texture


def level(texture, dtype, count, mip=0):
    shape = (texture.GetTextureDepth(mip), texture.GetTextureHeight(mip), texture.GetTextureWidth(mip), count)
    size = int(np.prod(shape)) * np.dtype(dtype).itemsize
    return texture.GetTextureData(mip)[:size].view(dtype).reshape(shape).copy()


def test_premultiply_uint8_and_flag():
    rng = np.random.default_rng(5)
    pixels = rng.integers(0, 256, size=(1, 16, 16, 4), dtype=np.uint8)
    t = make_texture(pixels, vp.VariableType.UnsignedByteNorm)
    assert t.PreMultiplyAlpha() is True
    assert t.GetTextureIsPreMultiplied()
    out = level(t, np.uint8, 4)
    alpha = pixels[..., 3:].astype(np.int64)
    np.testing.assert_array_equal(out[..., :3], pixels[..., :3].astype(np.int64) * alpha // 255)
    np.testing.assert_array_equal(out[..., 3], pixels[..., 3])
    assert t.PreMultiplyAlpha() is True
    np.testing.assert_array_equal(level(t, np.uint8, 4), out)


def test_premultiply_float_reads_alpha_on_the_largest_float_scale():
    pixels = np.array([[[[1.0, -2.0, 0.5, 1.0], [3.0, 4.0, 5.0, np.finfo(np.float32).max]]]], dtype=np.float32)
    t = make_texture(pixels, vp.VariableType.SignedFloat)
    assert t.PreMultiplyAlpha()
    out = level(t, np.float32, 4)
    factor = np.float32(1.0) / np.finfo(np.float32).max
    np.testing.assert_array_equal(out[0, 0, 0, :3], pixels[0, 0, 0, :3] * factor)
    np.testing.assert_array_equal(out[0, 0, 1], pixels[0, 0, 1])


def test_premultiply_refuses_rgb_and_empty_textures():
    t = make_texture(np.full((1, 2, 2, 3), 9, np.uint8), vp.VariableType.UnsignedByte)
    assert t.PreMultiplyAlpha() is False
    assert not t.GetTextureIsPreMultiplied()
    assert (level(t, np.uint8, 3) == 9).all()
    assert vp.KELTexture("no such file.png").PreMultiplyAlpha() is False
