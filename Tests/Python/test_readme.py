"""The README's Python passages on saving images run as written and do what
they say, checked with Pillow's reader and values computed here."""
import os
import re
import struct

import numpy as np
import pytest
from PIL import Image

import VorlunePy as vp

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def python_block(marker):
    """The one ```python block of the README that holds `marker`."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"^```python\n(.*?)^```", f.read(), re.MULTILINE | re.DOTALL)
    found = [block for block in blocks if marker in block]
    assert len(found) == 1, f"{len(found)} Python blocks of the README hold {marker!r}"
    return found[0]


def run_block(marker, folder, monkeypatch):
    """Runs the README block in `folder`, as a reader would, with `vp` imported."""
    monkeypatch.chdir(folder)
    exec(compile(python_block(marker), "README.md", "exec"), {"vp": vp})


def srgb_to_linear(codes):
    c = codes / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def test_a_grey_image_saved_as_the_readme_says(tmp_path, monkeypatch):
    # Without the README's step a grey image is saved red, and grey with
    # alpha as (grey, alpha, 0) without its alpha.
    rng = np.random.default_rng(3)
    grey = rng.integers(0, 256, (6, 5), dtype=np.uint8)
    alpha = rng.integers(0, 256, (6, 5), dtype=np.uint8)
    for mode, pixels in (("L", grey), ("LA", np.stack([grey, alpha], axis=-1))):
        Image.fromarray(pixels, mode).save(tmp_path / "grey.png")
        vp.KELTexture(str(tmp_path / "grey.png")).SaveSurfaceToImageFile(str(tmp_path / "plain.png"))
        with Image.open(tmp_path / "plain.png") as plain:
            plain = np.asarray(plain.convert("RGBA"))
        assert (plain[..., 0] == grey).all() and (plain[..., 2] == 0).all()
        assert (plain[..., 1] == (0 if mode == "L" else alpha)).all()
        assert (plain[..., 3] == 255).all()

        run_block("grey-check.png", tmp_path, monkeypatch)
        with Image.open(tmp_path / "grey-check.png") as saved:
            saved = np.asarray(saved.convert("RGBA"))
        assert (saved[..., :3] == grey[..., None]).all(), mode
        assert (saved[..., 3] == (255 if mode == "L" else alpha)).all(), mode


def test_a_16_bit_grey_image_saved_as_the_readme_says(tmp_path, monkeypatch):
    grey = np.arange(0, 65536, 4369, dtype=np.uint16).reshape(4, 4)  # 0, 4369, ... 65535: multiples of 257
    Image.fromarray(grey.astype(np.int32), "I").convert("I;16").save(tmp_path / "grey.png")
    assert vp.KELTexture(str(tmp_path / "grey.png")).GetTextureBitsPerPixel() == 16
    run_block("grey-check.png", tmp_path, monkeypatch)
    with Image.open(tmp_path / "grey-check.png") as saved:
        saved = np.asarray(saved.convert("RGB"))
    assert (saved == (grey // 257)[..., None]).all()


def test_an_hdr_file_saved_as_the_readme_says_holds_radiance(tmp_path, monkeypatch):
    codes = np.random.default_rng(5).integers(0, 256, (8, 9, 3), dtype=np.uint8)
    Image.fromarray(codes, "RGB").save(tmp_path / "photo.png")

    # Straight from the sRGB texture the codes go in as they are.
    vp.KELTexture(str(tmp_path / "photo.png")).SaveSurfaceToImageFile(str(tmp_path / "codes.hdr"))
    stored = vp.KELTexture(str(tmp_path / "codes.hdr"))
    values = stored.GetTextureData()[:stored.GetTextureDataSize()].view(np.float32).reshape(codes.shape)
    # Radiance files keep 8 bits of mantissa, shared by a texel's channels.
    assert (np.abs(values - codes / 255.0) <= codes.max(axis=-1, keepdims=True) / 255 / 128).all()

    run_block("photo.hdr", tmp_path, monkeypatch)
    radiance = vp.KELTexture(str(tmp_path / "photo.hdr"))
    assert radiance.GetColourSpace() == vp.ColourSpace.Linear
    values = radiance.GetTextureData()[:radiance.GetTextureDataSize()].view(np.float32).reshape(codes.shape)
    expected = srgb_to_linear(codes)
    assert (np.abs(values - expected) <= expected.max(axis=-1, keepdims=True) / 128).all()
    # Back to PNG it is the picture it was: each texel's brightest channel
    # within a code, the others as close as the shared exponent allows.
    radiance.SaveSurfaceToImageFile(str(tmp_path / "again.png"))
    with Image.open(tmp_path / "again.png") as again:
        again = np.asarray(again.convert("RGB")).astype(int)
    brightest = codes.argmax(axis=-1)[..., None]
    assert np.abs(np.take_along_axis(again, brightest, -1) - np.take_along_axis(codes, brightest, -1)).max() <= 1
    assert np.abs(again - codes).mean() < 1.5
    # Which the codes written as they are do not give.
    stored.SaveSurfaceToImageFile(str(tmp_path / "washed-out.png"))
    with Image.open(tmp_path / "washed-out.png") as washed_out:
        washed_out = np.asarray(washed_out.convert("RGB")).astype(int)
    assert np.abs(washed_out - codes).mean() > 20


# ---------------------------------------------------------------------------
# What the README says about the image operations and the environment maps.

def readme_text():
    """The README with every run of white space made one space, so that a
    sentence is found whatever its line breaks."""
    with open(README, encoding="utf-8") as f:
        return " ".join(f.read().split())


def readme_says(*phrases):
    text = readme_text()
    for phrase in phrases:
        assert phrase in text, f"the README no longer says {phrase!r}"


def readme_sentence(start, end):
    """The README's text from `start` up to `end`, both included."""
    text = readme_text()
    first = text.find(start)
    assert first >= 0, f"the README no longer says {start!r}"
    last = text.find(end, first)
    assert last >= 0, f"the README no longer says {end!r} after {start!r}"
    return text[first:last + len(end)]


