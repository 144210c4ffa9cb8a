"""Flip, Rotate and Border through the module against NumPy: numpy.flip and
numpy.rot90 of every surface (levels, array members, faces) held as arrays
indexed [z, y, x, byte], for texel sizes of 1 to 16 bytes and packed 5-6-5
texels, and numpy.pad(mode='symmetric') for borders up to and beyond the
image size."""
import numpy as np
import pytest

import VorlunePy as vp

AXES = [vp.Axis.X, vp.Axis.Y, vp.Axis.Z]
# The array axis each texture axis runs along.
ARRAY_AXIS = {vp.Axis.X: 2, vp.Axis.Y: 1, vp.Axis.Z: 0}
# numpy.rot90 axes of a clockwise turn (k=-1; counter-clockwise is k=1): for
# Z the image turns clockwise with x right and y down, and X and Y follow by
# cycling x -> y -> z -> x.
ROT90_AXES = {vp.Axis.Z: (1, 2), vp.Axis.X: (0, 1), vp.Axis.Y: (2, 0)}

PACKED_565 = vp.CreatePixelFormatID([(vp.Red, 5), (vp.Green, 6), (vp.Blue, 5)])


def one_channel_format(texel_bytes):
    """A format of one red channel 8 x texel_bytes bits wide."""
    return ord('r') | (8 * texel_bytes) << 32


# (id, pixel format, variable type, texel bytes)
FORMATS = [(f"{b}B", one_channel_format(b), vp.VariableType.UnsignedByte, b) for b in range(1, 17)] + [
    ("565", PACKED_565, vp.VariableType.UnsignedShortNorm, 2),
    ("rgba8", vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.Alpha, 8)]),
     vp.VariableType.UnsignedByteNorm, 4),
]

# (width, height, depth, MIP levels, array members, faces): odd and even sizes.
SHAPES = [(5, 3, 1, 3, 2, 1), (4, 6, 2, 2, 1, 6), (7, 1, 3, 1, 1, 1), (35, 34, 1, 1, 1, 1)]


def make(shape, fmt, variable_type, seed=0):
    width, height, depth, mips, members, faces = shape
    header = vp.KELTextureHeader(fmt, width, height, depth=depth, numMipMaps=mips, numArrayMembers=members,
                                 numFaces=faces, channelType=variable_type, colourSpace=vp.ColourSpace.Linear)
    data = np.random.default_rng(seed).integers(0, 256, header.GetTextureDataSize(), dtype=np.uint8)
    return vp.KELTexture(header, data)


def surfaces(texture, texel_bytes):
    """Every surface as an array [z, y, x, byte], in the order levels,
    members, faces."""
    found = {}
    for mip in range(texture.GetTextureNumMipMapLevels()):
        shape = (texture.GetTextureDepth(mip), texture.GetTextureHeight(mip), texture.GetTextureWidth(mip),
                 texel_bytes)
        for member in range(texture.GetTextureNumArrayMembers()):
            for face in range(texture.GetTextureNumFaces()):
                size = int(np.prod(shape))
                found[mip, member, face] = texture.GetTextureData(mip, member, face)[:size].reshape(shape).copy()
    return found


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: "x".join(map(str, s)))
@pytest.mark.parametrize("name, fmt, variable_type, texel_bytes", FORMATS, ids=[f[0] for f in FORMATS])
def test_flip_matches_numpy_flip(name, fmt, variable_type, texel_bytes, shape):
    for axis in AXES:
        texture = make(shape, fmt, variable_type)
        before = surfaces(texture, texel_bytes)
        assert texture.Flip(axis) is True
        after = surfaces(texture, texel_bytes)
        for key, surface in before.items():
            np.testing.assert_array_equal(after[key], np.flip(surface, ARRAY_AXIS[axis]), err_msg=f"{axis} {key}")


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: "x".join(map(str, s)))
@pytest.mark.parametrize("name, fmt, variable_type, texel_bytes", FORMATS, ids=[f[0] for f in FORMATS])
def test_rotate_matches_numpy_rot90(name, fmt, variable_type, texel_bytes, shape):
    for axis in AXES:
        for clockwise in (True, False):
            texture = make(shape, fmt, variable_type)
            texture.SetTextureBorder(4, 2, 0)
            before = surfaces(texture, texel_bytes)
            assert texture.Rotate(axis, clockwise) is True
            assert texture.GetTextureNumMipMapLevels() == shape[3]
            assert texture.GetTextureBorder() == (4, 2, 0)
            after = surfaces(texture, texel_bytes)
            assert after.keys() == before.keys()
            for key, surface in before.items():
                expected = np.rot90(surface, -1 if clockwise else 1, axes=ROT90_AXES[axis])
                np.testing.assert_array_equal(after[key], expected, err_msg=f"{axis} {clockwise} {key}")


