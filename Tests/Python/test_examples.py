"""The example scripts run end to end against the module under test."""
import importlib.util
import io
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import VorlunePy as vp

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Examples")
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Scripts")
RGB8 = vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8)])
RGBA8 = vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.Alpha, 8)])


def module_env():
    """The environment with PYTHONPATH made absolute, for runs in other folders."""
    env = dict(os.environ)
    paths = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in paths)
    return env


def run_main_job(*args, cwd=None):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, "main_job.py"), *map(str, args)],
                          capture_output=True, text=True, env=module_env(), timeout=120, cwd=cwd)


def test_main_job_with_its_own_image(tmp_path, monkeypatch, capsys):
    spec = importlib.util.spec_from_file_location("main_job", os.path.join(EXAMPLES, "main_job.py"))
    main_job = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(main_job)
    monkeypatch.setattr(main_job, "PROJECT_DIR", str(tmp_path))
    assert main_job.main(["main_job.py"]) == 0
    saved = vp.KELTexture(str(tmp_path / "build" / "main_job.ktx"))
    assert (saved.GetTextureWidth(0), saved.GetTextureHeight(0)) == (64, 64)
    # The generated image is opaque: BC1, half a byte per texel.
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC1
    assert saved.GetTextureDataSize() == 64 * 64 // 2
    out = capsys.readouterr().out
    assert "generated test image" in out
    assert f"saved {tmp_path / 'build' / 'main_job.ktx'}" in out


def dds_header(width, height, pixel_format, pitch, dxgi_format=None):
    """A DDS header for one 2D surface; `pixel_format` is the 32-byte DDS
    pixel-format block, and `dxgi_format` adds the DX10 extension header."""
    header = struct.pack("<4s7I44x", b"DDS ", 124, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000, height, width, pitch, 0, 1)
    header += pixel_format + struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    if dxgi_format is not None:
        header += struct.pack("<5I", dxgi_format, 3, 0, 1, 0)  # 2D texture, one array member
    return header


def png_bytes():
    """The bytes of a small PNG (the table below cuts them short in the image data)."""
    from PIL import Image
    data = io.BytesIO()
    Image.fromarray(np.arange(16 * 16 * 3, dtype=np.uint8).reshape(16, 16, 3), "RGB").save(data, "PNG")
    return data.getvalue()


@pytest.mark.parametrize("name, contents, reason", [
    pytest.param("missing.png", None, "no such file", id="missing-file"),
    pytest.param("missing.ktx", None, "no such file", id="missing-texture"),
    pytest.param("folder.png", "folder", "it is a folder", id="a-folder"),
    pytest.param("folder.dds", "folder", "it is a folder", id="a-folder-named-as-a-texture"),
    # A BC7 DDS (DXGI format 98): a format the library does not read, so the
    # texture loads empty.
    pytest.param("bc7.dds", dds_header(8, 8, struct.pack("<2I4s5I", 32, 0x4, b"DX10", 0, 0, 0, 0, 0), 32, 98)
                 + bytes(64), "the library reads no texels from it", id="bc7-dds"),
    pytest.param("short.png", png_bytes()[:60], "the library reads no texels from it", id="truncated-png"),
])
def test_main_job_reports_an_image_it_cannot_load(tmp_path, name, contents, reason):
    if contents == "folder":
        (tmp_path / name).mkdir()
    elif contents is not None:
        (tmp_path / name).write_bytes(contents)
    output = tmp_path / "out" / "job.kel"
    result = run_main_job(tmp_path / name, output)
    assert result.returncode == 1, result.stderr
    assert result.stderr == f"main_job: cannot load {str(tmp_path / name)!r}: {reason}\n", result.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("output, message", [
    pytest.param("in.png/job.dds", "cannot make the folder", id="below-a-file"),
    pytest.param("in.png/sub/job.dds", "cannot make the folder", id="deeper-below-a-file"),
    pytest.param("d" * 300 + "/job.dds", "cannot make the folder", id="folder-name-too-long"),
    pytest.param("f" * 300 + ".dds", "cannot save", id="file-name-too-long"),
    pytest.param("folder.dds", "cannot write", id="an-existing-folder"),
    pytest.param("folder.dds/", "cannot write", id="an-existing-folder-with-a-slash"),
    pytest.param("folder.dds/.", "cannot write", id="the-folder-itself"),
    pytest.param("folder", "cannot write", id="an-existing-folder-without-an-extension"),
    pytest.param("", "cannot write", id="empty"),
    pytest.param("out/", "cannot write", id="a-new-folder"),
    pytest.param("out.ktx/", "cannot write", id="a-new-folder-with-an-extension"),
    pytest.param("job.astc", "cannot write", id="astc-holds-no-bc-blocks"),
    pytest.param("job.basis", "cannot write", id="basis-holds-no-bc-blocks"),
    pytest.param("out/job.BASIS", "cannot write", id="basis-in-capitals-in-a-new-folder"),
])
def test_main_job_reports_an_output_it_cannot_write(tmp_path, output, message):
    from PIL import Image
    source = tmp_path / "in.png"
    Image.new("RGB", (8, 8), (90, 120, 200)).save(source)
    (tmp_path / "folder.dds").mkdir()
    (tmp_path / "folder").mkdir()
    before = sorted(p.name for p in tmp_path.iterdir())
    image = source.read_bytes()
    result = run_main_job(source, output, cwd=tmp_path)
    # One line naming the problem, no traceback, and nothing written or changed
    # (no hidden ".kel" file in the folder either).
    assert result.returncode == 1
    assert result.stderr.startswith("main_job: " + message) and result.stderr.count("\n") == 1, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    assert source.read_bytes() == image
    assert not any((tmp_path / "folder.dds").iterdir()) and not any((tmp_path / "folder").iterdir())
    if output.lower().endswith((".astc", ".basis")):  # the refusal names the outputs the job does write
        assert all(extension in result.stderr for extension in (".kel", ".ktx", ".ktx2", ".dds", ".h"))


