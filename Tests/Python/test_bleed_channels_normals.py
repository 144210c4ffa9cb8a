"""Colour bleeding, SetChannels, coloured MIP levels and normal maps through
the module, checked against NumPy references: integer box sums for the
bleed means (exact, as the values are kept small enough that single-
precision sums are exact too), float32 arithmetic step by step for grey
values and normals, and the overload rule of SetChannels."""
import numpy as np
import pytest

import VorlunePy as vp

VT = vp.VariableType
CH = vp.ChannelName
FLT_MAX = np.finfo(np.float32).max


def pixel_format(letters, bits):
    value = 0
    for i, letter in enumerate(letters):
        value |= ord(letter) << (8 * i) | bits << (32 + 8 * i)
    return value


def make_texture(letters, variable_type, levels, members=1, colour_space=vp.ColourSpace.Linear):
    """A texture whose surfaces are `levels[mip][member]`, arrays of shape
    (depth, height, width, channels); level 0 sets the shape."""
    depth, height, width, _ = levels[0][0].shape
    dtype = levels[0][0].dtype
    header = vp.KELTextureHeader(pixel_format(letters, dtype.itemsize * 8), width, height, depth=depth,
                                 numMipMaps=len(levels), numArrayMembers=members, channelType=variable_type,
                                 colourSpace=colour_space)
    texture = vp.KELTexture(header)
    for mip, surfaces in enumerate(levels):
        for member, array in enumerate(surfaces):
            view = texture.GetTextureData(mip, member)
            view[:array.nbytes] = np.ascontiguousarray(array).view(np.uint8).ravel()
    return texture


def surface(texture, dtype, channels, mip=0, member=0):
    shape = (texture.GetTextureDepth(mip), texture.GetTextureHeight(mip), texture.GetTextureWidth(mip), channels)
    size = int(np.prod(shape)) * np.dtype(dtype).itemsize
    return texture.GetTextureData(mip, member)[:size].view(dtype).reshape(shape).copy()


def level_shapes(depth, height, width, count):
    return [(max(1, depth >> i), max(1, height >> i), max(1, width >> i)) for i in range(count)]


# ---------------------------------------------------------------------------
# Bleeding


def box_sum(values, radius=8):
    """Sum over the box reaching `radius` along axes 0, 1 and 2, clamped."""
    for axis in range(3):
        n = values.shape[axis]
        c = np.cumsum(values, axis=axis)
        c = np.concatenate([np.zeros_like(np.take(c, [0], axis=axis)), c], axis=axis)
        i = np.arange(n)
        high = np.minimum(n - 1, i + radius) + 1
        low = np.maximum(0, i - radius)
        values = np.take(c, high, axis=axis) - np.take(c, low, axis=axis)
    return values


def bleed_reference(texels, positions, threshold):
    """texels (depth, height, width, 4); positions of red, green, blue, alpha."""
    red, green, blue, alpha = positions
    a = texels[..., alpha]
    opaque = a >= threshold
    transparent = a < threshold
    colours = texels[..., [red, green, blue]].astype(np.float64)
    sums = box_sum(np.where(opaque[..., None], colours, 0).astype(np.int64))
    count = box_sum(opaque.astype(np.int64))
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = sums.astype(np.float32) / count[..., None].astype(np.float32)
    mean = np.where(count[..., None] > 0, mean, np.float32(0))
    if texels.dtype != np.float32:
        mean = np.trunc(mean)
    out = texels.copy()
    for k, position in enumerate((red, green, blue)):
        out[..., position] = np.where(transparent, mean[..., k].astype(texels.dtype), texels[..., position])
    return out