FLT_MAX = float(np.finfo(np.float32).max)
RGBA32 = vp.CreatePixelFormatID([(vp.Red, 32), (vp.Green, 32), (vp.Blue, 32), (vp.Alpha, 32)])
RGBA8 = vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.Alpha, 8)])


def make_texture(pixel_format, channel_type, width, height, mips=1, faces=1,
                 colour_space=vp.ColourSpace.Linear):
    return vp.KELTexture(vp.KELTextureHeader(pixel_format, width, height, 1, mips, 1, faces, colour_space,
                                             channel_type))


def float_values(texture, level=0):
    return texture.GetTextureData(level)[:texture.GetTextureDataSize(level, False, True)].view(np.float32)


# The layouts the "Not yet" list names as refused, as the loaders give them:
# the README's name for each, its channels and its channel type.
REFUSED_LAYOUTS = {
    "r16g16b16a16": ([(vp.Red, 16), (vp.Green, 16), (vp.Blue, 16), (vp.Alpha, 16)], vp.VariableType.SignedFloat),
    "565": ([(vp.Red, 5), (vp.Green, 6), (vp.Blue, 5)], vp.VariableType.UnsignedShortNorm),
    "4444": ([(vp.Alpha, 4), (vp.Red, 4), (vp.Green, 4), (vp.Blue, 4)], vp.VariableType.UnsignedShortNorm),
    "5551": ([(vp.Alpha, 1), (vp.Red, 5), (vp.Green, 5), (vp.Blue, 5)], vp.VariableType.UnsignedShortNorm),
    "10:10:10:2": ([(vp.Alpha, 2), (vp.Blue, 10), (vp.Green, 10), (vp.Red, 10)], vp.VariableType.UnsignedIntegerNorm),
    "11:11:10": ([(vp.Blue, 10), (vp.Green, 11), (vp.Red, 11)], vp.VariableType.UnsignedFloat),
    # DDS files without the DX10 header: 8- and 16-bit channels in a 32-bit type.
    "a8r8g8b8": ([(vp.Alpha, 8), (vp.Red, 8), (vp.Green, 8), (vp.Blue, 8)], vp.VariableType.UnsignedIntegerNorm),
    "l16": ((vp.Luminance, 16), vp.VariableType.UnsignedIntegerNorm),
}