def test_main_job_converts_an_image(tmp_path):
    pixels = np.arange(4 * 6 * 3, dtype=np.uint8).reshape(4, 6, 3)
    source = tmp_path / "in.ppm"
    source.write_bytes(b"P6\n6 4\n255\n" + pixels.tobytes())
    output = tmp_path / "out" / "job.kel"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    saved = vp.KELTexture(str(output))
    assert (saved.GetTextureWidth(0), saved.GetTextureHeight(0)) == (6, 4)
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC1
    # Decoded again, the texels are close to the image's (BC1 colours lie on
    # one line per block: this ramp, red, green and blue apart, is a hard case).
    assert saved.Transcode(RGB8, vp.VariableType.UnsignedByte, vp.ColourSpace.sRGB)
    decoded = saved.GetTextureData().astype(int)
    assert np.abs(decoded - pixels.reshape(-1).astype(int)).mean() < 6


def test_main_job_refuses_extra_arguments(tmp_path):
    result = run_main_job(tmp_path / "missing.png", tmp_path / "job.ktx", "extra", cwd=tmp_path)
    assert result.returncode == 1 and result.stderr.startswith("main_job: too many arguments")
    assert result.stderr.count("\n") == 1 and list(tmp_path.iterdir()) == []


def test_main_job_help_prints_usage(tmp_path):
    for flag in ("--help", "-h"):
        result = run_main_job(flag, cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert result.stdout.startswith("The main job") and "Usage:" in result.stdout
        assert list(tmp_path.iterdir()) == []  # nothing loaded, nothing written


@pytest.mark.parametrize("alpha, expected", [
    (255, vp.PixelFormat.BC1),   # four channels, alpha unused
    (128, vp.PixelFormat.BC3),   # alpha used
])
def test_main_job_picks_bc3_only_for_alpha(tmp_path, alpha, expected):
    from PIL import Image
    pixels = np.zeros((8, 8, 4), np.uint8)
    pixels[..., 0] = np.arange(8) * 30
    pixels[..., 3] = 255
    pixels[2:5, 2:5, 3] = alpha
    source = tmp_path / "in.png"
    Image.fromarray(pixels, "RGBA").save(source)
    output = tmp_path / "job.dds"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    saved = vp.KELTexture(str(output))
    assert saved.GetTexturePixelFormat() == expected


@pytest.mark.parametrize("name, written", [
    ("job.bin", "job.bin.kel"),       # unknown extensions get the .kel container, ".kel" appended
    ("job", "job.kel"),
    ("job.KTX2", "job.KTX2"),
    ("job.h", "job.h"),
])
def test_main_job_names_the_file_it_wrote(tmp_path, name, written):
    pixels = np.full((4, 4, 3), 90, np.uint8)
    source = tmp_path / "in.ppm"
    source.write_bytes(b"P6\n4 4\n255\n" + pixels.tobytes())
    result = run_main_job(source, tmp_path / name)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / written).is_file()
    assert result.stdout.strip().endswith(f"saved {tmp_path / written}")