def cut_out(rng, shape):
    """Opaque discs on a transparent ground: large transparent regions."""
    depth, height, width = shape
    z, y, x = np.meshgrid(np.arange(depth), np.arange(height), np.arange(width), indexing="ij")
    inside = np.zeros(shape, bool)
    for _ in range(4):
        cx, cy = rng.integers(0, width), rng.integers(0, height)
        inside |= (x - cx) ** 2 + (y - cy) ** 2 < (min(width, height) // 4) ** 2 + 1
    return inside | (rng.random(shape) < 0.02)


@pytest.mark.parametrize("letters, shape, mips", [("rgba", (1, 48, 64), 3), ("bgra", (1, 33, 1), 1),
                                                  ("argb", (20, 12, 10), 2)])
def test_bleed_uint8_matches_the_box_reference(letters, shape, mips):
    rng = np.random.default_rng(26)
    positions = [letters.index(c) for c in "rgba"]
    levels = []
    for depth, height, width in level_shapes(*shape, mips):
        texels = rng.integers(0, 256, size=(depth, height, width, 4), dtype=np.uint8)
        inside = cut_out(rng, (depth, height, width))
        texels[..., positions[3]] = np.where(inside, rng.integers(8, 256, inside.shape),
                                             rng.integers(0, 8, inside.shape))
        levels.append([texels])
    t = make_texture(letters, VT.UnsignedByteNorm, levels)
    assert t.Bleed() is True
    for mip, (texels,) in enumerate(levels):
        out = surface(t, np.uint8, 4, mip)
        np.testing.assert_array_equal(out, bleed_reference(texels, positions, 8))
        # Alpha and opaque texels are untouched.
        np.testing.assert_array_equal(out[..., positions[3]], texels[..., positions[3]])
        opaque = texels[..., positions[3]] >= 8
        np.testing.assert_array_equal(out[opaque], texels[opaque])


# Per storage type: dtype, variable type, threshold, and alpha values around it.
THRESHOLDS = [
    (np.int8, VT.SignedByte, 3, [-128, -1, 0, 2, 3, 127]),
    (np.uint16, VT.UnsignedShortNorm, 2056, [0, 2055, 2056, 65535]),
    (np.int16, VT.SignedShort, 1027, [-32768, 1026, 1027, 32767]),
    (np.uint32, VT.UnsignedInteger, 134744080, [0, 134744079, 134744080, 4294967295]),
    (np.int32, VT.SignedIntegerNorm, 67372040, [-2147483648, 67372039, 67372040, 2147483647]),
    (np.float32, VT.SignedFloat, np.float32(1.0675525e37),
     [0.0, 1.0, np.nextafter(np.float32(1.0675525e37), np.float32(0)), 1.0675525e37, FLT_MAX, np.nan]),
]


@pytest.mark.parametrize("dtype, variable_type, threshold, alphas", THRESHOLDS,
                         ids=[np.dtype(d).name for d, *_ in THRESHOLDS])
def test_bleed_thresholds_of_the_other_storage_types(dtype, variable_type, threshold, alphas):
    # Colours stay small so that every single-precision sum is exact and the
    # integer box reference holds for the wider types as well.
    rng = np.random.default_rng(7)
    low = -500 if np.dtype(dtype).kind in "if" else 0
    texels = rng.integers(low, 500, size=(3, 21, 19, 4)).astype(dtype)
    texels[..., 3] = np.asarray(alphas, dtype=dtype)[rng.integers(0, len(alphas), size=(3, 21, 19))]
    t = make_texture("rgba", variable_type, [[texels]])
    assert t.Bleed() is True
    out = surface(t, dtype, 4)
    np.testing.assert_array_equal(out, bleed_reference(texels, [0, 1, 2, 3], np.asarray(threshold, dtype)))


def test_bleed_refuses_textures_without_four_colour_channels():
    for letters in ("rgb", "la", "rgbx"):
        texels = np.full((1, 4, 4, len(letters)), 3, np.uint8)
        t = make_texture(letters, VT.UnsignedByte, [[texels]])
        assert t.Bleed() is False
        np.testing.assert_array_equal(surface(t, np.uint8, len(letters)), texels)
    assert vp.KELTexture("no such file.png").Bleed() is False


# ---------------------------------------------------------------------------
# SetChannels


def one_texel(letters, dtype, variable_type, values):
    return make_texture(letters, variable_type, [[np.asarray(values, dtype).reshape(1, 1, 1, -1)]])


def test_set_channels_float_form_only_for_int32_and_float32_arrays():
    channels = np.array([CH.Red, CH.Alpha], np.int32)
    t = one_texel("rgba", np.uint8, VT.UnsignedByteNorm, [1, 2, 3, 4])
    # The float form: -1.0 goes through a signed integer and keeps its low bits.
    assert t.SetChannels(channels, np.array([-1.0, 0.99], np.float32)) is True
    np.testing.assert_array_equal(surface(t, np.uint8, 4).ravel(), [255, 2, 3, 0])
    # uint32 arrays and plain lists take the integer form: low bits, floats cut.
    assert t.SetChannels(channels, np.array([300, 7], np.uint32)) is True
    np.testing.assert_array_equal(surface(t, np.uint8, 4).ravel(), [44, 2, 3, 7])
    assert t.SetChannels([CH.Green, CH.Blue], [3.7, 9.2]) is True
    np.testing.assert_array_equal(surface(t, np.uint8, 4).ravel(), [44, 3, 9, 7])
    # float64 values or int64 channels are converted and reach the integer form.
    assert t.SetChannels(np.array([CH.Luminance]), np.array([5.9])) is True
    np.testing.assert_array_equal(surface(t, np.uint8, 4).ravel(), [5, 5, 5, 7])
    assert t.SetChannels(np.array([CH.Alpha], np.int64), np.array([2.5], np.float32)) is True
    np.testing.assert_array_equal(surface(t, np.uint8, 4).ravel(), [5, 5, 5, 2])


@pytest.mark.parametrize("dtype, variable_type, value, expected", [
    (np.uint32, VT.UnsignedInteger, 4294967295.0, 0),   # the float is 2^32
    (np.uint32, VT.UnsignedInteger, -1.0, 4294967295),
    (np.int32, VT.SignedInteger, np.nan, -2147483648),
    (np.int32, VT.SignedInteger, 3.0e9, -2147483648),
    (np.uint16, VT.UnsignedShort, np.inf, 0),
    (np.int8, VT.SignedByte, -1.5, -1),
    (np.float32, VT.SignedFloat, 1.0, 1.0),            # no scaling for float either
])
def test_set_channels_float_values_are_not_saturated(dtype, variable_type, value, expected):
    t = one_texel("r", dtype, variable_type, [7])
    assert t.SetChannels(np.array([CH.Red], np.int32), np.array([value], np.float32)) is True
    assert surface(t, dtype, 1).ravel()[0] == expected


def test_set_channels_counts_must_match_before_anything_else():
    t = one_texel("rgba", np.uint8, VT.UnsignedByte, [1, 2, 3, 4])
    empty = vp.KELTexture("no such file.png")
    for target in (t, empty):
        with pytest.raises(ValueError, match="Number of items in 'channels' != number of items in 'values'"):
            target.SetChannels([CH.Red], [1, 2])
    assert empty.SetChannels([CH.Red], [1]) is False
    np.testing.assert_array_equal(surface(t, np.uint8, 4).ravel(), [1, 2, 3, 4])


# ---------------------------------------------------------------------------
# Coloured MIP levels

# Rows: level mod 6; columns: positions 0..3 (True: grey).
PATTERN = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 1, 1, 1], [1, 0, 1, 1], [1, 1, 0, 1]], bool)


