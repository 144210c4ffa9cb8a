"""Image operations through the module: premultiplication, resizing, MIP-map
generation and canvas resizing, checked against NumPy and SciPy references
that follow the library's rules for sampling positions, weights and
truncation."""
import numpy as np
import pytest

import VorlunePy as vp

CHANNELS = {1: [(vp.Red, 0)], 2: [(vp.Red, 0), (vp.Green, 0)], 3: [(vp.Red, 0), (vp.Green, 0), (vp.Blue, 0)],
            4: [(vp.Red, 0), (vp.Green, 0), (vp.Blue, 0), (vp.Alpha, 0)]}
DTYPES = {vp.VariableType.UnsignedByte: np.uint8, vp.VariableType.UnsignedByteNorm: np.uint8, vp.VariableType.SignedByte: np.int8,
          vp.VariableType.UnsignedShort: np.uint16, vp.VariableType.SignedShort: np.int16,
          vp.VariableType.UnsignedInteger: np.uint32, vp.VariableType.SignedInteger: np.int32,
          vp.VariableType.SignedFloat: np.float32}


def make_texture(array, variable_type, mips=1):
    """A texture holding `array` (depth, height, width, channels) as level 0."""
    depth, height, width, count = array.shape
    bits = array.dtype.itemsize * 8
    channels = [(name, bits) for name, _ in CHANNELS[count]]
    fmt = vp.CreatePixelFormatID(channels[0] if count == 1 else channels)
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


# References for resampling. Positions, taps and weights are single-precision,
# sums double-precision, results clamped and truncated toward zero (rounded
# for float), as the library defines them.
LIMITS = {np.uint8: (0, 255), np.int8: (-128, 127), np.uint16: (0, 65535), np.int16: (-32768, 32767),
          np.uint32: (0, 4294967295), np.int32: (-2147483648, 2147483647),
          np.float32: (-np.finfo(np.float32).max, np.finfo(np.float32).max)}


def positions(source, destination, grows):
    i = np.arange(destination, dtype=np.float64)
    s = source / destination
    r = 1.0 / s
    if grows:
        return (i * s).astype(np.float32)
    if destination == 1:
        return np.zeros(1, np.float32)
    t = i / (destination - 1)
    return ((i + t) * s + ((1 - t) * (1 - r) + t * r - 2 * t)).astype(np.float32)


def linear_axis(c, size):
    def tap(v):
        last = np.float32(size - 1)
        held = np.where(v > last, last, np.where(v >= 0, v, np.float32(0)))
        return np.trunc(held).astype(np.int64)
    f = (c - np.trunc(c)).astype(np.float32)
    return (tap(c), tap(c + np.float32(1))), (np.float32(1) - f, f)


def to_storage(values, dtype):
    low, high = LIMITS[dtype]
    values = np.where(values > high, high, np.where(values < low, low, values))
    return values.astype(dtype) if dtype == np.float32 else np.trunc(values).astype(dtype)


def linear_reference(src, dst_shape):
    """One linear resample of src (depth, height, width, channels)."""
    (sd, sh, sw), (dd, dh, dw) = src.shape[:3], dst_shape
    grows = dw > sw or dh > sh or dd > sd
    (xt, xw), (yt, yw), (zt, zw) = (linear_axis(positions(s, d, grows), s)
                                    for s, d in ((sw, dw), (sh, dh), (sd, dd)))
    total = np.zeros((dd, dh, dw, src.shape[3]), np.float64)
    for k in range(2):
        for j in range(2):
            for i in range(2):
                weight = (yw[j][None, :, None] * xw[i][None, None, :]) * zw[k][:, None, None]
                assert weight.dtype == np.float32
                texels = src[zt[k][:, None, None], yt[j][None, :, None], xt[i][None, None, :]]
                total += weight.astype(np.float64)[..., None] * texels.astype(np.float64)
    return to_storage(total, src.dtype.type)


def random_pixels(rng, dtype, shape):
    if dtype == np.float32:
        return rng.uniform(-500, 500, size=shape).astype(np.float32)
    low, high = LIMITS[dtype]
    return rng.integers(low, high, size=shape, endpoint=True, dtype=np.int64).astype(dtype)


# Single-pass resizes: each axis at most halves or doubles.
LINEAR_CASES = [((1, 256, 256), (1, 200, 200)), ((1, 48, 100), (1, 60, 150)), ((1, 40, 40), (1, 30, 60)),
                ((1, 9, 13), (1, 5, 7)), ((4, 6, 8), (3, 5, 5)), ((2, 3, 4), (3, 5, 8))]