# Every operation the README lists as refusing them, by the README's name;
# each entry makes its call on a texture of the shape it needs.
CUBE, PANORAMA = (8, 8, 2, 6), (16, 8, 1, 1)   # width, height, MIP levels, faces
REFUSING_OPERATIONS = {
    "Resize": [(CUBE, lambda t: t.Resize(4, 4, 1, vp.ResizeMode.Linear))],
    "ResizeCanvas": [(CUBE, lambda t: t.ResizeCanvas(10, 10, 1, 1, 1, 0))],
    "GenerateMIPMaps": [(CUBE, lambda t: t.GenerateMIPMaps(vp.ResizeMode.Linear, -1))],
    "Border": [(CUBE, lambda t: t.Border(1, 1, 0))],
    "PreMultiplyAlpha": [(CUBE, lambda t: t.PreMultiplyAlpha())],
    "Bleed": [(CUBE, lambda t: t.Bleed())],
    "SetChannels": [(CUBE, lambda t: t.SetChannels([vp.Red], [1])),
                    (CUBE, lambda t: t.SetChannels(np.array([vp.Red], np.int32), np.array([0.5], np.float32)))],
    "CopyChannels": [(CUBE, lambda t: t.CopyChannels(t, [vp.Red, vp.Green], [vp.Green, vp.Red]))],
    "GenerateNormalMap": [(CUBE, lambda t: t.GenerateNormalMap(2.0, "xyzh"))],
    "ColourMIPMaps": [(CUBE, lambda t: t.ColourMIPMaps())],
    "EquiRectToCubeMap": [(PANORAMA, lambda t: t.EquiRectToCubeMap(vp.ResizeMode.Linear))],
    "GenerateDiffuseIrradianceCubeMap": [(CUBE, lambda t: t.GenerateDiffuseIrradianceCubeMap(16, 8))],
    "GeneratePreFilteredSpecularCubeMap": [(CUBE, lambda t: t.GeneratePreFilteredSpecularCubeMap(16, 8, 0, False))],
}


def texture_state(texture):
    return (texture.GetTexturePixelFormat(), texture.GetTextureChannelType(), texture.GetTextureWidth(0),
            texture.GetTextureHeight(0), texture.GetTextureNumMipMapLevels(), texture.GetTextureNumFaces(),
            texture.GetTextureIsPreMultiplied(), texture.GetTextureData().tobytes())


def test_the_layouts_the_readme_lists_are_refused_until_transcoded_to_float():
    sentence = readme_sentence("16-bit float channels (", "make of float data.")
    # The README names exactly the layouts and operations of the tables here.
    named_layouts = re.search(r"the packed layouts \(([^)]*)\)", sentence).group(1).split(", ")
    assert named_layouts and set(named_layouts) <= set(REFUSED_LAYOUTS), named_layouts
    assert "`r16g16b16a16`" in sentence and "8- and 16-bit channels of `UnsignedIntegerNorm`" in sentence
    refusing = re.search(r"`Resize`, (.*?) return False and leave the texture as it was", sentence)
    assert set(re.findall(r"`(\w+)`", "`Resize`, " + refusing.group(1))) == set(REFUSING_OPERATIONS)
    assert "`Flip` and `Rotate` take these layouts" in sentence

    rng = np.random.default_rng(11)
    for layout, (channels, channel_type) in REFUSED_LAYOUTS.items():
        pixel_format = vp.CreatePixelFormatID(channels)
        for name, cases in REFUSING_OPERATIONS.items():
            for (width, height, mips, faces), call in cases:
                texture = make_texture(pixel_format, channel_type, width, height, mips, faces)
                texture.GetTextureData()[:] = rng.integers(0, 256, texture.GetTextureData().size, dtype=np.uint8)
                before = texture_state(texture)
                assert call(texture) is False, (layout, name)
                assert texture_state(texture) == before, (layout, name)
                # A Transcode to 32-bit float channels makes the call work.
                assert texture.Transcode(RGBA32, vp.VariableType.SignedFloat, vp.ColourSpace.Linear), layout
                assert call(texture) is True, (layout, name)

        # Flip and Rotate move the texels as they are.
        texture = make_texture(pixel_format, channel_type, 3, 2)
        texel_bytes = texture.GetTextureBitsPerPixel() // 8
        texture.GetTextureData()[:] = rng.integers(0, 256, texture.GetTextureData().size, dtype=np.uint8)
        texels = texture.GetTextureData().copy().reshape(2, 3, texel_bytes)
        assert texture.Flip(vp.Axis.X) is True, layout
        assert np.array_equal(texture.GetTextureData().reshape(2, 3, texel_bytes), texels[:, ::-1]), layout
        assert texture.Rotate(vp.Axis.Z, True) is True, layout
        assert (texture.GetTextureWidth(0), texture.GetTextureHeight(0)) == (2, 3), layout