def test_main_job_lists_only_outputs_that_hold_bc_blocks(tmp_path):
    spec = importlib.util.spec_from_file_location("main_job", os.path.join(EXAMPLES, "main_job.py"))
    main_job = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(main_job)
    assert ".astc" not in main_job.__doc__
    bc1 = vp.KELTexture(vp.KELTextureHeader(vp.PixelFormat.BC1, 4, 4))
    for extension in main_job.BLOCK_CONTAINERS:
        assert extension in main_job.__doc__
        assert bc1.SaveToFile(str(tmp_path / ("job" + extension))), extension
    assert not bc1.SaveToFile(str(tmp_path / "job.astc"))


@pytest.mark.parametrize("mode, expected", [
    ("L", vp.PixelFormat.BC1),    # grey: one channel, loaded as red
    ("LA", vp.PixelFormat.BC3),   # grey + alpha: loaded as red and green
    ("I;16", vp.PixelFormat.BC1), # 16-bit grey
])
def test_main_job_keeps_grey_images_grey(tmp_path, mode, expected):
    from PIL import Image
    # A smooth grey ramp (blocks of BC1 hold it well) with a half-transparent
    # square in the grey + alpha image.
    y, x = np.mgrid[0:16, 0:16]
    grey = (x * 4 + y * 2 + 60).astype(np.uint8)
    alpha = np.full((16, 16), 255, np.uint8)
    alpha[4:12, 4:12] = 96
    if mode == "L":
        image = Image.fromarray(grey, "L")
    elif mode == "LA":
        image = Image.fromarray(np.stack([grey, alpha], axis=-1), "LA")
    else:
        image = Image.fromarray(grey.astype(np.uint16) * 257).convert("I;16")
    source = tmp_path / "grey.png"
    image.save(source)
    output = tmp_path / "grey.dds"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    assert vp.KELTexture(str(output)).GetTexturePixelFormat() == expected
    # Read back by an independent DDS decoder: red, green and blue all carry
    # the grey, and the alpha survives.
    decoded = np.asarray(Image.open(output).convert("RGBA")).astype(int)
    for channel in range(3):
        assert np.abs(decoded[..., channel] - grey).mean() < 4, channel
    if mode == "LA":
        assert np.abs(decoded[..., 3] - alpha).max() <= 8
    else:
        assert (decoded[..., 3] == 255).all()


def smooth_rgba(width, height, alpha=False):
    """A diagonal colour ramp (the colours of a block lie on one line, which
    BC1, ASTC and UASTC blocks all hold well), with an alpha ramp when asked,
    opaque otherwise."""
    y, x = np.mgrid[0:height, 0:width]
    t = x + y
    rgba = np.stack([t * 6 + 20, t * 4 + 60, 220 - t * 5, np.full_like(x, 255)], axis=-1)
    if alpha:
        rgba[..., 3] = 255 - y * 12
    return rgba.astype(np.uint8)


def save_block_texture(path, rgba, target, colour_space=vp.ColourSpace.sRGB):
    """Writes `rgba` compressed to `target` with the module."""
    height, width = rgba.shape[:2]
    texture = vp.KELTexture(vp.KELTextureHeader(RGBA8, width, height, colourSpace=colour_space,
                                                channelType=vp.VariableType.UnsignedByteNorm))
    texture.GetTextureData()[:] = rgba.reshape(-1)
    assert texture.Transcode(target, vp.VariableType.UnsignedByteNorm, colour_space)
    assert texture.SaveToFile(str(path))


def made_with_module(target):
    """A maker of sources compressed to `target` with the module."""
    def make(path, rgba):
        save_block_texture(path, rgba, target)
        return rgba
    return make


def save_a8l8_dds(path, rgba):
    """A legacy DDS with 8-bit luminance (red here) and alpha, low byte first."""
    height, width = rgba.shape[:2]
    pixel_format = struct.pack("<8I", 32, 0x20000 | 0x1, 0, 16, 0xFF, 0, 0, 0xFF00)  # LUMINANCE | ALPHAPIXELS
    texels = np.stack([rgba[..., 0], rgba[..., 3]], axis=-1).astype(np.uint8)
    path.write_bytes(dds_header(width, height, pixel_format, width * 2) + texels.tobytes())
    grey = rgba.copy()
    grey[..., 1] = grey[..., 2] = grey[..., 0]
    return grey


