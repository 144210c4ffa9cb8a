"""KELTexture.Transcode and SaveSurfaceToImageFile."""
import os
import struct
import zlib

import numpy as np
import pytest
from PIL import Image

import VorlunePy as vp

RGBA8888 = 0x0808080861626772
RGB888 = 0x0008080800626772
RGBA32F = 0x2020202061626772
RGB565 = 0x0005060500626772


def noise_texture(width=8, height=8, mips=1, fmt=RGBA8888, colour=vp.ColourSpace.sRGB, seed=1):
    t = vp.KELTexture(vp.KELTextureHeader(fmt, width, height, numMipMaps=mips, colourSpace=colour))
    data = t.GetTextureData()
    data[:] = np.random.default_rng(seed).integers(0, 256, data.size, dtype=np.uint8)
    return t


def transcode(t, fmt, vtype=vp.VariableType.UnsignedByteNorm, colour=vp.ColourSpace.sRGB, **kwargs):
    return t.Transcode(fmt, vtype, colour, **kwargs)


def test_transcode_defaults_and_result():
    t = noise_texture()
    assert t.Transcode(RGBA32F, vp.VariableType.SignedFloat, vp.ColourSpace.sRGB)
    assert t.GetTexturePixelFormat() == RGBA32F
    assert t.GetTextureChannelType() == vp.VariableType.SignedFloat
    floats = t.GetTextureData().view(np.float32)
    assert floats.min() >= 0.0 and floats.max() <= 1.0
    assert transcode(t, RGBA8888)
    assert t.GetTexturePixelFormat() == RGBA8888


def test_failed_transcode_leaves_texture_and_views_alone():
    t = noise_texture()
    before = t.GetTextureData().copy()
    assert not transcode(t, 59)
    assert not transcode(t, 15)  # BC7: no encoder
    assert t.GetTexturePixelFormat() == RGBA8888
    assert (t.GetTextureData() == before).all()
    assert not vp.KELTexture("does-not-exist.png").Transcode(RGBA8888, vp.UnsignedByteNorm, vp.sRGB)


def test_etc_round_trip_of_a_photograph():
    data = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "Data", "chelsea-250x170.png")
    source = vp.KELTexture(data)
    original = np.array(source.GetTextureData(), copy=True).reshape(170, 250, -1)[..., :3].astype(np.float64)
    for fmt, quality in ((vp.PixelFormat.ETC1, vp.CompressorQuality.ETCFast),
                         (vp.PixelFormat.ETC2_RGBA, vp.CompressorQuality.ETCNormal)):
        t = vp.KELTexture(source)
        assert t.Transcode(int(fmt), vp.UnsignedByteNorm, vp.sRGB, quality)
        assert t.GetTexturePixelFormat() == int(fmt)
        assert t.GetTextureChannelType() == vp.UnsignedByteNorm
        assert t.Transcode(RGBA8888, vp.UnsignedByteNorm, vp.sRGB)
        decoded = t.GetTextureData().reshape(170, 250, 4)[..., :3].astype(np.float64)
        psnr = 10 * np.log10(255.0 ** 2 / np.mean((decoded - original) ** 2))
        assert psnr > 34.0, (fmt, psnr)


def test_old_views_keep_their_buffer_after_a_transcode():
    t = noise_texture()
    view = t.GetTextureData()
    old = view.copy()
    assert transcode(t, RGB565)
    assert t.GetTextureData().size == 8 * 8 * 2
    assert (view == old).all()  # still the old bytes, still readable
    view[:] = 0  # and writable without touching the new buffer
    assert t.GetTextureData().size == 128


SPECIAL_FORMATS = ["UYVY", "YUY2", "BW1bpp", "SharedExponentR9G9B9E5", "RGBG8888", "GRGB8888", "RGBM", "RGBD"]