@pytest.mark.parametrize("layout, bits, flags, masks", [
    ("a8r8g8b8", 32, 0x41, (0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    ("l16", 16, 0x20000, (0xFFFF, 0, 0, 0)),
])
def test_a_dds_file_without_the_dx10_header_loads_as_a_refused_layout(tmp_path, layout, bits, flags, masks):
    # DDS_HEADER of a 4 x 2 image whose layout its bit masks give.
    header = struct.pack("<4sIIIIIII44x", b"DDS ", 124, 0x100F, 2, 4, 4 * bits // 8, 0, 1)
    pixel_format = struct.pack("<II4sIIIII", 32, flags, bytes(4), bits, *masks)
    (tmp_path / "old.dds").write_bytes(header + pixel_format + struct.pack("<5I", 0x1000, 0, 0, 0, 0)
                                       + bytes(range(bits)))
    texture = vp.KELTexture(str(tmp_path / "old.dds"))
    channels, channel_type = REFUSED_LAYOUTS[layout]
    assert texture.GetTexturePixelFormat() == vp.CreatePixelFormatID(channels)
    assert texture.GetTextureChannelType() == channel_type
    assert texture.Resize(2, 1, 1, vp.ResizeMode.Nearest) is False


def irradiance_of_a_constant(sample_count):
    """What the irradiance table makes of a source of 1 everywhere, in double
    precision: directions on a grid of step 1/K in theta (from 0, below
    pi/2) and phi, each weighted by sin(theta) cos(theta), summed and scaled
    by pi over their number. The sum over phi cancels against that number."""
    k = max(1, int(np.sqrt(sample_count)))
    theta = np.arange(0, int(np.ceil(k * np.pi / 2))) / k
    return np.pi * np.mean(np.sin(theta) * np.cos(theta))


def constant_cube(value, channel_type, colour_space, size=16):
    pixel_format = RGBA32 if channel_type == vp.VariableType.SignedFloat else RGBA8
    texture = make_texture(pixel_format, channel_type, size, size, 1, 6, colour_space)
    if channel_type == vp.VariableType.SignedFloat:
        texture.GetTextureData().view(np.float32)[:] = value
    else:
        texture.GetTextureData()[:] = value
    return texture


def test_environment_maps_sum_the_texel_values_as_stored():
    readme_says("A source of 128 everywhere gives an irradiance of about 114 with a `sampleCount` of 16 and 124 "
                "with 64, a source of 0.5 about 0.45 and 0.48 (the table of directions weighs a constant a little "
                "low), and a specular map of about 128 and 0.5.",
                "although the result is a float cube map labelled Linear")
    for value, channel_type, expected, places in ((128, vp.VariableType.UnsignedByteNorm, {16: 114, 64: 124}, 0),
                                                  (0.5, vp.VariableType.SignedFloat, {16: 0.45, 64: 0.48}, 2)):
        for samples, stated in expected.items():
            maps = []
            for colour_space in (vp.ColourSpace.sRGB, vp.ColourSpace.Linear):
                texture = constant_cube(value, channel_type, colour_space)
                assert texture.GenerateDiffuseIrradianceCubeMap(samples, 16) is True
                assert texture.GetColourSpace() == vp.ColourSpace.Linear
                assert texture.GetTextureChannelType() == vp.VariableType.SignedFloat
                maps.append(texture.GetTextureData().tobytes())
                irradiance = float_values(texture)
                factor = irradiance_of_a_constant(samples)
                assert factor < 1
                # A constant 8-bit source may sample one code low where the
                # bilinear weights do not sum to exactly 1.
                low = 1 if channel_type == vp.VariableType.UnsignedByteNorm else 1e-6
                assert np.all(irradiance <= factor * value * (1 + 1e-5)), (value, samples)
                assert np.all(irradiance >= factor * (value - low) * (1 - 1e-5)), (value, samples)
                assert round(float(np.median(irradiance)), places) == stated, (value, samples)
            # sRGB codes are summed as they are, not decoded.
            assert maps[0] == maps[1]

        texture = constant_cube(value, channel_type, vp.ColourSpace.sRGB)
        assert texture.GeneratePreFilteredSpecularCubeMap(64, 16, 0, False) is True
        assert texture.GetColourSpace() == vp.ColourSpace.Linear
        for level in range(texture.GetTextureNumMipMapLevels()):
            specular = float_values(texture, level)
            low = 1 if channel_type == vp.VariableType.UnsignedByteNorm else 1e-6
            assert np.all(np.abs(specular - value) <= low * 1.0001), (value, level)


def test_environment_maps_made_as_the_readme_says_hold_radiance(tmp_path, monkeypatch):
    code = 188
    sky = constant_cube(code, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.sRGB)
    assert sky.SaveToFile(str(tmp_path / "sky.ktx2"))
    run_block("sky-irradiance.ktx2", tmp_path, monkeypatch)
    radiance = float(srgb_to_linear(np.float64(code)))
    irradiance = vp.KELTexture(str(tmp_path / "sky-irradiance.ktx2"))
    specular = vp.KELTexture(str(tmp_path / "sky-specular.ktx2"))
    for texture in (irradiance, specular):
        assert texture.GetColourSpace() == vp.ColourSpace.Linear
        assert texture.GetTextureNumFaces() == 6 and texture.GetTextureNumMipMapLevels() == 5
    factor = irradiance_of_a_constant(64)
    for level in range(5):
        # Colour decoded from sRGB, alpha (code / 255) kept linear.
        values = float_values(irradiance, level).reshape(-1, 4)
        assert np.allclose(values[:, :3], factor * radiance, rtol=1e-5), level
        assert np.allclose(values[:, 3], factor * code / 255, rtol=1e-5), level
        values = float_values(specular, level).reshape(-1, 4)
        assert np.allclose(values[:, :3], radiance, rtol=1e-5), level
    # Straight from the codes, the map holds codes.
    codes = constant_cube(code, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.sRGB)
    assert codes.GenerateDiffuseIrradianceCubeMap(64, 32)
    assert np.all(np.abs(float_values(codes) - factor * code) <= factor * 1.0001)


def test_float_data_is_scaled_by_the_largest_finite_float():
    readme_says("255 for the unsigned byte types, 65535 for the unsigned short types and, for float channels, the "
                "largest finite float (3.4e38), not 1.0.",
                "colour 1.0 with alpha 1.0 becomes 2.9e-39, and it returns True.",
                "its threshold is 8/255 of the largest value), so it sets red, green and blue to 0 everywhere.",
                "every normal is (0.5, 0.5, 1.0), and a height channel `h` holds almost 0.",
                "`CopyChannels` from a float channel into an 8-bit one writes 0 for 1.0, and from an 8-bit channel "
                "into a float one turns 255 into 3.4e38.",
                "The other operations, `SetChannels` included, take float values as they are.",
                "Transcode float data in 0..1 to 16-bit `UnsignedShortNorm` channels first (values outside 0..1 "
                "are clipped)")
    assert f"{FLT_MAX:.1e}" == "3.4e+38" and f"{1.0 / FLT_MAX:.1e}" == "2.9e-39"

    # PreMultiplyAlpha: colour times alpha / FLT_MAX, flagged and True.
    texture = make_texture(RGBA32, vp.VariableType.SignedFloat, 2, 2)
    float_values(texture)[:] = 1.0
    assert texture.PreMultiplyAlpha() is True and texture.GetTextureIsPreMultiplied()
    texels = float_values(texture).reshape(-1, 4)
    assert np.allclose(texels[:, :3], 1.0 / FLT_MAX, rtol=1e-6, atol=0) and np.all(texels[:, 3] == 1.0)
    # The integer types: 200 at alpha 128 of 255, and at 32768 of 65535.
    texture = make_texture(RGBA8, vp.VariableType.UnsignedByteNorm, 1, 1)
    texture.GetTextureData()[:] = [200, 100, 50, 128]
    assert texture.PreMultiplyAlpha() and list(texture.GetTextureData()) == [200 * 128 // 255, 100 * 128 // 255,
                                                                              50 * 128 // 255, 128]

    # Bleed: every alpha in 0..1 lies below 8/255 of FLT_MAX, so no texel is
    # opaque and every colour becomes 0. An alpha just above that threshold
    # is opaque and spreads its colour; one just below it is not.
    texture = make_texture(RGBA32, vp.VariableType.SignedFloat, 4, 4)
    texels = np.random.default_rng(2).random((16, 4), dtype=np.float32)
    float_values(texture)[:] = texels.ravel()
    assert texture.Bleed() is True
    after = float_values(texture).reshape(-1, 4)
    assert np.all(after[:, :3] == 0) and np.array_equal(after[:, 3], texels[:, 3])
    threshold = FLT_MAX * 8 / 255
    for alpha, spreads in ((threshold * 1.001, True), (threshold * 0.999, False)):
        texture = make_texture(RGBA32, vp.VariableType.SignedFloat, 2, 1)
        float_values(texture)[:] = [0.25, 0.5, 0.75, alpha, 0.0, 0.0, 0.0, 0.0]
        assert texture.Bleed() is True
        assert list(float_values(texture)[4:7]) == ([0.25, 0.5, 0.75] if spreads else [0.0, 0.0, 0.0])

    # GenerateNormalMap: heights over FLT_MAX give no slope.
    texture = make_texture(vp.CreatePixelFormatID((vp.Red, 32)), vp.VariableType.SignedFloat, 4, 4)
    heights = np.random.default_rng(4).random(16, dtype=np.float32)
    float_values(texture)[:] = heights
    assert texture.GenerateNormalMap(100.0, "xyzh") is True
    normals = float_values(texture).reshape(-1, 4)
    assert np.all(normals[:, :3] == [0.5, 0.5, 1.0]) and np.all(np.abs(normals[:, 3]) < 1e-38)
    # The same heights as 16-bit integers do slope.
    texture = make_texture(vp.CreatePixelFormatID((vp.Red, 16)), vp.VariableType.UnsignedShortNorm, 4, 4)
    texture.GetTextureData().view(np.uint16)[:] = (heights * 65535).astype(np.uint16)
    assert texture.GenerateNormalMap(100.0, "xyzh") is True
    assert not np.all(float_values(texture).reshape(-1, 4)[:, :2] == 0.5)

    # CopyChannels: 1.0 into an 8-bit channel is 0; 255 into a float one FLT_MAX.
    source = make_texture(RGBA32, vp.VariableType.SignedFloat, 2, 2)
    float_values(source)[:] = 1.0
    destination = make_texture(RGBA8, vp.VariableType.UnsignedByteNorm, 2, 2)
    destination.GetTextureData()[:] = 77
    assert destination.CopyChannels(source, [vp.Red], [vp.Red]) is True
    assert np.all(destination.GetTextureData().reshape(-1, 4) == [0, 77, 77, 77])
    destination.GetTextureData()[:] = 255
    assert source.CopyChannels(destination, [vp.Green], [vp.Green]) is True
    assert np.all(float_values(source).reshape(-1, 4) == [1.0, FLT_MAX, 1.0, 1.0])

    # SetChannels stores float values as they are.
    texture = make_texture(RGBA32, vp.VariableType.SignedFloat, 2, 2)
    assert texture.SetChannels(np.array([vp.Red, vp.Alpha], np.int32), np.array([0.5, 1.0], np.float32))
    assert np.all(float_values(texture).reshape(-1, 4) == [0.5, 0.0, 0.0, 1.0])

    # The README's way: 16-bit UnsignedShortNorm channels, then the colour is
    # colour x alpha (within the codes' rounding); 1.5 and -0.5 are clipped.
    texture = make_texture(RGBA32, vp.VariableType.SignedFloat, 3, 1)
    texels = np.array([[1.0, 0.5, 0.25, 0.5], [0.8, 0.6, 0.2, 0.25], [1.5, -0.5, 0.5, 1.0]], np.float32)
    float_values(texture)[:] = texels.ravel()
    assert texture.Transcode(vp.CreatePixelFormatID([(vp.Red, 16), (vp.Green, 16), (vp.Blue, 16), (vp.Alpha, 16)]),
                             vp.VariableType.UnsignedShortNorm, vp.ColourSpace.Linear)
    assert texture.PreMultiplyAlpha() is True
    premultiplied = texture.GetTextureData().view(np.uint16).reshape(-1, 4) / 65535
    expected = np.clip(texels, 0, 1)
    expected[:, :3] *= expected[:, 3:]
    assert np.abs(premultiplied - expected).max() <= 2 / 65535


# The colours the README gives to the levels, by the channels they light.
COLOUR_CHANNELS = {"red": {0}, "green": {1}, "blue": {2}, "cyan": {1, 2}, "magenta": {0, 2}, "yellow": {0, 1}}


def test_colour_mip_maps_as_the_readme_says():
    sentence = readme_sentence("The colour follows the level number: level i is", "(level 2 is red).")
    order = re.search(r"level i is (.*?) for i mod 6 = 0 to 5", sentence).group(1).replace(" or ", ", ").split(", ")
    assert order == ["red", "green", "blue", "cyan", "magenta", "yellow"]
    for level, colour in re.findall(r"level (\d+) (?:is )?(\w+)", sentence.split("so ", 1)[1].split(".")[0]):
        assert order[int(level) % 6] == colour, (level, colour)
    readme_says("the grey of a texel (the mean of its channels other than alpha, truncated for integer types) goes "
                "into the channels of the level's colour, and the other channels but alpha become 0; alpha and "
                "level 0 are kept.")

    rng = np.random.default_rng(8)
    byte, single = vp.VariableType.UnsignedByteNorm, vp.VariableType.SignedFloat
    for letters, channel_type in (("rgba", byte), ("bgra", byte), ("rgba", single)):
        names = [{"r": vp.Red, "g": vp.Green, "b": vp.Blue, "a": vp.Alpha}[c] for c in letters]
        is_float = channel_type == vp.VariableType.SignedFloat
        bits = 32 if is_float else 8
        texture = make_texture(vp.CreatePixelFormatID([(name, bits) for name in names]), channel_type, 64, 64, mips=7)
        data = texture.GetTextureData()
        if is_float:
            data.view(np.float32)[:] = rng.random(data.size // 4, dtype=np.float32)
        else:
            data[:] = rng.integers(0, 256, data.size, dtype=np.uint8)
        before = [texture.GetTextureData(level)[:texture.GetTextureDataSize(level, False, True)].copy()
                  for level in range(7)]
        assert texture.ColourMIPMaps() is True
        for level in range(7):
            size = texture.GetTextureDataSize(level, False, True)
            view = (lambda a: a.view(np.float32)) if is_float else (lambda a: a)
            old = view(before[level]).reshape(-1, 4)
            new = view(texture.GetTextureData(level)[:size]).reshape(-1, 4)
            if level == 0:
                assert np.array_equal(new, old)
                continue
            grey = (old[:, 0].astype(np.float32) + old[:, 1].astype(np.float32) + old[:, 2].astype(np.float32)) \
                / np.float32(3)
            grey = grey if is_float else np.trunc(grey).astype(np.uint8)
            # Positions, not letters: the first channel plays red.
            lit = COLOUR_CHANNELS[order[level % 6]]
            for position in range(3):
                expected = grey if position in lit else 0
                assert np.all(new[:, position] == expected), (letters, level, position)
            assert np.array_equal(new[:, 3], old[:, 3])
        if letters == "bgra":
            # Level 2 lights position 2, which holds red here.
            assert np.all(texture.GetTextureData(2)[:texture.GetTextureDataSize(2, False, True)]
                          .reshape(-1, 4)[:, [0, 1]] == 0)