def save_rgb_mask_dds(path, rgba, bits, masks, padding=None):
    """A legacy DDS with packed RGB texels of `bits` bits laid out by `masks`
    (red, green, blue, alpha; an alpha mask of 0 makes the rest padding), low
    byte first. The padding bits get `padding` (an array of a texel's unused
    bits, zero when None). Returns the RGBA the file holds: colours cut to
    their widths and widened again as a reader does, alpha 255 without an
    alpha mask."""
    height, width = rgba.shape[:2]
    texels = np.zeros((height, width), np.uint64)
    stored = np.empty_like(rgba)
    for channel, mask in enumerate(masks):
        if mask == 0:
            stored[..., channel] = 255
            continue
        shift, width_bits = (mask & -mask).bit_length() - 1, bin(mask).count("1")
        value = rgba[..., channel].astype(np.uint64) >> np.uint64(8 - width_bits)
        texels |= value << np.uint64(shift)
        stored[..., channel] = np.round(value.astype(float) * 255 / ((1 << width_bits) - 1)).astype(np.uint8)
    if padding is not None:
        texels |= padding.astype(np.uint64) & np.uint64(((1 << bits) - 1) & ~(masks[0] | masks[1] | masks[2]))
    flags = 0x40 | (0x1 if masks[3] else 0)  # RGB, and ALPHAPIXELS with an alpha mask
    pixel_format = struct.pack("<2I4s5I", 32, flags, bytes(4), bits, *masks)
    dtype = {16: "<u2", 32: "<u4"}[bits]
    path.write_bytes(dds_header(width, height, pixel_format, width * bits // 8) + texels.astype(dtype).tobytes())
    return stored


def padded_dds(bits, masks, padding=None):
    """A maker of legacy DDS sources, as save_rgb_mask_dds writes them."""
    def make(path, rgba):
        return save_rgb_mask_dds(path, rgba, bits, masks, padding)
    return make


X8R8G8B8 = (0xFF0000, 0xFF00, 0xFF, 0)
X1R5G5B5 = (0x7C00, 0x3E0, 0x1F, 0)
A8R8G8B8 = (0xFF0000, 0xFF00, 0xFF, 0xFF000000)


# Each source is made with the module in the block format named, or, for the
# legacy DDS files, byte by byte as another tool writes them. Padding bits
# (zero, or any value) hold no alpha: those outputs are opaque BC1.
@pytest.mark.parametrize("name, make, alpha, expected", [
    ("bc1.dds", made_with_module(vp.PixelFormat.BC1), False, vp.PixelFormat.BC1),
    ("uastc.ktx2", made_with_module(vp.PixelFormat.BASISU_UASTC), False, vp.PixelFormat.BC1),
    ("astc4x4.astc", made_with_module(vp.PixelFormat.ASTC_4x4), False, vp.PixelFormat.BC1),
    ("a8l8.dds", save_a8l8_dds, True, vp.PixelFormat.BC3),
    ("bc3.KTX", made_with_module(vp.PixelFormat.BC3), True, vp.PixelFormat.BC3),
    ("x8r8g8b8.dds", padded_dds(32, X8R8G8B8), False, vp.PixelFormat.BC1),
    ("x8r8g8b8-any-padding.dds", padded_dds(32, X8R8G8B8, np.arange(240).reshape(12, 20) << 24), False,
     vp.PixelFormat.BC1),
    ("x1r5g5b5.dds", padded_dds(16, X1R5G5B5), False, vp.PixelFormat.BC1),
    ("a8r8g8b8.dds", padded_dds(32, A8R8G8B8), True, vp.PixelFormat.BC3),
])
def test_main_job_converts_a_texture(tmp_path, name, make, alpha, expected):
    from PIL import Image
    source = tmp_path / name
    rgba = make(source, smooth_rgba(20, 12, alpha))
    output = tmp_path / "out" / "job.dds"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    saved = vp.KELTexture(str(output))
    assert (saved.GetTextureWidth(0), saved.GetTextureHeight(0)) == (20, 12)
    assert saved.GetTexturePixelFormat() == expected
    # An independent DDS decoder reads texels close to the source's, after two
    # rounds of block compression.
    decoded = np.asarray(Image.open(output).convert("RGBA")).astype(float)
    error = decoded - rgba.astype(float)
    psnr = 10 * np.log10(255.0 ** 2 / np.mean(error ** 2))
    assert psnr > 33, psnr
    assert np.abs(error).max() <= 24


@pytest.mark.skipif(shutil.which("astcenc") is None, reason="astcenc is not installed")
@pytest.mark.parametrize("name", ["hdr.astc", "hdr.ktx"])
def test_main_job_decodes_hdr_astc_clamped(tmp_path, name):
    from PIL import Image
    # An HDR image with values up to 3 (steps in red and blue, whose blocks BC1
    # holds well, and a ramp in green), written as .hdr with the module and
    # coded by Arm's astcenc as HDR ASTC, in a container that cannot say so.
    width, height = 16, 8
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([np.where(x < 8, 0.5, 2.0), 0.2 + y / 20.0, np.where(y < 4, 0.4, 3.0)], axis=-1).astype(np.float32)
    image = vp.KELTexture(vp.KELTextureHeader(vp.CreatePixelFormatID([(vp.Red, 32), (vp.Green, 32), (vp.Blue, 32)]),
                                              width, height, colourSpace=vp.ColourSpace.Linear,
                                              channelType=vp.VariableType.SignedFloat))
    image.GetTextureData()[:] = rgb.reshape(-1).view(np.uint8)
    assert image.SaveSurfaceToImageFile(str(tmp_path / "in.hdr"))
    source = tmp_path / name
    subprocess.run(["astcenc", "-ch", str(tmp_path / "in.hdr"), str(source), "4x4", "-medium", "-silent"], check=True)
    # The tool's own HDR decode (half floats, DXGI R16G16B16A16_FLOAT after
    # the DX10 header) is the truth, clamped to 0..1 as for an .hdr input.
    subprocess.run(["astcenc", "-dh", str(source), str(tmp_path / "truth.dds"), "-silent"], check=True)
    truth = (tmp_path / "truth.dds").read_bytes()
    assert truth[84:88] == b"DX10" and struct.unpack_from("<I", truth, 128)[0] == 10
    truth = np.frombuffer(truth[148:], "<f2").reshape(height, width, 4)
    expected = np.round(np.clip(truth.astype(float), 0, 1) * 255)
    assert (truth[..., 2] > 2).any()  # values above 1 to clamp

    output = tmp_path / "job.dds"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    saved = vp.KELTexture(str(output))
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC1
    # No texel of the error colour; Pillow's decode is close to the clamped
    # values (one round of BC1 on linear texels).
    decoded = np.asarray(Image.open(output).convert("RGBA")).astype(float)
    assert not ((decoded[..., 0] > 240) & (decoded[..., 1] < 16) & (decoded[..., 2] > 240)).any()
    assert (decoded[..., 3] == 255).all()
    error = decoded[..., :3] - expected[..., :3]
    psnr = 10 * np.log10(255.0 ** 2 / np.mean(error ** 2))
    assert psnr > 36, psnr  # measured 41.4 dB
    assert np.abs(error).max() <= 12


@pytest.mark.skipif(shutil.which("astcenc") is None, reason="astcenc is not installed")
@pytest.mark.parametrize("profile, how", [("-cl", "decoded to 8-bit RGBA"),
                                          ("-ch", "decoded as HDR to 8-bit RGBA, clamped to 0..1")])
def test_main_job_calls_astc_hdr_only_when_its_blocks_are(tmp_path, profile, how):
    from PIL import Image
    # An LDR image with a magenta patch, the colour the kit also decodes HDR
    # blocks to, coded by Arm's astcenc with LDR or HDR blocks.
    y, x = np.mgrid[0:16, 0:16]
    rgb = np.stack([x * 16, y * 16, (x + y) * 8], axis=-1).astype(np.uint8)
    rgb[4:12, 4:12] = (255, 0, 255)
    Image.fromarray(rgb, "RGB").save(tmp_path / "in.png")
    source = tmp_path / "in.astc"
    subprocess.run(["astcenc", profile, str(tmp_path / "in.png"), str(source), "4x4", "-medium", "-silent"], check=True)

    output = tmp_path / "job.dds"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    assert re.search(r"^loaded .*\(Linear\), (.*)$", result.stdout, re.MULTILINE).group(1) == how
    # BC1 holds the patch's magenta exactly, whichever way it was decoded.
    decoded = np.asarray(Image.open(output).convert("RGB"))
    assert (decoded[4:12, 4:12] == (255, 0, 255)).all()


def c_header_bytes(path):
    """The bytes of the array a .h output defines."""
    return np.array([int(byte, 16) for byte in re.findall(r"0x([0-9a-f]{2}),", path.read_text())], np.uint8)


@pytest.mark.parametrize("source_name, output_name, expected", [
    ("in.png", "job.kel", vp.ColourSpace.sRGB),
    ("in.png", "job.ktx", vp.ColourSpace.sRGB),
    ("in.png", "job.ktx2", vp.ColourSpace.sRGB),
    ("in.png", "job.h", vp.ColourSpace.sRGB),
    ("in.png", "job.bin", vp.ColourSpace.sRGB),        # written as job.bin.kel
    ("in.png", "job.dds", vp.ColourSpace.Linear),      # DXT1 carries no colour space
    ("in.ktx2", "job.ktx2", vp.ColourSpace.sRGB),      # a UASTC texture in sRGB
    ("in.astc", "job.ktx2", vp.ColourSpace.Linear),    # an ASTC file loads as Linear
    ("array.kel", "job.dds", vp.ColourSpace.sRGB),     # an array gets the DX10 header: DXGI 72
    ("array.kel", "job.kel", vp.ColourSpace.sRGB),
])
def test_main_job_keeps_the_colour_space_where_the_output_holds_it(tmp_path, source_name, output_name, expected):
    from PIL import Image
    rgba = smooth_rgba(8, 8)
    source = tmp_path / source_name
    if source_name == "in.png":
        Image.fromarray(rgba[..., :3], "RGB").save(source)
    elif source_name == "array.kel":  # two sRGB array members of 8-bit RGBA
        array = vp.KELTexture(vp.KELTextureHeader(RGBA8, 8, 8, numArrayMembers=2, colourSpace=vp.ColourSpace.sRGB))
        array.GetTextureData()[:] = np.concatenate([rgba.reshape(-1), rgba[::-1].reshape(-1)])
        assert array.SaveToFile(str(source))
    else:
        save_block_texture(source, rgba, vp.PixelFormat.BASISU_UASTC if source_name == "in.ktx2"
                           else vp.PixelFormat.ASTC_4x4)
    output = tmp_path / output_name
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    if output_name.endswith(".h"):
        saved = vp.KELTexture(c_header_bytes(output))
    else:
        saved = vp.KELTexture(str(output) + (".kel" if output_name.endswith(".bin") else ""))
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC1
    assert saved.GetColourSpace() == expected
    assert saved.GetTextureNumArrayMembers() == (2 if source_name == "array.kel" else 1)


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_main_job_script_prints_its_usage_at_once(tmp_path, flag):
    # The usage comes before installing and building: the module's build folder
    # is never made, and the example's help text is printed without the module.
    build = tmp_path / "module-build"
    env = dict(os.environ, VORLUNE_MODULE_BUILD_DIR=str(build), PYTHONPATH="")
    result = subprocess.run(["bash", os.path.join(SCRIPTS, "main-job.sh"), "in.png", flag],
                            capture_output=True, text=True, env=env, timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Usage: bash Scripts/main-job.sh")
    spec = importlib.util.spec_from_file_location("main_job", os.path.join(EXAMPLES, "main_job.py"))
    main_job = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(main_job)
    assert main_job.__doc__.strip() in result.stdout
    assert not build.exists() and list(tmp_path.iterdir()) == []


def test_main_job_script_takes_relative_paths_from_the_callers_folder(tmp_path):
    # Stand-ins for the package query and CMake make the script's install and
    # build steps no-ops; its build folder holds the module under test.
    tools = tmp_path / "tools"
    tools.mkdir()
    for name, body in (("dpkg-query", "printf 'install ok installed'"), ("cmake", "exit 0")):
        (tools / name).write_text(f"#!/bin/sh\n{body}\n")
        (tools / name).chmod(stat.S_IRWXU)
    build = tmp_path / "module-build"
    (build / "Python").mkdir(parents=True)
    (build / "Python" / os.path.basename(vp.__file__)).symlink_to(os.path.abspath(vp.__file__))
    caller = tmp_path / "caller"
    caller.mkdir()
    pixels = np.full((4, 4, 3), 90, np.uint8)
    (caller / "mine.ppm").write_bytes(b"P6\n4 4\n255\n" + pixels.tobytes())
    env = dict(os.environ, PATH=f"{tools}{os.pathsep}{os.environ['PATH']}", VORLUNE_MODULE_BUILD_DIR=str(build),
               PYTHONPATH="")
    result = subprocess.run(["bash", os.path.abspath(os.path.join(SCRIPTS, "main-job.sh")), "mine.ppm",
                             "out/mine.ktx"], capture_output=True, text=True, env=env, timeout=120, cwd=caller)
    assert result.returncode == 0, result.stderr
    # The input was found and the output written beside it, in the caller's folder.
    written = caller / "out" / "mine.ktx"
    assert vp.KELTexture(str(written)).GetTexturePixelFormat() == vp.PixelFormat.BC1
    assert f"saved {written}" in result.stdout
    assert sorted(p.name for p in caller.iterdir()) == ["mine.ppm", "out"]


def test_fault_sweep_script_configures_a_build_folder_it_lacks(tmp_path):
    # After the main job alone there is no full build folder: the script used
    # to stop at once with CMake's "Error: could not load cache". Stand-ins for
    # the package tools and CMake note their calls; the CMake stand-in, as
    # CMake does, refuses to build in a folder without a cache.
    tools, calls, build = tmp_path / "tools", tmp_path / "calls", tmp_path / "build"
    tools.mkdir()
    cmake = """
echo "cmake $*" >> "$CALLS"
if [ "$1" = --build ]; then
  [ -f "$2/CMakeCache.txt" ] || { echo "Error: could not load cache" >&2; exit 1; }
  exit 0
fi
while [ $# -gt 0 ]; do
  if [ "$1" = -B ]; then mkdir -p "$2" && touch "$2/CMakeCache.txt"; fi
  shift
done
"""
    for name, body in (("dpkg-query", "echo dpkg-query >> \"$CALLS\"; printf 'install ok installed'"),
                       ("node", "exit 0"), ("npm", "exit 0"), ("apt-get", "exit 1"), ("cmake", cmake)):
        (tools / name).write_text(f"#!/bin/sh\n{body}\n")
        (tools / name).chmod(stat.S_IRWXU)
    env = dict(os.environ, PATH=f"{tools}{os.pathsep}{os.environ['PATH']}", VORLUNE_BUILD_DIR=str(build),
               CALLS=str(calls))
    command = ["bash", os.path.join(SCRIPTS, "fault-sweep.sh"), "--list"]

    first = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120, cwd=tmp_path)
    assert first.returncode == 0, first.stderr
    assert "Traceback" not in first.stderr
    listed = first.stdout.splitlines()
    assert "load image.png" in listed and all(listed)
    noted = calls.read_text().splitlines()
    # The packages were checked, then the folder configured as Scripts/build.sh
    # configures it, then built.
    assert noted[0] == "dpkg-query"
    built = rf"cmake --build {re.escape(str(build))} -j \d+ --target VorlunePy VorluneFailingAllocator"
    cmake_calls = [line for line in noted if line.startswith("cmake")]
    assert len(cmake_calls) == 2, noted
    assert cmake_calls[0] == f"cmake -S . -B {build} -DCMAKE_BUILD_TYPE=Release -DVORLUNE_PYTHON=/usr/bin/python3"
    assert re.fullmatch(built, cmake_calls[1])

    # A configured folder is only built.
    calls.unlink()
    second = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120, cwd=tmp_path)
    assert second.returncode == 0, second.stderr
    assert second.stdout == first.stdout
    noted = calls.read_text().splitlines()
    assert len(noted) == 1 and re.fullmatch(built, noted[0]), noted


def sanitized():
    """Whether a sanitizer runtime is loaded into this process (and so into
    the job's interpreter, which inherits the preloaded runtime)."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    return any(runtime in text for runtime in ("libasan", "libtsan", "libubsan"))


# The job's one line when memory runs short: the step for a MemoryError (or an
# import that failed for want of memory), or the call that answered False.
MEMORY_SHORTAGE_LINE = re.compile(r"main_job: (memory ran short while (importing|making|loading|decoding|spreading|"
                                  r"compressing|saving) .*|cannot compress the image to BC[13]: the library refused, "
                                  r"as it does when memory runs short|cannot save .*\(or memory ran short\))")


@pytest.mark.skipif(sanitized(), reason="sanitizers reserve huge address space")
def test_main_job_short_of_memory_says_so_in_one_line(tmp_path):
    # Under an address-space limit a 512 x 512 PNG gave a twelve-line traceback
    # ending in "MemoryError: std::bad_alloc" from the load. The limits run
    # from just above what the job has mapped once NumPy and the module are
    # imported (the end of its --help run; its peak is higher, since the
    # import checks for room it then gives back) to plenty.
    from PIL import Image

    pixels = np.random.default_rng(11).integers(0, 256, (512, 512, 3), dtype=np.uint8)
    Image.fromarray(pixels, "RGB").save(tmp_path / "in.png")
    job = os.path.join(EXAMPLES, "main_job.py")
    peak = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import runpy, sys
        sys.argv = [sys.argv[1], "--help"]
        try:
            runpy.run_path(sys.argv[0], run_name="__main__")
        except SystemExit:
            pass
        with open("/proc/self/status") as status:
            print(next(line for line in status if line.startswith("VmSize:")).split()[1])
        """), job], capture_output=True, text=True, env=module_env(), timeout=120, check=True)
    imported = int(peak.stdout.split()[-1]) * 1024
    outcomes = {}
    for margin in (1, 2, 3, 64):
        limit = imported + int(margin * 2**20)
        limited = ["prlimit", f"--as={limit}", sys.executable]
        if subprocess.run(limited + ["-c", "import numpy"], capture_output=True, env=module_env(),
                          timeout=120).returncode != 0:
            continue  # the interpreter and NumPy need more
        output = tmp_path / f"out-{margin}.ktx"
        result = subprocess.run(limited + [job, "in.png", output.name], capture_output=True, text=True,
                                env=module_env(), timeout=120, cwd=tmp_path)
        context = f"{margin} MiB above what the import maps:\n{result.stdout}{result.stderr}"
        assert "Traceback" not in result.stdout + result.stderr, context
        assert result.returncode in (0, 1), context
        if result.returncode == 1:
            assert len(result.stderr.splitlines()) == 1 and MEMORY_SHORTAGE_LINE.fullmatch(result.stderr.strip()), \
                context
            assert not output.exists(), context
        else:
            assert vp.KELTexture(str(output)).GetTexturePixelFormat() == vp.PixelFormat.BC1, context
        outcomes[margin] = result.returncode
    if not outcomes:
        pytest.skip("NumPy does not import under any of the limits")
    # The job runs short within a few MiB of what the import maps; with room
    # the job succeeds.
    assert 1 in outcomes.values() and outcomes.get(64) == 0, outcomes


