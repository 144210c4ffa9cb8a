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


@pytest.mark.parametrize("block", [vp.PixelFormat.ASTC_4x4, vp.PixelFormat.ASTC_6x6])
def test_hdr_astc_in_each_container_as_the_readme_says(tmp_path, block):
    readme_says("KTX 2.0 marks HDR ASTC only in Linear (`VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK` and the like; there is no "
                "sRGB HDR format): an sRGB `SignedFloat` ASTC texture is written under the sRGB LDR format "
                "(`VK_FORMAT_ASTC_4x4_SRGB_BLOCK`) and loads back as `UnsignedByteNorm`, decoding to magenta too.",
                "those of the same blocks loaded from a `.kel` file, which keeps the type.")
    # Vulkan's ASTC codes: UNORM, SRGB (157 + 2n, 158 + 2n) and SFLOAT
    # (1000066000 + n) for the n-th 2D block size.
    n = int(block) - int(vp.PixelFormat.ASTC_4x4)
    vk_format = {vp.ColourSpace.Linear: 1000066000 + n, vp.ColourSpace.sRGB: 158 + 2 * n}
    # Smooth ramps, which ASTC blocks hold well, up to 4: HDR values.
    y, x = np.mgrid[0:12, 0:20].astype(np.float32)
    values = np.stack([4 * x / 19, 0.25 + 2 * y / 11, 3 - (x + y) / 10, np.ones_like(x)], axis=-1)
    for colour_space in (vp.ColourSpace.sRGB, vp.ColourSpace.Linear):
        texture = make_texture(RGBA32, vp.VariableType.SignedFloat, 20, 12, colour_space=colour_space)
        texture.GetTextureData()[:] = values.reshape(-1).view(np.uint8)
        assert texture.Transcode(block, vp.VariableType.SignedFloat, colour_space)
        decoded = {}
        for extension in (".kel", ".ktx", ".ktx2"):
            path = str(tmp_path / f"hdr{extension}")
            assert texture.SaveToFile(path)
            loaded = vp.KELTexture(path)
            assert loaded.GetColourSpace() == colour_space, extension
            marked = extension == ".kel" or (extension == ".ktx2" and colour_space == vp.ColourSpace.Linear)
            assert loaded.GetTextureChannelType() == (vp.VariableType.SignedFloat if marked
                                                      else vp.VariableType.UnsignedByteNorm), (extension, colour_space)
            if extension == ".ktx2":
                with open(path, "rb") as f:
                    assert struct.unpack_from("<I", f.read(), 12)[0] == vk_format[colour_space], colour_space
            if not marked:
                ldr = vp.KELTexture(loaded)
                assert ldr.Transcode(RGBA8, vp.VariableType.UnsignedByteNorm, colour_space)
                texels = ldr.GetTextureData()[:ldr.GetTextureDataSize()].reshape(-1, 4)
                assert (texels[:, [0, 2, 3]] >= 254).all() and (texels[:, 1] == 0).all(), (extension, colour_space)
                loaded.SetTextureChannelType(vp.VariableType.SignedFloat)
            assert loaded.Transcode(RGBA32, vp.VariableType.SignedFloat, colour_space)
            decoded[extension] = float_values(loaded).reshape(values.shape)
        # The same values from every container, close to those coded.
        assert np.array_equal(decoded[".ktx"], decoded[".kel"]) and np.array_equal(decoded[".ktx2"], decoded[".kel"])
        assert np.abs(decoded[".kel"] - values).mean() < 0.15, colour_space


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
                 colour_space=vp.ColourSpace.Linear, depth=1):
    return vp.KELTexture(vp.KELTextureHeader(pixel_format, width, height, depth, mips, 1, faces, colour_space,
                                             channel_type))


def float_values(texture, level=0):
    return texture.GetTextureData(level)[:texture.GetTextureDataSize(level, False, True)].view(np.float32)