def test_rotate_z_of_the_worked_example():
    # Rows (a b c d), (e f g h): clockwise rows (e a), (f b), (g c), (h d).
    texture = make((4, 2, 1, 1, 1, 1), one_channel_format(1), vp.VariableType.UnsignedByte)
    texture.GetTextureData()[:] = np.frombuffer(b"abcdefgh", np.uint8)
    assert texture.Rotate(vp.Axis.Z, True)
    assert (texture.GetTextureWidth(0), texture.GetTextureHeight(0)) == (2, 4)
    assert texture.GetTextureData().tobytes() == b"eafbgchd"


# Border widths (x, y, z) against sizes (width, height, depth): equal to the
# size, and larger than it.
BORDERS = [((1, 1, 0), (4, 4, 1)), ((2, 0, 0), (4, 1, 1)), ((5, 3, 0), (5, 3, 1)), ((7, 9, 4), (3, 2, 2)),
           ((0, 0, 2), (2, 3, 3)), ((1, 2, 3), (1, 1, 1)), ((12, 1, 1), (5, 4, 3))]
# (variable type, NumPy type, channels): every texel size a border moves.
TYPES = [(vp.VariableType.UnsignedByte, np.uint8, 1), (vp.VariableType.SignedByte, np.int8, 3),
         (vp.VariableType.UnsignedByteNorm, np.uint8, 4), (vp.VariableType.UnsignedShort, np.uint16, 3),
         (vp.VariableType.SignedShortNorm, np.int16, 4), (vp.VariableType.UnsignedInteger, np.uint32, 2),
         (vp.VariableType.SignedFloat, np.float32, 3), (vp.VariableType.SignedInteger, np.int32, 4)]
CHANNELS = [vp.Red, vp.Green, vp.Blue, vp.Alpha]


@pytest.mark.parametrize("border, size", BORDERS, ids=lambda v: "x".join(map(str, v)))
def test_border_matches_numpy_pad_symmetric(border, size):
    bx, by, bz = border
    width, height, depth = size
    for variable_type, dtype, count in TYPES:
        bits = np.dtype(dtype).itemsize * 8
        fmt = vp.CreatePixelFormatID([(c, bits) for c in CHANNELS[:count]] if count > 1 else (vp.Red, bits))
        texture = make((width, height, depth, 1, 2, 2), fmt, variable_type, seed=bx + 10 * by + 100 * bz)
        texel_bytes = count * np.dtype(dtype).itemsize
        before = surfaces(texture, texel_bytes)
        assert texture.Border(bx, by, bz) is True
        assert (texture.GetTextureWidth(0), texture.GetTextureHeight(0), texture.GetTextureDepth(0)) == (
            width + 2 * bx, height + 2 * by, depth + 2 * bz)
        assert texture.GetTextureBorder() == border
        after = surfaces(texture, texel_bytes)
        for key, surface in before.items():
            expected = np.pad(surface, ((bz, bz), (by, by), (bx, bx), (0, 0)), mode="symmetric")
            np.testing.assert_array_equal(after[key], expected, err_msg=f"{variable_type} {key}")


def test_border_keeps_level_zero_only():
    texture = make((8, 6, 1, 3, 1, 1), one_channel_format(2), vp.VariableType.UnsignedShort)
    level0 = surfaces(texture, 2)[0, 0, 0]
    assert texture.Border(3, 0, 0)
    assert texture.GetTextureNumMipMapLevels() == 1
    np.testing.assert_array_equal(surfaces(texture, 2)[0, 0, 0],
                                  np.pad(level0, ((0, 0), (0, 0), (3, 3), (0, 0)), mode="symmetric"))


def test_refusals_leave_the_texture_as_it_was():
    compressed = vp.KELTexture(vp.KELTextureHeader(vp.PixelFormat.BC1, 8, 8))
    data = compressed.GetTextureData().copy()
    assert compressed.Flip(vp.Axis.X) is False
    assert compressed.Rotate(vp.Axis.Z, True) is False
    assert compressed.Border(0, 0, 0) is False
    assert (compressed.GetTextureWidth(0), compressed.GetTextureHeight(0)) == (8, 8)
    np.testing.assert_array_equal(compressed.GetTextureData(), data)

    # A packed format flips and turns, but is refused a border (its channels
    # are narrower than the variable type).
    packed = make((4, 2, 1, 1, 1, 1), PACKED_565, vp.VariableType.UnsignedShortNorm)
    data = packed.GetTextureData().copy()
    assert packed.Border(1, 1, 0) is False
    assert packed.GetTextureWidth(0) == 4 and packed.GetTextureBorder() == (0, 0, 0)
    np.testing.assert_array_equal(packed.GetTextureData(), data)

    empty = vp.KELTexture("no such file.png")
    assert empty.Flip(vp.Axis.X) is False
    assert empty.Rotate(vp.Axis.X, False) is False
    assert empty.Border(1, 1, 1) is False