@pytest.mark.parametrize("variable_type", [vp.VariableType.UnsignedByte, vp.VariableType.SignedShort,
                                           vp.VariableType.UnsignedInteger, vp.VariableType.SignedFloat])
@pytest.mark.parametrize("source, destination", LINEAR_CASES)
def test_linear_resize_matches_numpy_reference(variable_type, source, destination):
    dtype = DTYPES[variable_type]
    rng = np.random.default_rng(sum(source) + sum(destination))
    pixels = random_pixels(rng, dtype, source + (3,))
    t = make_texture(pixels, variable_type)
    assert t.Resize(destination[2], destination[1], destination[0], vp.ResizeMode.Linear)
    np.testing.assert_array_equal(level(t, dtype, 3), linear_reference(pixels, destination))


@pytest.mark.parametrize("source, destination", [((1, 64, 48), (1, 40, 30)), ((1, 5, 3), (1, 9, 6)),
                                                 ((3, 8, 8), (2, 5, 13))])
def test_nearest_resize_matches_numpy_indexing(source, destination):
    rng = np.random.default_rng(7)
    pixels = random_pixels(rng, np.int16, source + (2,))
    t = make_texture(pixels, vp.VariableType.SignedShort)
    assert t.Resize(destination[2], destination[1], destination[0], vp.ResizeMode.Nearest)
    index = [np.trunc(np.arange(d) * (s / d)).astype(np.int64) for s, d in zip(source, destination)]
    expected = pixels[index[0][:, None, None], index[1][None, :, None], index[2][None, None, :]]
    np.testing.assert_array_equal(level(t, np.int16, 2), expected)


@pytest.mark.parametrize("variable_type", [vp.VariableType.UnsignedByte, vp.VariableType.SignedByte,
                                           vp.VariableType.UnsignedShort, vp.VariableType.SignedInteger])
def test_cubic_prefilter_matches_scipy_correlate(variable_type):
    """A cubic shrink to one slice (or row) samples the blurred source at
    integer positions, where the Catmull-Rom spline returns the blur itself."""
    ndimage = pytest.importorskip("scipy.ndimage")
    dtype = DTYPES[variable_type]
    rng = np.random.default_rng(3)
    binomial = np.array([1.0, 2.0, 1.0])
    low = 0 if dtype in (np.uint8, np.uint16) else None

    volume = random_pixels(rng, dtype, (3, 11, 17, 2))
    t = make_texture(volume, variable_type)
    assert t.Resize(17, 11, 1, vp.ResizeMode.Cubic)
    kernel = binomial[:, None, None, None] * binomial[None, :, None, None] * binomial[None, None, :, None] / 64
    blurred = ndimage.correlate(volume.astype(np.float64), kernel, mode="nearest")[:1]
    np.testing.assert_array_equal(level(t, dtype, 2), to_storage(np.maximum(np.trunc(blurred), 0), dtype))

    image = random_pixels(rng, dtype, (1, 3, 23, 1))
    t = make_texture(image, variable_type)
    assert t.Resize(23, 1, 1, vp.ResizeMode.Cubic)
    kernel = binomial[None, :, None, None] * binomial[None, None, :, None] / 16
    blurred = ndimage.correlate(image.astype(np.float64), kernel, mode="nearest")[:, :1]
    np.testing.assert_array_equal(level(t, dtype, 1), to_storage(np.maximum(np.trunc(blurred), 0), dtype))
    assert low is None or blurred.min() >= low


@pytest.mark.parametrize("mode", [vp.ResizeMode.Nearest, vp.ResizeMode.Linear, vp.ResizeMode.Cubic])
def test_constant_images_stay_constant(mode):
    for variable_type, value in ((vp.VariableType.UnsignedByte, 77), (vp.VariableType.SignedFloat, 0.375),
                                 (vp.VariableType.UnsignedShort, 65535)):
        dtype = DTYPES[variable_type]
        t = make_texture(np.full((1, 64, 64, 4), value, dtype), variable_type)
        # Halving keeps linear weights exact (0.5 x 0.5).
        assert t.Resize(16, 16, 1, mode)
        assert (level(t, dtype, 4) == dtype(value)).all()
        t = make_texture(np.full((1, 60, 60, 4), value, dtype), variable_type)
        assert t.GenerateMIPMaps(mode)
        for mip in range(1, t.GetTextureNumMipMapLevels()):
            assert (level(t, dtype, 4, mip) == dtype(value)).all()
        if mode != vp.ResizeMode.Linear:  # other linear weights lose a little to truncation
            assert t.Resize(90, 37, 1, mode)
            assert (level(t, dtype, 4) == dtype(value)).all()