# The layouts the "Not yet" list names as refused, as the loaders give them:
# the README's name for each, its channels and its channel type.
REFUSED_LAYOUTS = {
    "r16g16b16a16": ([(vp.Red, 16), (vp.Green, 16), (vp.Blue, 16), (vp.Alpha, 16)], vp.VariableType.SignedFloat),
    "r16": ((vp.Red, 16), vp.VariableType.SignedFloat),
    "565": ([(vp.Red, 5), (vp.Green, 6), (vp.Blue, 5)], vp.VariableType.UnsignedShortNorm),
    "4444": ([(vp.Alpha, 4), (vp.Red, 4), (vp.Green, 4), (vp.Blue, 4)], vp.VariableType.UnsignedShortNorm),
    "5551": ([(vp.Alpha, 1), (vp.Red, 5), (vp.Green, 5), (vp.Blue, 5)], vp.VariableType.UnsignedShortNorm),
    "10:10:10:2": ([(vp.Alpha, 2), (vp.Blue, 10), (vp.Green, 10), (vp.Red, 10)], vp.VariableType.UnsignedIntegerNorm),
    "11:11:10": ([(vp.Blue, 10), (vp.Green, 11), (vp.Red, 11)], vp.VariableType.UnsignedFloat),
    # DDS files without the DX10 header: 8- and 16-bit channels in a 32-bit type.
    "a8r8g8b8": ([(vp.Alpha, 8), (vp.Red, 8), (vp.Green, 8), (vp.Blue, 8)], vp.VariableType.UnsignedIntegerNorm),
    "l16": ((vp.Luminance, 16), vp.VariableType.UnsignedIntegerNorm),
    "a8l8": ([(vp.Alpha, 8), (vp.Luminance, 8)], vp.VariableType.UnsignedIntegerNorm),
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


RGBA_NAMES = {vp.Red, vp.Green, vp.Blue, vp.Alpha}
LETTERS = {"r": vp.Red, "g": vp.Green, "b": vp.Blue, "a": vp.Alpha, "l": vp.Luminance, "x": vp.Unspecified}


def channel_list(channels):
    return channels if isinstance(channels, list) else [channels]


def float_layout(channels):
    """The same channels, each a 32-bit float."""
    names = [(name, 32) for name, _ in channel_list(channels)]
    return vp.CreatePixelFormatID(names if len(names) > 1 else names[0])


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
    # The two operations that need red, green, blue and alpha, which float
    # data lacking any of them does not give them.
    needing_rgba = re.search(r"except (.*?) on a texture that lacks red, green, blue or alpha: they need all four "
                             r"channels, and otherwise return False and leave the texture as it was", sentence)
    needing_rgba = set(re.findall(r"`(\w+)`", needing_rgba.group(1)))
    assert needing_rgba == {"PreMultiplyAlpha", "Bleed"}
    assert "`a8l8` transcoded to `a32l32` float has alpha, and both still return False" in sentence
    lacking = re.search(r"Transcode the data \(([^)]*)\) to a float layout with red, green, blue and alpha",
                        sentence).group(1).replace("`", "").split(", ")
    assert "a8l8" in lacking
    for layout in lacking:
        assert not RGBA_NAMES <= {name for name, _ in channel_list(REFUSED_LAYOUTS[layout][0])}, layout

    rng = np.random.default_rng(11)
    for layout, (channels, channel_type) in REFUSED_LAYOUTS.items():
        pixel_format = vp.CreatePixelFormatID(channels)
        has_rgba = RGBA_NAMES <= {name for name, _ in channel_list(channels)}
        for name, cases in REFUSING_OPERATIONS.items():
            for (width, height, mips, faces), call in cases:
                texture = make_texture(pixel_format, channel_type, width, height, mips, faces)
                texture.GetTextureData()[:] = rng.integers(0, 256, texture.GetTextureData().size, dtype=np.uint8)
                before = texture_state(texture)
                assert call(texture) is False, (layout, name)
                assert texture_state(texture) == before, (layout, name)
                if not has_rgba:
                    # The same channels as floats: all but the two work.
                    same = vp.KELTexture(texture)
                    assert same.Transcode(float_layout(channels), vp.VariableType.SignedFloat,
                                          vp.ColourSpace.Linear), layout
                    before = texture_state(same)
                    assert call(same) is (name not in needing_rgba), (layout, name)
                    if name in needing_rgba:
                        assert texture_state(same) == before, (layout, name)
                # A Transcode to 32-bit float red, green, blue and alpha makes the call work.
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


def test_premultiply_alpha_and_bleed_need_red_green_blue_and_alpha():
    readme_says("they need all four channels, and otherwise return False and leave the texture as it was "
                "(`PreMultiplyAlpha` returns True, changing nothing, on a texture flagged premultiplied).")
    rng = np.random.default_rng(12)
    for letters in ("rgb", "la", "ra", "rgbx", "rgba"):
        for flagged in (False, True):
            texture = make_texture(float_layout([(LETTERS[c], 32) for c in letters]), vp.VariableType.SignedFloat,
                                   4, 4, mips=3)
            data = texture.GetTextureData().view(np.float32)
            data[:] = rng.random(data.size, dtype=np.float32) * FLT_MAX
            texture.SetTextureIsPreMultiplied(flagged)
            for name in ("PreMultiplyAlpha", "Bleed"):
                before = texture_state(texture)
                works = letters == "rgba" or (flagged and name == "PreMultiplyAlpha")
                assert getattr(texture, name)() is works, (letters, flagged, name)
                if letters != "rgba":
                    assert texture_state(texture) == before, (letters, flagged, name)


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


# The colours the README gives to the levels, by the positions they light,
# and by the letters they light in a texture whose channels are named so.
COLOUR_CHANNELS = {"red": {0}, "green": {1}, "blue": {2}, "cyan": {1, 2}, "magenta": {0, 2}, "yellow": {0, 1}}
COLOUR_LETTERS = {"red": {"r"}, "green": {"g"}, "blue": {"b"}, "grey": {"r", "g", "b"}, "cyan": {"g", "b"},
                  "magenta": {"r", "b"}, "yellow": {"r", "g"}}


def test_colour_mip_maps_as_the_readme_says():
    sentence = readme_sentence("The colour follows the level number: level i is", "(red, green and blue are 0).")
    order = re.search(r"level i is (.*?) for i mod 6 = 0 to 5", sentence).group(1).replace(" or ", ", ").split(", ")
    assert order == ["red", "green", "blue", "cyan", "magenta", "yellow"]
    for level, colour in re.findall(r"level (\d+) (?:is )?(\w+)", sentence.split("so ", 1)[1].split(".")[0]):
        assert order[int(level) % 6] == colour, (level, colour)
    readme_says("the grey of a texel (the mean of its channels other than alpha, truncated for integer types) goes "
                "into the channels of the level's colour and 0 into its other channels but alpha; alpha and level 0 "
                "are kept.")
    assert "the first position plays red, the second green, the third blue" in sentence
    fourth = re.search(r"a fourth takes the grey in the (\w+), (\w+) and (\w+) levels \(i mod 6 = 3 to 5\)", sentence)
    assert list(fourth.groups()) == order[3:6]
    assert "Alpha keeps its values wherever it stands" in sentence
    # The README's examples, by the letters each level lights.
    examples = {"bgra": {2: COLOUR_LETTERS["red"]}}
    assert "in a `b8g8r8a8` texture red and blue change places (level 2 is red)" in sentence
    assert "in `r8g8b8x8` the grey is the mean of all four channels and `x` takes it at levels 3 to 5" in sentence
    examples["rgbx"] = {level: COLOUR_LETTERS[order[level % 6]] | ({"x"} if level in (3, 4, 5) else set())
                        for level in range(1, 7)}
    argb = re.search(r"in `a8r8g8b8` with `UnsignedByteNorm` channels \(alpha first\) levels 1 to 5 are (.*?), and "
                     r"level 6 shows no colour \(red, green and blue are 0\)", sentence).group(1)
    argb = argb.replace(" and ", ", ").split(", ")
    assert len(argb) == 5
    examples["argb"] = {level: COLOUR_LETTERS[colour] for level, colour in enumerate(argb, 1)} | {6: set()}

    rng = np.random.default_rng(8)
    byte, single = vp.VariableType.UnsignedByteNorm, vp.VariableType.SignedFloat
    for letters, channel_type in (("rgba", byte), ("bgra", byte), ("rgba", single), ("rgbx", byte),
                                  ("argb", byte), ("argb", single)):
        is_float = channel_type == vp.VariableType.SignedFloat
        bits = 32 if is_float else 8
        texture = make_texture(vp.CreatePixelFormatID([(LETTERS[c], bits) for c in letters]), channel_type, 64, 64,
                               mips=7)
        data = texture.GetTextureData()
        if is_float:
            data.view(np.float32)[:] = rng.random(data.size // 4, dtype=np.float32)
        else:
            data[:] = rng.integers(1, 256, data.size, dtype=np.uint8)
        before = [texture.GetTextureData(level)[:texture.GetTextureDataSize(level, False, True)].copy()
                  for level in range(7)]
        assert texture.ColourMIPMaps() is True
        alpha = letters.find("a")
        colour_positions = [position for position in range(4) if position != alpha]
        for level in range(7):
            size = texture.GetTextureDataSize(level, False, True)
            view = (lambda a: a.view(np.float32)) if is_float else (lambda a: a)
            old = view(before[level]).reshape(-1, 4)
            new = view(texture.GetTextureData(level)[:size]).reshape(-1, 4)
            if level == 0:
                assert np.array_equal(new, old)
                continue
            # The mean of the channels but alpha, summed in position order.
            grey = np.zeros(len(old), np.float32)
            for position in colour_positions:
                grey += old[:, position].astype(np.float32)
            grey /= np.float32(len(colour_positions))
            grey = grey if is_float else np.trunc(grey).astype(np.uint8)
            # Positions, not letters: the first plays red; a fourth that is
            # not alpha takes the grey in the last three colours.
            lit = COLOUR_CHANNELS[order[level % 6]] | ({3} if level % 6 >= 3 else set())
            for position in colour_positions:
                expected = grey if position in lit else 0
                assert np.all(new[:, position] == expected), (letters, level, position)
            if alpha >= 0:
                assert np.array_equal(new[:, alpha], old[:, alpha])
            if letters in examples and level in examples[letters]:
                shown = {letters[p] for p in colour_positions if np.any(new[:, p] != 0)}
                assert shown == examples[letters][level], (letters, level, shown)


# ---------------------------------------------------------------------------
# What the "Not yet" list says about the sizes first-generation KELTC takes.

def keltc_cells():
    """The README's cell of each bit rate, and the sizes it names as refused."""
    sentence = readme_sentence("KELTC: the first generation", "(level 1 is 12 x 12).")
    cells = re.search(r"multiple of its cell \((\d+) x (\d+) texels at 2 bpp, (\d+) x (\d+) at 4 bpp\) or smaller "
                      r"than one cell \(the level is then repeated along that side to fill a cell\); other sizes are "
                      r"refused: 12 x 12 at both rates, 12 x 4 at 4 bpp, 24 x 24 with MIP maps at 4 bpp", sentence)
    assert cells, sentence
    assert "each side of each MIP level" in sentence
    w2, h2, w4, h4 = map(int, cells.groups())
    return {2: (w2, h2), 4: (w4, h4)}


def keltc_takes(cell, width, height, mips):
    """The README's rule: every side of every level a multiple of the cell or
    smaller than it."""
    return all(side % step == 0 or side < step
               for level in range(mips)
               for side, step in ((max(1, width >> level), cell[0]), (max(1, height >> level), cell[1])))


KELTC_FIRST_GENERATION = {2: (vp.KELTCI_2bpp_RGBA, vp.KELTCI_2bpp_RGB), 4: (vp.KELTCI_4bpp_RGBA, vp.KELTCI_4bpp_RGB)}


@pytest.mark.parametrize("width, height, mips, refused_at", [
    (12, 12, 1, {2, 4}), (12, 4, 1, {4}), (24, 24, 5, {2, 4}),   # the README's examples
    (6, 6, 1, set()), (3, 5, 1, set()), (1, 1, 1, set()), (16, 4, 1, set()), (7, 16, 1, set()),
    (32, 32, 6, set()), (48, 16, 1, set()), (64, 16, 5, set()), (48, 16, 5, {2, 4}), (24, 8, 1, {2}),
    (40, 8, 1, {2}), (24, 24, 1, {2}),
    (20, 8, 1, {2, 4}), (4, 12, 1, {2, 4}), (16, 12, 1, {2, 4}),
])
def test_keltc_first_generation_sizes_as_the_readme_says(width, height, mips, refused_at):
    cells = keltc_cells()
    assert cells == {2: (16, 8), 4: (8, 8)}
    colour = np.array([255, 0, 255, 255], np.uint8)  # coded without loss at both rates
    for bpp, formats in KELTC_FIRST_GENERATION.items():
        takes = keltc_takes(cells[bpp], width, height, mips)
        assert takes == (bpp not in refused_at), (bpp, width, height, mips)
        for pixel_format in formats:
            texture = make_texture(RGBA8, vp.VariableType.UnsignedByteNorm, width, height, mips)
            texture.GetTextureData().reshape(-1, 4)[:] = colour
            before = texture_state(texture)
            assert texture.Transcode(pixel_format, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear,
                                     vp.KELTCFast) is takes, (pixel_format, width, height, mips)
            if not takes:
                assert texture_state(texture) == before
                continue
            assert (texture.GetTextureWidth(0), texture.GetTextureHeight(0),
                    texture.GetTextureNumMipMapLevels()) == (width, height, mips)
            assert texture.Transcode(RGBA8, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear)
            assert np.all(texture.GetTextureData().reshape(-1, 4) == colour), (pixel_format, width, height)


@pytest.mark.parametrize("width, height", [(6, 6), (3, 5), (1, 1), (12, 4), (16, 3)])
def test_keltc_first_generation_repeats_a_side_below_one_cell(width, height):
    cells = keltc_cells()
    image = np.random.default_rng(width * 16 + height).integers(0, 256, (height, width, 4), dtype=np.uint8)
    for bpp, formats in KELTC_FIRST_GENERATION.items():
        cell_width, cell_height = cells[bpp]
        if not keltc_takes(cells[bpp], width, height, 1):
            continue
        # The image repeated along its short sides up to one cell.
        big_width, big_height = max(width, cell_width), max(height, cell_height)
        tiled = image[np.arange(big_height) % height][:, np.arange(big_width) % width]
        for pixel_format in formats:
            coded = []
            for pixels in (image, tiled):
                texture = make_texture(RGBA8, vp.VariableType.UnsignedByteNorm, pixels.shape[1], pixels.shape[0])
                texture.GetTextureData()[:] = pixels.ravel()
                assert texture.Transcode(pixel_format, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear,
                                         vp.KELTCFast)
                coded.append(texture)
            # The same blocks, and decoded the small one is the corner of the big one.
            assert np.array_equal(coded[0].GetTextureData(), coded[1].GetTextureData()), (pixel_format, width, height)
            for texture in coded:
                assert texture.Transcode(RGBA8, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear)
            small = coded[0].GetTextureData().reshape(height, width, 4)
            big = coded[1].GetTextureData().reshape(big_height, big_width, 4)
            assert np.array_equal(small, big[:height, :width])


# ---------------------------------------------------------------------------
# What the README says about a side shrunk to 1 texel.

def surface(texture, level=0):
    """Level `level` as an array (depth, height, width, 4) of its values."""
    shape = [max(1, size >> level) for size in (texture.GetTextureDepth(0), texture.GetTextureHeight(0),
                                                 texture.GetTextureWidth(0))]
    values = texture.GetTextureData(level)[:texture.GetTextureDataSize(level, False, True)]
    if texture.GetTextureChannelType() == vp.VariableType.SignedFloat:
        values = values.view(np.float32)
    return values.reshape(shape + [4])


def rgba_texture(values):
    """A texture of the (depth, height, width, 4) values: float32 or uint8."""
    is_float = values.dtype == np.float32
    depth, height, width, _ = values.shape
    texture = make_texture(RGBA32 if is_float else RGBA8,
                           vp.VariableType.SignedFloat if is_float else vp.VariableType.UnsignedByteNorm,
                           width, height, depth=depth)
    surface(texture)[:] = values
    return texture


def catmull_rom(p0, p1, p2, p3, t):
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t ** 2
                  + (3 * p1 - p0 - 3 * p2 + p3) * t ** 3)


def blurred(values):
    """(1, 2, 1) / 4 along x and y of each slice, edges repeated, in float64."""
    padded = np.pad(values.astype(np.float64), ((0, 0), (1, 1), (1, 1), (0, 0)), mode="edge")
    height, width = values.shape[1:3]
    weights = (1, 2, 1)
    return sum(weights[v] * weights[u] * padded[:, v:v + height, u:u + width]
               for v in range(3) for u in range(3)) / 16


def halved(values, axis):
    """Each pair of texels along `axis` (of a (depth, height, width, 4)
    array) blended evenly, in float64."""
    values = values.astype(np.float64)
    return (values.take(range(0, values.shape[axis], 2), axis) + values.take(range(1, values.shape[axis], 2), axis)) / 2


LINEAR, CUBIC = vp.ResizeMode.Linear, vp.ResizeMode.Cubic
# What each call makes of values v (depth, height, width, 4), worked out
# from the README's rule: (call, size of v, the expected result, level).
SIDE_OF_ONE = {
    "1 x 1 level: the top-left texel of the 2 x 2 level": (
        lambda t: t.GenerateMIPMaps(LINEAR, -1), (1, 4, 4), lambda v: halved(halved(v, 1), 2)[:, :1, :1], 2),
    "2 x 1 level of 4 x 2: the top row halved": (
        lambda t: t.GenerateMIPMaps(LINEAR, -1), (1, 2, 4), lambda v: halved(v[:, :1], 2), 1),
    "1 x 1 level of 4 x 2: the left texel of the 2 x 1 level": (
        lambda t: t.GenerateMIPMaps(LINEAR, -1), (1, 2, 4), lambda v: halved(v[:, :1, :2], 2), 2),
    "1 x 1 level of 2 x 4: the top texel of the 1 x 2 level": (
        lambda t: t.GenerateMIPMaps(LINEAR, -1), (1, 4, 2), lambda v: halved(v[:, :2, :1], 1), 2),
    "1 x 1 x 1 level of 2 x 2 x 2: the first texel": (
        lambda t: t.GenerateMIPMaps(LINEAR, -1), (2, 2, 2), lambda v: v[:1, :1, :1], 1),
    "Resize 4 x 2 to 2 x 1: the top row halved": (
        lambda t: t.Resize(2, 1, 1, LINEAR), (1, 2, 4), lambda v: halved(v[:, :1], 2), 0),
    "Resize 2 x 4 to 1 x 2: the left column halved": (
        lambda t: t.Resize(1, 2, 1, LINEAR), (1, 4, 2), lambda v: halved(v[:, :, :1], 1), 0),
    "Resize 4 x 4 to 1 x 1: the mean of the top-left 2 x 2": (
        lambda t: t.Resize(1, 1, 1, LINEAR), (1, 4, 4), lambda v: halved(halved(v[:, :2, :2], 1), 2), 0),
    "Resize 4 x 2 x 2 to 4 x 2 x 1: the first slice": (
        lambda t: t.Resize(4, 2, 1, LINEAR), (2, 2, 4), lambda v: v[:1], 0),
    "Cubic 1 x 1 level of 2 x 2: (9a + 3b + 3c + d) / 16": (
        lambda t: t.GenerateMIPMaps(CUBIC, -1), (1, 2, 2),
        lambda v: (9.0 * v[:, :1, :1] + 3.0 * v[:, :1, 1:] + 3.0 * v[:, 1:, :1] + 1.0 * v[:, 1:, 1:]) / 16, 1),
    "Cubic Resize 4 x 2 to 4 x 1: the top row of the blur": (
        lambda t: t.Resize(4, 1, 1, CUBIC), (1, 2, 4), lambda v: blurred(v)[:, :1], 0),
    "Cubic Resize 2 x 2 to 4 x 1, growing: the top row, not blurred": (
        lambda t: t.Resize(4, 1, 1, CUBIC), (1, 2, 2),
        lambda v: np.stack([catmull_rom(*(v[:, :1, i].astype(np.float64) for i in taps), 0.5 if half else 0.0)
                            for taps, half in (((0, 0, 1, 1), False), ((0, 0, 1, 1), True), ((0, 1, 1, 1), False),
                                               ((0, 1, 1, 1), True))], axis=2), 0),
}


@pytest.mark.parametrize("case", SIDE_OF_ONE)
def test_a_side_of_one_texel_comes_from_coordinate_0(case):
    readme_says("`Resize` and `GenerateMIPMaps` make a side of 1 texel from coordinate 0 of the image they shrink, not "
                "from its centre or its mean. With `Linear` that side takes the first row (or column, or slice) alone, "
                "while the other sides are filtered as usual: the 1 x 1 level of a MIP chain is the top-left texel of "
                "the 2 x 2 level (the left one of a 2 x 1 level, the top one of a 1 x 2 level), and 4 x 2 to 2 x 1 is "
                "the top row halved.",
                "`Resize` halves a side in steps and takes coordinate 0 of the last one, so 4 x 4 to 1 x 1 gives the "
                "mean of the top-left 2 x 2 texels (truncated for integer types).",
                "`Cubic` first blurs the image with (1, 2, 1) / 4 along each side, edges repeated (not in a `Resize` "
                "step in which a side grows), and takes coordinate 0 of the blur: a 2 x 2 level of texels a, b over "
                "c, d gives a 1 x 1 level of (9a + 3b + 3c + d) / 16, truncated for integer types.")
    call, shape, expected, level = SIDE_OF_ONE[case]
    rng = np.random.default_rng(21)
    # Values from 50 up keep the cubic spline above 0, where it is not clamped.
    for values in (rng.uniform(50, 100, shape + (4,)).astype(np.float32),
                   rng.integers(50, 256, shape + (4,), dtype=np.uint8)):
        texture = rgba_texture(values)
        assert call(texture) is True
        result, wanted = surface(texture, level), expected(values)
        assert result.shape == wanted.shape
        if values.dtype == np.float32:
            assert np.allclose(result, wanted, rtol=1e-6, atol=0), case
        else:
            # Exact sums of eighths and sixteenths, truncated.
            assert np.array_equal(result, np.trunc(wanted).astype(np.uint8)), case


# ---------------------------------------------------------------------------
# What the README says about the colour space KTX 1.1 and KTX 2.0 files keep.

def layout_id(name):
    """The id of an uncompressed layout spelt as the README spells it: r5g6b5."""
    channels = [(LETTERS[letter], int(width)) for letter, width in re.findall(r"([rgbalx])(\d+)", name)]
    return vp.CreatePixelFormatID(channels if len(channels) > 1 else channels[0])


# The uncompressed layouts saved in sRGB, by the README's spelling: each
# layout with the channel types it is made with.
SRGB_UNCOMPRESSED = {
    "UnsignedByteNorm": ["r8", "r8g8", "r8g8b8", "r8g8b8a8", "b8g8r8a8", "a8", "l8", "l8a8", "r3g3b2"],
    "SignedByteNorm": ["r8", "r8g8b8", "r8g8b8a8", "l8"],
    "UnsignedByte": ["r8g8b8", "r8g8b8a8"],
    "SignedByte": ["r8g8b8a8"],
    "UnsignedShortNorm": ["r16", "r16g16b16a16", "l16", "r5g6b5", "r4g4b4a4", "r5g5b5a1", "a1r5g5b5"],
    "SignedShortNorm": ["r16g16b16a16"],
    "UnsignedShort": ["r16g16"],
    "SignedShort": ["r16g16b16a16"],
    "UnsignedIntegerNorm": ["a2b10g10r10", "x2b10g10r10"],
    "UnsignedInteger": ["r32g32b32a32", "a2b10g10r10"],
    "SignedInteger": ["r32"],
    "SignedFloat": ["r16", "r16g16b16", "r16g16b16a16", "r32g32b32a32", "l32"],
    "UnsignedFloat": ["b10g11r11"],
}


def srgb_layouts():
    """README name -> (pixel format, channel type): every block format by its
    `vp.PixelFormat` name (BC4 and BC5, which have none, by number) and the
    uncompressed layouts as "r8g8b8a8 UnsignedByteNorm"."""
    layouts = {name: (int(value), vp.VariableType.UnsignedByteNorm)
               for name, value in vp.PixelFormat.__members__.items() if vp.PixelFormat(int(value)).name == name}
    layouts["BC4"] = (12, vp.VariableType.UnsignedByteNorm)
    layouts["BC5"] = (13, vp.VariableType.UnsignedByteNorm)
    for channel_type, names in SRGB_UNCOMPRESSED.items():
        for name in names:
            layouts[f"{name} {channel_type}"] = (layout_id(name), getattr(vp.VariableType, channel_type))
    return layouts


def readme_formats(names, channel_type=None):
    """The README names of a list such as "`DXT1` to `DXT5`, `ETC2_RGB`, and
    `r8g8b8`": a range of `vp.PixelFormat` names runs through the values
    between its ends; a layout takes `channel_type`. Text in brackets (other
    names of the same formats) is left out."""
    found = set()
    for first, last in re.findall(r"`(\w+)`(?: to `(\w+)`)?", re.sub(r"\([^)]*\)", "", names)):
        if first in vp.PixelFormat.__members__:
            ends = [int(vp.PixelFormat.__members__[end]) for end in (first, last or first)]
            found |= {vp.PixelFormat(value).name for value in range(ends[0], ends[1] + 1)}
        else:
            assert channel_type is not None, first
            found.add(f"{first} {channel_type}")
    return found


def colour_space_after(texture, path):
    """The colour space `texture` loads back with from `path`, or "refused"."""
    if not texture.SaveToFile(str(path)):
        return "refused"
    if path.suffix == ".h":
        # The C header holds the bytes of a .kel file.
        with open(path, encoding="ascii") as f:
            text = f.read()
        body = text[text.index("{"):text.rindex("}")]
        loaded = vp.KELTexture(np.array([int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]{2})", body)], np.uint8))
    else:
        loaded = vp.KELTexture(str(path))
    assert loaded.GetTextureDataSize() > 0, path.name
    return loaded.GetColourSpace()


def test_ktx_files_keep_srgb_for_the_formats_the_readme_lists(tmp_path):
    text = readme_text()
    keeping = {}
    for container in ("KTX 1.1", "KTX 2.0"):
        listed = re.search(re.escape(container) + r" keeps it for (.*?) of `(\w+)`", text)
        assert listed, f"the README no longer lists the formats {container} keeps sRGB for"
        keeping[container] = readme_formats(listed.group(1), listed.group(2))
    refusing = re.search(r"KTX 2\.0 refuses (.*?), and KTX 1\.1 (.*?): SaveToFile returns False", text)
    refused = {"KTX 2.0": readme_formats(refusing.group(1)), "KTX 1.1": readme_formats(refusing.group(2))}
    readme_says("`.kel` and C header (`.h`) files keep it for every format.",
                "Every other format saved in sRGB is written as a linear one and loads back as Linear.")

    layouts = srgb_layouts()
    for container in keeping:
        assert keeping[container] <= set(layouts), keeping[container] - set(layouts)
        assert refused[container] <= set(layouts), refused[container] - set(layouts)

    source = make_texture(RGBA8, vp.VariableType.UnsignedByteNorm, 8, 8, colour_space=vp.ColourSpace.sRGB)
    source.GetTextureData()[:] = np.random.default_rng(31).integers(0, 256, source.GetTextureData().size,
                                                                      dtype=np.uint8)
    outcomes = {"KTX 1.1": {}, "KTX 2.0": {}}
    for name, (pixel_format, channel_type) in layouts.items():
        texture = vp.KELTexture(source)
        if not texture.Transcode(pixel_format, channel_type, vp.ColourSpace.sRGB):
            # Only block formats the library does not encode may be left out.
            assert name in vp.PixelFormat.__members__, name
            continue
        assert texture.GetColourSpace() == vp.ColourSpace.sRGB, name
        file_name = re.sub(r"\W", "_", name)
        for extension in (".kel", ".h"):
            assert colour_space_after(texture, tmp_path / (file_name + extension)) == vp.ColourSpace.sRGB, \
                (name, extension)
        for container, extension in (("KTX 1.1", ".ktx"), ("KTX 2.0", ".ktx2")):
            outcomes[container][name] = colour_space_after(texture, tmp_path / (file_name + extension))

    for container, outcome in outcomes.items():
        # The README names exactly the formats that come back sRGB, and the
        # test's table holds every one it names.
        kept = {name for name, space in outcome.items() if space == vp.ColourSpace.sRGB}
        assert kept == keeping[container], (container, kept ^ keeping[container])
        # Every other format the container takes loads back as Linear.
        assert set(outcome.values()) <= {vp.ColourSpace.sRGB, vp.ColourSpace.Linear, "refused"}
        for name in refused[container]:
            assert outcome[name] == "refused", (container, name)
    # The table holds a good spread of layouts that lose the flag in both.
    lost = {name for name in layouts if all(outcomes[c].get(name) == vp.ColourSpace.Linear for c in outcomes)}
    assert {"BC4", "BC5", "EAC_R11", "SharedExponentR9G9B9E5", "r16g16b16a16 UnsignedShortNorm",
            "r8g8b8a8 SignedByteNorm", "r5g6b5 UnsignedShortNorm", "r32g32b32a32 SignedFloat"} <= lost
    # The formats the README gives as losing it lose it in KTX 1.1 (some
    # also in KTX 2.0, which takes others not at all), each one the table
    # holds under every channel type it is made with.
    among = re.search(r"Among them are (.*?)\.\s", text).group(1)
    named = {a or b for a, b in re.findall(r"`(\w+)`|\b(BC\d)\b", among)} - set(SRGB_UNCOMPRESSED)
    for name in named:
        entries = [key for key in layouts if key == name or key.split()[0] == name]
        assert entries, name
        assert vp.ColourSpace.Linear in {outcomes["KTX 1.1"].get(key) for key in entries}, name
        assert all(outcomes["KTX 1.1"].get(key) in (vp.ColourSpace.Linear, "refused") for key in entries), name


def linear_to_srgb(values):
    return np.where(values <= 0.0031308, values * 12.92, 1.055 * values ** (1 / 2.4) - 0.055)


def png_texel(texture, path):
    """Texel (0, 0) of the PNG that SaveSurfaceToImageFile writes, as 8 bits."""
    assert texture.SaveSurfaceToImageFile(str(path))
    with Image.open(path) as image:
        return tuple(int(v) for v in np.asarray(image.convert("RGB"))[0, 0])


def test_colours_of_a_format_saved_to_ktx_without_its_srgb_flag(tmp_path):
    text = readme_text()
    numbers = r"\((\d+), (\d+), (\d+)\)"
    example = re.search(r"an sRGB texel " + numbers + r" transcoded to `(\w+)` of `(\w+)` in sRGB comes back from "
                        r"`SaveSurfaceToImageFile` as " + numbers + r" after a `\.ktx` or `\.ktx2` file, and as "
                        + numbers + r" after a `\.kel` file", text)
    assert example, "the README no longer gives the colours of a format that loses its sRGB flag"
    texel = tuple(int(v) for v in example.group(1, 2, 3))
    layout, channel_type = example.group(4), getattr(vp.VariableType, example.group(5))
    washed_out = tuple(int(v) for v in example.group(6, 7, 8))
    kept = tuple(int(v) for v in example.group(9, 10, 11))
    shared = re.search(r"`SharedExponentR9G9B9E5` keeps its colours: a Transcode to it turns sRGB data into "
                       r"linear values, and it decodes as linear whatever its colour space, so that texel comes "
                       r"back as " + numbers + r" from every file", text)
    assert shared, "the README no longer says what SharedExponentR9G9B9E5 makes of the lost flag"
    shared = tuple(int(v) for v in shared.group(1, 2, 3))
    # The figures are the texel, and the texel's codes encoded to sRGB once more.
    assert kept == texel and shared == texel, (texel, kept, shared)
    encoded_twice = tuple(int(v) for v in np.round(255 * linear_to_srgb(np.array(texel) / 255.0)))
    assert washed_out == encoded_twice, (washed_out, encoded_twice)

    source = make_texture(RGBA8, vp.VariableType.UnsignedByteNorm, 4, 4, colour_space=vp.ColourSpace.sRGB)
    source.GetTextureData()[:] = np.tile(np.array(texel + (255,), np.uint8), 16)
    for pixel_format, types, expected in (
            (layout_id(layout), channel_type, {".kel": kept, ".ktx": washed_out, ".ktx2": washed_out}),
            (int(vp.PixelFormat.SharedExponentR9G9B9E5), vp.VariableType.UnsignedFloat,
             {".kel": shared, ".ktx": shared, ".ktx2": shared})):
        texture = vp.KELTexture(source)
        assert texture.Transcode(pixel_format, types, vp.ColourSpace.sRGB)
        for extension, colour in expected.items():
            path = tmp_path / f"texel{pixel_format}{extension}"
            assert texture.SaveToFile(str(path))
            assert png_texel(vp.KELTexture(str(path)), tmp_path / "texel.png") == colour, (pixel_format, extension)

    # The shared-exponent texels hold the linear values of the codes, to the
    # 9 bits of mantissa the largest channel keeps.
    texture = vp.KELTexture(source)
    assert texture.Transcode(int(vp.PixelFormat.SharedExponentR9G9B9E5), vp.VariableType.UnsignedFloat,
                             vp.ColourSpace.sRGB)
    word = int(texture.GetTextureData()[:4].view(np.uint32)[0])
    step = 2.0 ** ((word >> 27) - 15 - 9)
    values = np.array([(word >> shift) & 511 for shift in (0, 9, 18)]) * step
    assert np.abs(values - srgb_to_linear(np.array(texel))).max() <= step