def coloured_reference(texels, level, alpha):
    count = texels.shape[-1]
    colour = [p for p in range(count) if p != alpha]
    out = texels.copy()
    if not colour:
        return out
    if len(colour) == 1:
        grey = texels[..., colour[0]]
    else:
        total = np.zeros(texels.shape[:-1], np.float32)
        for p in colour:
            total = total + texels[..., p].astype(np.float32)
        grey = total / np.float32(len(colour))
        if texels.dtype != np.float32:
            grey = np.trunc(grey).astype(texels.dtype)
    for p in colour:
        out[..., p] = grey if PATTERN[level % 6, p] else 0
    return out


@pytest.mark.parametrize("letters, dtype, variable_type", [
    ("rgba", np.uint8, VT.UnsignedByteNorm), ("rgb", np.uint16, VT.UnsignedShort),
    ("bgra", np.float32, VT.SignedFloat), ("argb", np.int16, VT.SignedShortNorm), ("rgbx", np.uint8, VT.UnsignedByte),
    ("la", np.uint8, VT.UnsignedByte), ("l", np.int32, VT.SignedInteger), ("a", np.uint8, VT.UnsignedByte)])
def test_coloured_mip_levels_follow_the_pattern(letters, dtype, variable_type):
    rng = np.random.default_rng(11)
    count = len(letters)
    alpha = letters.find("a") if "a" in letters else None
    levels = []
    for depth, height, width in level_shapes(1, 4, 128, 8):
        if np.dtype(dtype).kind == "f":
            texels = rng.uniform(-2, 2, size=(depth, height, width, count)).astype(dtype)
        else:
            info = np.iinfo(dtype)
            texels = rng.integers(info.min, info.max, size=(depth, height, width, count), endpoint=True).astype(dtype)
        levels.append([texels, texels[::-1].copy()])
    t = make_texture(letters, variable_type, levels, members=2)
    assert t.ColourMIPMaps() is True
    for mip, surfaces in enumerate(levels):
        for member, texels in enumerate(surfaces):
            expected = texels if mip == 0 else coloured_reference(texels, mip, alpha)
            np.testing.assert_array_equal(surface(t, dtype, count, mip, member), expected,
                                          err_msg=f"level {mip} member {member}")


def test_coloured_mip_levels_need_a_second_level():
    texels = np.full((1, 4, 4, 4), 9, np.uint8)
    t = make_texture("rgba", VT.UnsignedByte, [[texels]])
    assert t.ColourMIPMaps() is False
    np.testing.assert_array_equal(surface(t, np.uint8, 4), texels)