@pytest.mark.parametrize("name", SPECIAL_FORMATS)
def test_special_format_round_trips(name):
    fmt = getattr(vp.PixelFormat, name)
    t = noise_texture(width=6, height=3, mips=2, colour=vp.ColourSpace.Linear)
    vtype = vp.VariableType.UnsignedInteger if name == "SharedExponentR9G9B9E5" else vp.VariableType.UnsignedByte
    assert t.Transcode(fmt, vtype, vp.ColourSpace.Linear, maxRange=4.0)
    assert t.GetTexturePixelFormat() == int(fmt)
    assert t.GetTextureData().size == t.GetTextureDataSize()
    first = t.GetTextureData().copy().astype(int)
    # Decoding and encoding again reproduces the data: exactly where the
    # format's values survive 8-bit RGBA, within a few steps where they pass
    # through colour transforms (YUV, where noise leaves the RGB cube and is
    # clipped) or a shared range byte (RGBM, RGBD).
    assert t.Transcode(RGBA8888, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear)
    assert t.Transcode(fmt, vtype, vp.ColourSpace.Linear, maxRange=4.0)
    tolerance = {"UYVY": 16, "YUY2": 16, "RGBM": 8, "RGBD": 8}.get(name, 0)
    assert np.abs(t.GetTextureData().astype(int) - first).max() <= tolerance


def test_block_compression_through_the_module():
    t = noise_texture(width=16, height=16, mips=5)
    assert transcode(t, vp.PixelFormat.BC3, maxThreads=1)
    assert t.GetTextureData().size == t.GetTextureDataSize() == 256 + 64 + 16 + 16 + 16
    assert transcode(t, RGBA8888)
    assert t.GetTextureData().size == 4 * (256 + 64 + 16 + 4 + 1)


def test_dithered_565():
    t = noise_texture(width=32, height=32)
    plain = vp.KELTexture(t)
    assert transcode(plain, RGB565)
    assert transcode(t, RGB565, doDither=True)
    assert (t.GetTextureData() != plain.GetTextureData()).any()


@pytest.mark.parametrize("ext", ["png", "bmp", "tga", "PNG"])
def test_surfaces_saved_as_images_read_back_exactly(tmp_path, ext):
    t = noise_texture(width=9, height=5, mips=2)
    path = str(tmp_path / ("level1." + ext))
    assert t.SaveSurfaceToImageFile(path, MIPLevel=1)
    image = np.asarray(Image.open(path).convert("RGBA"))
    assert image.shape == (2, 4, 4)
    level1 = t.GetTextureData(1)[: 4 * 2 * 4]
    assert (image.reshape(-1) == level1).all()


def test_png_data_is_deflated_by_zlib_at_level_4(tmp_path):
    # The image writer's own compressor cannot report a shortage of memory;
    # zlib deflates PNG data instead, at level 4. The file's stream is then
    # byte for byte what zlib makes of the filtered rows it holds at that
    # level, and not at zlib's default level.
    t = noise_texture(width=96, height=64)
    y, x = np.mgrid[0:64, 0:96]
    texels = t.GetTextureData().reshape(64, 96, 4)
    texels[..., 0] = x * 2
    texels[..., 1] = (x + y) % 7 * 30  # repeats that the levels find differently
    path = tmp_path / "deflated.png"
    assert t.SaveSurfaceToImageFile(str(path))
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    stream, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        if kind == b"IDAT":
            stream += data[at + 8:at + 8 + length]
        at += 12 + length
    rows = zlib.decompress(stream)
    assert len(rows) == 64 * (1 + 96 * 4)
    assert zlib.compress(rows, 4) == stream
    assert zlib.compress(rows, 6) != stream


def test_jpeg_and_refusals(tmp_path):
    t = noise_texture(width=16, height=16)
    t.GetTextureData()[:] = np.repeat(np.arange(0, 256, 1, dtype=np.uint8)[::4], 16)  # smooth
    path = str(tmp_path / "out.jpg")
    assert t.SaveSurfaceToImageFile(path)
    image = np.asarray(Image.open(path).convert("RGB")).astype(int)
    expected = t.GetTextureData().reshape(16, 16, 4)[..., :3].astype(int)
    assert np.abs(image - expected).mean() < 3
    assert not t.SaveSurfaceToImageFile(str(tmp_path / "out.webp"))
    assert not t.SaveSurfaceToImageFile(str(tmp_path / "x.png"), MIPLevel=1)
    assert not vp.KELTexture("does-not-exist.png").SaveSurfaceToImageFile(str(tmp_path / "y.png"))
    assert sorted(os.listdir(tmp_path)) == ["out.jpg"]
    with pytest.raises(ValueError):
        t.SaveSurfaceToImageFile(str(tmp_path / "bad\0name.png"))