def netpbm(command, source, target):
    """Runs a Netpbm tool (a list: name and arguments) on `source`, writing `target`."""
    with open(source, "rb") as stdin, open(target, "wb") as stdout:
        subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, timeout=120, check=True)


def netpbm_samples(path):
    """The samples of a binary PGM or PPM Netpbm wrote (header lines without
    comments), as stored: bytes, or big-endian 16-bit numbers above 255."""
    with open(path, "rb") as f:
        magic, size, maxval, data = f.read().split(b"\n", 3)
    return np.frombuffer(data, np.uint8 if int(maxval) <= 255 else ">u2")


def netpbm_picture(tmp_path, kind, maxval):
    """The astronaut as Netpbm writes it: a PPM or PGM of `maxval`."""
    netpbm(["pngtopnm"], os.path.join(EXAMPLES, "..", "Tests", "Data", "astronaut-256.png"), tmp_path / "full.ppm")
    if kind == "pgm":
        netpbm(["ppmtopgm"], tmp_path / "full.ppm", tmp_path / "full.pgm")
    picture = tmp_path / f"picture.{kind}"
    netpbm(["pamdepth", str(maxval)], tmp_path / f"full.{kind}", picture)
    return picture


@pytest.mark.skipif(shutil.which("pamdepth") is None, reason="Netpbm is not installed")
@pytest.mark.parametrize("kind", ["pgm", "ppm"])
@pytest.mark.parametrize("maxval", [1, 100, 255, 256, 1023, 4095, 65535])
def test_pgm_and_ppm_of_any_maximum_value_load_as_netpbm_scales_them(tmp_path, kind, maxval):
    # Samples run from 0 to the file's maximum value; they used to load as
    # stored, so a maximum of 1023 gave 16-bit texels of 0..1023 (near black).
    # Netpbm's own pamdepth to 255 or 65535 gives the texels the library must.
    picture = netpbm_picture(tmp_path, kind, maxval)
    depth = 8 if maxval <= 255 else 16
    netpbm(["pamdepth", str(2**depth - 1)], picture, tmp_path / f"scaled.{kind}")
    texture = vp.KELTexture(str(picture))
    assert texture.GetTextureChannelCount() == (3 if kind == "ppm" else 1)
    assert texture.GetTextureBitsPerPixel() == depth * texture.GetTextureChannelCount()
    texels = texture.GetTextureData()[:texture.GetTextureDataSize()].view(np.uint8 if depth == 8 else np.uint16)
    assert (texels == netpbm_samples(tmp_path / f"scaled.{kind}")).all()


@pytest.mark.skipif(shutil.which("pamdepth") is None, reason="Netpbm is not installed")
@pytest.mark.parametrize("maxval", [100, 255, 1023, 4095, 65535])
def test_main_job_compresses_a_ppm_of_any_maximum_value_to_its_picture(tmp_path, maxval):
    # The job wrote near-black textures for maxima other than 255 and 65535
    # (5-10 dB against the picture). Pillow decodes the BC1 DDS file.
    from PIL import Image

    picture = netpbm_picture(tmp_path, "ppm", maxval)
    result = run_main_job(picture, tmp_path / "out.dds")
    assert result.returncode == 0, result.stderr
    with Image.open(tmp_path / "out.dds") as decoded:
        decoded = np.asarray(decoded.convert("RGB")).astype(float)
    with Image.open(os.path.join(EXAMPLES, "..", "Tests", "Data", "astronaut-256.png")) as original:
        original = np.asarray(original.convert("RGB")).astype(float)
    psnr = 10 * np.log10(255.0**2 / np.mean((decoded - original) ** 2))
    assert psnr > 27, psnr  # about 29-30 dB: BC1 with the depth's rounding
