"""KELTexture.CopyChannels: channel lists, the conversion between channel
types checked against NumPy doing the same single-precision arithmetic, and
in-place copies."""
import numpy as np
import pytest

import VorlunePy as vp

VT = vp.VariableType
CH = vp.ChannelName
RGBA8 = 0x0808080861626772
FLT_MAX = np.finfo(np.float32).max

# Storage type of each channel type: NumPy dtype and the largest value as
# the conversion scales by it (single precision).
STORAGE = {
    VT.UnsignedByteNorm: (np.uint8, np.float32(255)),
    VT.SignedByteNorm: (np.int8, np.float32(127)),
    VT.UnsignedShortNorm: (np.uint16, np.float32(65535)),
    VT.SignedShortNorm: (np.int16, np.float32(32767)),
    VT.UnsignedIntegerNorm: (np.uint32, np.float32(4294967296.0)),
    VT.SignedIntegerNorm: (np.int32, np.float32(2147483648.0)),
    VT.SignedFloat: (np.float32, FLT_MAX),
}
# The plain channel types convert as their normalised twins.
for normalised, plain in [(VT.UnsignedByteNorm, VT.UnsignedByte), (VT.SignedByteNorm, VT.SignedByte),
                          (VT.UnsignedShortNorm, VT.UnsignedShort), (VT.SignedShortNorm, VT.SignedShort),
                          (VT.UnsignedIntegerNorm, VT.UnsignedInteger), (VT.SignedIntegerNorm, VT.SignedInteger),
                          (VT.SignedFloat, VT.UnsignedFloat)]:
    STORAGE[plain] = STORAGE[normalised]


def pixel_format(letters, bits):
    value = 0
    for i, letter in enumerate(letters):
        value |= ord(letter) << (8 * i) | bits << (32 + 8 * i)
    return value


def texture(letters, channel_type, values, width=None):
    dtype = STORAGE[channel_type][0]
    values = np.asarray(values, dtype=dtype)
    width = width or values.size // len(letters)
    bits = 8 * np.dtype(dtype).itemsize
    header = vp.KELTextureHeader(pixel_format(letters, bits), width, 1, channelType=channel_type)
    return vp.KELTexture(header, values.view(np.uint8).ravel())


def values_of(t, channel_type):
    return t.GetTextureData().view(STORAGE[channel_type][0])


def numpy_reference(values, source_type, destination_type):
    """The conversion written with NumPy: integers in single precision
    (times the destination scale, then divided by the source scale), float
    on either side through double precision rounded once; integer results
    truncated, saturated at the top of 32-bit types and wrapped elsewhere."""
    _, s = STORAGE[source_type]
    dtype, c = STORAGE[destination_type]
    f = np.asarray(values).astype(np.float32)
    with np.errstate(over="ignore", invalid="ignore"):
        if dtype == np.float32 and STORAGE[source_type][0] == np.float32:
            return f
        if dtype == np.float32 or STORAGE[source_type][0] == np.float32:
            x = (f.astype(np.float64) * np.float64(c) / np.float64(s)).astype(np.float32)
        else:
            x = (f * c) / s
        if dtype == np.float32:
            return x
        t = np.trunc(x.astype(np.float64))
        if dtype == np.uint32:
            return np.where(t >= 2.0**32, 2**32 - 1, np.mod(t, 2.0**32)).astype(np.uint64).astype(np.uint32)
        if dtype == np.int32:
            return np.clip(t, -2.0**31, 2.0**31 - 1).astype(np.int64).astype(np.int32)
        return t.astype(np.int64).astype(dtype)  # keeps the low bits


def expect_numpy_results(values, source_type):
    """Copies one-channel texels of `source_type` into every channel type and
    compares with the NumPy reference."""
    source = texture("r", source_type, values)
    for destination_type in STORAGE:
        destination = texture("r", destination_type, np.zeros(values.size))
        assert destination.CopyChannels(source, np.array([CH.Red], np.int32), np.array([CH.Red], np.int32))
        got = values_of(destination, destination_type)
        expected = numpy_reference(values, source_type, destination_type)
        np.testing.assert_array_equal(got, expected, err_msg=f"{source_type.name} into {destination_type.name}")