@pytest.mark.parametrize("variable_type", [vp.VariableType.UnsignedByteNorm, vp.VariableType.SignedShort,
                                           vp.VariableType.SignedInteger])
def test_linear_halving_is_the_two_by_two_mean_truncated(variable_type):
    dtype = DTYPES[variable_type]
    pixels = random_pixels(np.random.default_rng(9), dtype, (1, 32, 64, 4))
    t = make_texture(pixels, variable_type)
    assert t.GenerateMIPMaps(vp.ResizeMode.Linear, 5)
    above = pixels
    for mip in range(1, 5):
        blocks = above.astype(np.float64).reshape(1, above.shape[1] // 2, 2, above.shape[2] // 2, 2, 4)
        expected = np.trunc(blocks.mean(axis=(2, 4))).astype(dtype)
        got = level(t, dtype, 4, mip)
        np.testing.assert_array_equal(got, expected)
        above = got


@pytest.mark.parametrize("size, count, levels", [
    ((256, 256, 1), -1, 9), ((300, 200, 1), -1, 9), ((4, 16, 1), -1, 5), ((8, 8, 8), -1, 4),
    ((256, 256, 1), 0, 1), ((256, 256, 1), 1, 1), ((256, 256, 1), 3, 3), ((256, 256, 1), 20, 9)])
def test_mip_level_counts(size, count, levels):
    t = make_texture(np.zeros((size[2], size[1], size[0], 1), np.uint8), vp.VariableType.UnsignedByte)
    assert t.GenerateMIPMaps(vp.ResizeMode.Cubic, count) if count != -1 else t.GenerateMIPMaps(vp.ResizeMode.Cubic)
    assert t.GetTextureNumMipMapLevels() == levels
    last = levels - 1
    assert (t.GetTextureWidth(last), t.GetTextureHeight(last), t.GetTextureDepth(last)) == \
        tuple(max(1, d >> last) for d in size)


@pytest.mark.parametrize("new_size, offset", [((8, 8, 1), (2, 2, 0)), ((4, 4, 1), (-2, -2, 0)),
                                              ((6, 5, 1), (3, -1, 0)), ((6, 6, 1), (0, 0, 0)),
                                              ((8, 8, 1), (8, 0, 0)), ((3, 3, 2), (0, 1, 1)),
                                              ((5, 7, 3), (-1, 2, -1))])
def test_canvas_offsets_match_numpy_slicing(new_size, offset):
    pixels = random_pixels(np.random.default_rng(1), np.float32, (2, 6, 6, 4))
    t = make_texture(pixels, vp.VariableType.SignedFloat)
    assert t.ResizeCanvas(*new_size, *offset)
    w, h, d = new_size
    expected = np.zeros((d, h, w, 4), np.float32)
    (ox, oy, oz), (sd, sh, sw) = offset, pixels.shape[:3]
    dst = [slice(max(o, 0), min(o + s, n)) for o, s, n in ((oz, sd, d), (oy, sh, h), (ox, sw, w))]
    src = [slice(sl.start - o, sl.stop - o) for sl, o in zip(dst, (oz, oy, ox))]
    if all(sl.start < sl.stop for sl in dst):
        expected[tuple(dst)] = pixels[tuple(src)]
    np.testing.assert_array_equal(level(t, np.float32, 4), expected)
    assert t.GetTextureNumMipMapLevels() == 1


def test_oversize_and_refused_requests_leave_the_texture():
    pixels = np.arange(64, dtype=np.uint8).reshape(1, 4, 4, 4)
    t = make_texture(pixels, vp.VariableType.UnsignedByte)
    assert t.Resize(70000, 70000, 1, vp.ResizeMode.Linear) is False
    assert t.ResizeCanvas(70000, 70000, 1, 0, 0, 0) is False
    assert t.ResizeCanvas(4, 0, 1, 0, 0, 0) is False
    assert t.Resize(4, 0, 1, vp.ResizeMode.Linear) is False
    assert t.GetTextureWidth(0) == 4 and (level(t, np.uint8, 4) == pixels).all()
    empty = vp.KELTexture("no such file.png")
    assert empty.Resize(4, 4, 1, vp.ResizeMode.Linear) is False
    assert empty.GenerateMIPMaps(vp.ResizeMode.Linear) is False
    assert empty.ResizeCanvas(4, 4, 1, 0, 0, 0) is False


# r8g8b8 with a fourth 8-bit position that names no channel: four bytes a
# texel, three named channels. Every operation that works on typed texels
# refuses it and leaves the texture as it was; b8g8r8x8 names its fourth
# channel and is taken.
PADDED = vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.NoChannel, 8)])
BGRX = vp.CreatePixelFormatID([(vp.Blue, 8), (vp.Green, 8), (vp.Red, 8), (vp.Unspecified, 8)])
RGB_NAMES = np.array([vp.Red, vp.Green, vp.Blue], np.int32)