def test_keltc_round_trips_at_every_quality_class():
    # Smooth opaque colours, smooth across the edges too (the format wraps),
    # code within a few levels in every LDR KELTC format (the C++ tests hold
    # the quality floors).
    y, x = np.mgrid[0:32, 0:32]
    wave = lambda v: 128 + 100 * np.cos(2 * np.pi * v / 32)
    rgba = np.stack([wave(x), wave(y), wave(x + y), np.full(x.shape, 255)], axis=-1).astype(np.uint8)
    for fmt in ("KELTCI_2bpp_RGB", "KELTCI_4bpp_RGBA", "KELTCII_2bpp", "KELTCII_4bpp"):
        for quality in (vp.CompressorQuality.KELTCFastest, vp.CompressorQuality.KELTCFast,
                        vp.CompressorQuality.KELTCLow):
            t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 32, 32, colourSpace=vp.ColourSpace.sRGB), rgba.reshape(-1))
            assert transcode(t, getattr(vp.PixelFormat, fmt), quality=quality), (fmt, quality)
            bits = 2 if "2bpp" in fmt else 4
            assert t.GetTextureData().size == 32 * 32 * bits // 8
            assert transcode(t, RGBA8888)
            error = np.abs(t.GetTextureData().astype(int) - rgba.reshape(-1).astype(int))
            assert error.mean() < 16, (fmt, quality, error.mean())
    # The high-quality compressor beats the fast one on the same data.
    errors = {}
    for quality in (vp.CompressorQuality.KELTCFast, vp.CompressorQuality.KELTCNormal):
        t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 32, 32, colourSpace=vp.ColourSpace.sRGB), rgba.reshape(-1))
        assert transcode(t, vp.PixelFormat.KELTCII_4bpp, quality=quality)
        assert transcode(t, RGBA8888)
        errors[quality] = np.abs(t.GetTextureData().astype(int) - rgba.reshape(-1).astype(int)).mean()
    assert errors[vp.CompressorQuality.KELTCNormal] < errors[vp.CompressorQuality.KELTCFast], errors


def test_keltc_hdr_round_trip():
    # Grey 1 keeps its luminance exactly in the base layer; the extra layer's
    # 64 and 128 keep 5 bits (66 and 132 of 255), so it decodes 3.5 % high.
    rgb = np.full((8, 8, 3), 1.0, np.float32)
    header = vp.KELTextureHeader(0x0020202000626772, 8, 8, colourSpace=vp.ColourSpace.Linear,
                                 channelType=vp.VariableType.SignedFloat)
    t = vp.KELTexture(header, rgb.reshape(-1).view(np.uint8))
    assert transcode(t, vp.PixelFormat.KELTCII_HDR_8bpp, vp.VariableType.SignedFloat, vp.ColourSpace.Linear,
                     quality=vp.CompressorQuality.KELTCFast)
    assert t.GetTextureData().size == 64
    assert transcode(t, 0x0020202000626772, vp.VariableType.SignedFloat, vp.ColourSpace.Linear)
    back = t.GetTextureData().view(np.float32).reshape(8, 8, 3)
    assert np.allclose(back, 66 / 255 * 4, rtol=1e-5)


def test_basis_universal_encoding_through_the_module(tmp_path):
    data = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "Data", "chelsea-250x170.png")
    source = vp.KELTexture(data)
    assert transcode(source, RGBA8888)
    original = np.array(source.GetTextureData(), copy=True).reshape(170, 250, 4)[..., :3].astype(np.float64)
    # UASTC decodes here; ETC1S is saved and read back as it was written.
    t = vp.KELTexture(source)
    assert transcode(t, int(vp.PixelFormat.BASISU_UASTC), quality=vp.CompressorQuality.BASISULow)
    assert t.GetTexturePixelFormat() == int(vp.PixelFormat.BASISU_UASTC)
    assert transcode(t, RGBA8888)
    decoded = t.GetTextureData().reshape(170, 250, 4)[..., :3].astype(np.float64)
    assert 10 * np.log10(255.0 ** 2 / np.mean((decoded - original) ** 2)) > 38.0
    e = vp.KELTexture(source)
    assert transcode(e, int(vp.PixelFormat.BASISU_ETC1S), quality=vp.CompressorQuality.BASISUNormal, maxThreads=2)
    path = str(tmp_path / "photo.basis")
    assert e.SaveToFile(path)
    read = vp.KELTexture(path)
    assert read.GetTexturePixelFormat() == int(vp.PixelFormat.BASISU_ETC1S)
    assert bytes(read.GetTextureData()) == bytes(e.GetTextureData())