def test_unequal_lists_raise_value_error_also_on_an_empty_texture():
    t = texture("rgba", VT.UnsignedByteNorm, range(8))
    empty = vp.KELTexture("no such file.png")
    for target in (t, empty):
        with pytest.raises(ValueError, match=r"^Number of items in 'destinationChannels' != number of items in "
                                             r"'sourceChannels'$"):
            target.CopyChannels(t, np.array([CH.Red], np.int32), np.array([], np.int32))
    assert t.CopyChannels(empty, np.array([CH.Red], np.int32), np.array([CH.Green], np.int32)) is False
    assert empty.CopyChannels(t, np.array([CH.Red], np.int32), np.array([CH.Green], np.int32)) is False
    assert list(t.GetTextureData()) == list(range(8))


@pytest.mark.parametrize("source_type", [VT.UnsignedByteNorm, VT.SignedByteNorm, VT.UnsignedShortNorm,
                                         VT.SignedShortNorm], ids=lambda v: v.name)
def test_every_small_source_value_converts_as_numpy_computes_it(source_type):
    dtype = STORAGE[source_type][0]
    info = np.iinfo(dtype)
    values = np.arange(info.min, info.max + 1, dtype=np.int64).astype(dtype)
    expect_numpy_results(values, source_type)


@pytest.mark.parametrize("source_type", [VT.UnsignedIntegerNorm, VT.SignedIntegerNorm, VT.SignedFloat],
                         ids=lambda v: v.name)
def test_wide_source_values_convert_as_numpy_computes_them(source_type):
    rng = np.random.default_rng(7)
    dtype = STORAGE[source_type][0]
    if dtype == np.float32:
        magnitudes = np.float32(10.0) ** rng.uniform(-3, 38.5, 20000).astype(np.float32)
        values = (magnitudes * rng.choice([-1, 1], 20000)).astype(np.float32)
        values = np.concatenate([values, np.array([0, -0.0, FLT_MAX, -FLT_MAX, FLT_MAX / 2], np.float32)])
    else:
        info = np.iinfo(dtype)
        values = rng.integers(info.min, info.max, 20000, dtype=np.int64, endpoint=True).astype(dtype)
        values = np.concatenate([values, np.array([info.min, info.max, 0, 1], dtype)])
    expect_numpy_results(values, source_type)


def test_a_signed_short_luminance_source_fills_rgb_of_an_rgba8_texture():
    source = texture("l", VT.SignedShort, [32767, 16384, 0, -1, -32768, 129])
    destination = texture("rgba", VT.UnsignedByteNorm, [7] * 24)
    # One channel: its Intensity is its own value; spread over all but Alpha.
    assert destination.CopyChannels(source, np.array([CH.Luminance], np.int32), np.array([CH.Intensity], np.int32))
    rgba = destination.GetTextureData().reshape(-1, 4)
    # 255 v / 32767 truncated; negatives keep their low 8 bits.
    assert rgba[:, :3].tolist() == [[255] * 3, [127] * 3, [0] * 3, [0] * 3, [1] * 3, [1] * 3]
    assert rgba[:, 3].tolist() == [7] * 6


def test_in_place_swap_of_red_and_blue():
    data = np.arange(64, dtype=np.uint8)
    t = texture("rgba", VT.UnsignedByteNorm, data)
    assert t.CopyChannels(t, np.array([CH.Red, CH.Blue], np.int32), np.array([CH.Blue, CH.Red], np.int32))
    expected = data.reshape(-1, 4)[:, [2, 1, 0, 3]].ravel()
    assert list(t.GetTextureData()) == list(expected)
    # Lists of names are accepted as Python lists too.
    assert t.CopyChannels(t, [CH.Red, CH.Blue], [CH.Blue, CH.Red])
    assert list(t.GetTextureData()) == list(data)


def test_refused_copies_leave_the_destination_as_it_was():
    t = texture("rgba", VT.UnsignedByteNorm, range(16))
    wider = texture("rgba", VT.UnsignedByteNorm, range(20))
    bc1 = vp.KELTexture(vp.KELTextureHeader(7, 4, 4))
    names = np.array([CH.Red], np.int32)
    for source in (wider, bc1):
        assert t.CopyChannels(source, names, names) is False
    assert list(t.GetTextureData()) == list(range(16))