def four_byte_texture(fmt, width, height, faces=1, mips=1, values=None):
    header = vp.KELTextureHeader(fmt, width, height, numMipMaps=mips, numFaces=faces,
                                 channelType=vp.VariableType.UnsignedByte)
    texture = vp.KELTexture(header)
    data = texture.GetTextureData()
    data[:] = values if values is not None else (np.arange(data.size) * 13 + 5) % 256
    return texture


def state(texture):
    return (texture.GetTexturePixelFormat(), texture.GetTextureChannelType(), texture.GetTextureWidth(0),
            texture.GetTextureHeight(0), texture.GetTextureDepth(0), texture.GetTextureNumFaces(),
            texture.GetTextureNumMipMapLevels(), texture.GetTextureNumArrayMembers(),
            texture.GetTextureMetaDataSize(), bytes(texture.GetTextureData()))


UNNAMED_BITS_OPERATIONS = [
    ("Resize", (8, 4, 1, 2), lambda t: t.Resize(64, 64, 1, vp.ResizeMode.Linear)),
    ("GenerateMIPMaps", (8, 4, 1, 1), lambda t: t.GenerateMIPMaps(vp.ResizeMode.Linear)),
    ("ResizeCanvas", (8, 4, 1, 1), lambda t: t.ResizeCanvas(9, 9, 1, 1, 1, 0)),
    ("SetChannels", (8, 4, 1, 1), lambda t: t.SetChannels([vp.Red], np.array([255], np.uint32))),
    ("SetChannels float", (8, 4, 1, 1), lambda t: t.SetChannels([vp.Red], [255.0])),
    ("ColourMIPMaps", (8, 4, 1, 2), lambda t: t.ColourMIPMaps()),
    ("GenerateNormalMap", (8, 4, 1, 1), lambda t: t.GenerateNormalMap(2.0, "xyzh")),
    ("Border", (8, 4, 1, 1), lambda t: t.Border(1, 0, 0)),
    ("CopyChannels into it", (8, 4, 1, 1),
     lambda t: t.CopyChannels(four_byte_texture(BGRX, 8, 4), RGB_NAMES, RGB_NAMES)),
    ("EquiRectToCubeMap", (8, 4, 1, 1), lambda t: t.EquiRectToCubeMap(vp.ResizeMode.Linear)),
    ("GenerateDiffuseIrradianceCubeMap", (4, 4, 6, 1), lambda t: t.GenerateDiffuseIrradianceCubeMap(4, 2)),
    ("GeneratePreFilteredSpecularCubeMap", (4, 4, 6, 1),
     lambda t: t.GeneratePreFilteredSpecularCubeMap(4, 2, 0, False)),
]


@pytest.mark.parametrize("name, shape, run", UNNAMED_BITS_OPERATIONS, ids=[o[0] for o in UNNAMED_BITS_OPERATIONS])
def test_typed_operations_refuse_an_unnamed_position_and_change_nothing(name, shape, run):
    padded = four_byte_texture(PADDED, *shape)
    before = state(padded)
    assert run(padded) is False
    assert state(padded) == before
    assert run(four_byte_texture(BGRX, *shape)) is True


def test_channel_copy_refuses_an_unnamed_position_in_its_source():
    source = four_byte_texture(PADDED, 2, 1, values=[10, 20, 30, 0, 10, 20, 30, 0])
    destination = four_byte_texture(BGRX, 2, 1, values=0)
    assert destination.CopyChannels(source, RGB_NAMES, RGB_NAMES) is False
    assert list(destination.GetTextureData()) == [0] * 8
    source = four_byte_texture(BGRX, 2, 1, values=[10, 20, 30, 0, 10, 20, 30, 0])
    assert destination.CopyChannels(source, RGB_NAMES, RGB_NAMES) is True
    assert list(destination.GetTextureData()) == [10, 20, 30, 0, 10, 20, 30, 0]


def test_flip_and_rotate_move_texels_with_an_unnamed_position_whole():
    t = four_byte_texture(PADDED, 2, 1, values=[1, 2, 3, 0, 5, 6, 7, 0])
    assert t.Flip(vp.Axis.X) is True
    assert list(t.GetTextureData()) == [5, 6, 7, 0, 1, 2, 3, 0]
    assert t.Rotate(vp.Axis.Z, False) is True
    assert (t.GetTextureWidth(0), t.GetTextureHeight(0)) == (1, 2)
    assert list(t.GetTextureData()) == [1, 2, 3, 0, 5, 6, 7, 0]