# ---------------------------------------------------------------------------
# Normal maps

LARGEST = {np.uint8: 255, np.int8: 127, np.uint16: 65535, np.int16: 32767, np.uint32: 4294967295,
           np.int32: 2147483647, np.float32: FLT_MAX}


def normal_reference(texels, scale, order):
    """texels (depth, height, width, channels): the float32 normal map of the
    first channel, neighbours wrapping within rows and slices."""
    f = np.float32
    heights = texels[..., 0].astype(f) / f(LARGEST[texels.dtype.type])
    left, right = np.roll(heights, 1, axis=2), np.roll(heights, -1, axis=2)
    up, down = np.roll(heights, 1, axis=1), np.roll(heights, -1, axis=1)
    u = (left - right) * f(scale)
    v = (up - down) * f(scale)
    length = np.sqrt(v * v + u * u + f(1))
    components = {"x": u / length * f(0.5) + f(0.5), "y": v / length * f(0.5) + f(0.5),
                  "z": f(0.5) / length + f(0.5), "h": heights}
    out = np.ones(texels.shape[:-1] + (4,), f)
    slots = {}
    for i, c in enumerate(order.lower()[:4]):
        if c in components:
            slots[c] = i
    for c, i in slots.items():
        out[..., i] = components[c]
    return out


@pytest.mark.parametrize("letters, dtype, variable_type, shape, mips, scale, order", [
    ("rgba", np.uint8, VT.UnsignedByteNorm, (1, 16, 24), 3, 1.0, "xyzh"),
    ("l", np.int8, VT.SignedByte, (1, 7, 2), 1, 2.5, "HZxy"),
    ("la", np.int16, VT.SignedShortNorm, (3, 5, 6), 2, -4.0, "xyz"),
    ("rg", np.uint32, VT.UnsignedInteger, (1, 2, 9), 2, 0.75, "zxyh"),
    ("bgra", np.uint16, VT.UnsignedShort, (1, 1, 13), 1, 8.0, "xxyz"),
    ("r", np.float32, VT.SignedFloat, (2, 6, 5), 1, 4.0, "yxhz"),
])
def test_normal_map_matches_the_float32_reference(letters, dtype, variable_type, shape, mips, scale, order):
    rng = np.random.default_rng(12)
    count = len(letters)
    levels = []
    for depth, height, width in level_shapes(*shape, mips):
        if np.dtype(dtype).kind == "f":
            texels = rng.uniform(-FLT_MAX / 4, FLT_MAX / 4, size=(depth, height, width, count)).astype(dtype)
        else:
            info = np.iinfo(dtype)
            texels = rng.integers(info.min, info.max, size=(depth, height, width, count), endpoint=True).astype(dtype)
        levels.append([texels, np.ascontiguousarray(np.flip(texels, axis=2))])
    t = make_texture(letters, variable_type, levels, members=2, colour_space=vp.ColourSpace.sRGB)
    assert t.GenerateNormalMap(scale, order) is True
    assert t.GetTexturePixelFormat() == 0x2020202061626772
    assert t.GetTextureChannelType() == VT.SignedFloat
    assert t.GetColourSpace() == vp.ColourSpace.sRGB
    assert t.GetTextureNumMipMapLevels() == mips and t.GetTextureNumArrayMembers() == 2
    assert t.GetTextureBumpMapScale() == np.float32(scale)
    for mip, surfaces in enumerate(levels):
        for member, texels in enumerate(surfaces):
            np.testing.assert_array_equal(surface(t, np.float32, 4, mip, member),
                                          normal_reference(texels, scale, order),
                                          err_msg=f"level {mip} member {member}")


def test_normal_map_bump_data_and_refusals():
    texels = np.array([[[[255, 0, 0, 0], [7, 7, 7, 7], [0, 0, 0, 255]]]], np.uint8)
    t = make_texture("rgba", VT.UnsignedByteNorm, [[texels]])
    assert t.GenerateNormalMap(0.0, "xyzh") is False
    assert t.GetTexturePixelFormat() == pixel_format("rgba", 8)
    assert not t.GetTextureIsBumpMap()
    assert t.GenerateNormalMap(1.0, "XYZHW") is True
    np.testing.assert_array_equal(surface(t, np.float32, 4)[0, 0, 1],
                                  np.array([0.8535534, 0.5, 0.8535534, 7 / 255], np.float32))
    block = bytes(t.GetMetaDataBlock(vp.MetaData.BumpData))
    assert block == np.float32(1.0).tobytes() + b"xyzh"
    assert vp.KELTexture("no such file.png").GenerateNormalMap(1.0, "xyz") is False
