"""Whatever a script passes, the module answers by its conventions (False, 0,
an empty array, an exception) and never crashes, reads freed memory or
changes a texture behind a failed call. Run under AddressSanitizer in CI."""
import gc
import importlib.util
import math
import os
import pathlib
import struct

import numpy as np
import pytest

import VorlunePy as vp

RGBA8888 = 0x0808080861626772
RGBA32F = 0x2020202061626772
U32 = 0xFFFFFFFF
CRAFTED = pathlib.Path(__file__).resolve().parent.parent / "Data" / "Crafted"
LINEAR = vp.ColourSpace.Linear


def pixel_format(letters, widths):
    value = 0
    for i, (letter, width) in enumerate(zip(letters, widths)):
        value |= (ord(letter) if letter else 0) << (8 * i) | width << (32 + 8 * i)
    return value


def filled_texture(fmt=RGBA8888, width=4, height=4, **kwargs):
    t = vp.KELTexture(vp.KELTextureHeader(fmt, width, height, **kwargs))
    data = t.GetTextureData()
    data[:] = (np.arange(data.size) * 37) & 0xFF
    return t


def snapshot(t):
    return repr(t), t.GetTextureMetaDataSize(), bytes(t.GetTextureData())


# Every method that reads, writes or replaces the data, with its answer of refusal.
def data_methods(folder):
    return {
        "GetTextureData": (lambda t: t.GetTextureData().size, 0),
        "SaveToFile kel": (lambda t: t.SaveToFile(str(folder / "a.kel")), False),
        "SaveToFile ktx": (lambda t: t.SaveToFile(str(folder / "a.ktx")), False),
        "SaveToFile ktx2": (lambda t: t.SaveToFile(str(folder / "a.ktx2")), False),
        "SaveToFile dds": (lambda t: t.SaveToFile(str(folder / "a.dds")), False),
        "SaveToFile h": (lambda t: t.SaveToFile(str(folder / "a.h")), False),
        "SaveToFile legacy": (lambda t: t.SaveToFile(str(folder / "b.kel"), vp.LegacyApi.OGL), False),
        "SaveSurfaceToImageFile": (lambda t: t.SaveSurfaceToImageFile(str(folder / "a.png")), False),
        "Transcode": (lambda t: t.Transcode(RGBA32F, vp.SignedFloat, LINEAR), False),
        "Transcode to BC1": (lambda t: t.Transcode(int(vp.BC1), vp.UnsignedByteNorm, LINEAR), False),
    }


# Header setters that leave a 4 x 4 RGBA8 buffer described wrongly.
MISMATCHES = {
    "width": ("SetTextureWidth", 5),
    "width 2^32-1": ("SetTextureWidth", U32),
    "width 1": ("SetTextureWidth", 1),
    "depth 2": ("SetTextureDepth", 2),
    "depth 2^32-1": ("SetTextureDepth", U32),
    "array members": ("SetTextureNumArrayMembers", 2),
    "faces 2^32-1": ("SetTextureNumFaces", U32),
    "mip levels 2": ("SetTextureNumMIPLevels", 2),
    "mip levels 2^32-1": ("SetTextureNumMIPLevels", U32),
    "format of other size": ("SetTexturePixelFormat", RGBA32F),
    "compressed format": ("SetTexturePixelFormat", int(vp.BC1)),
    "unknown compressed number": ("SetTexturePixelFormat", 0xFFFF),
    "format without bits": ("SetTexturePixelFormat", 0),
}


@pytest.mark.parametrize("setter,value", MISMATCHES.values(), ids=MISMATCHES.keys())
def test_every_data_method_refuses_a_header_that_no_longer_fits_its_buffer(tmp_path, setter, value):
    t = filled_texture()
    getattr(t, setter)(value)
    before = snapshot(t)
    for name, (call, refusal) in data_methods(tmp_path).items():
        assert call(t) == refusal, name
        assert snapshot(t) == before, name
    assert not list(tmp_path.iterdir())
    t.AddPaddingMetaData(16)  # meta data only: allowed, and harmless
    # A copy carries the mismatch instead of reading past the buffer; a new
    # texture from the header alone gets a zero-filled buffer of its shape.
    assert vp.KELTexture(t).GetTextureData().size == 0
    fresh = vp.KELTexture(vp.KELTextureHeader(t)).GetTextureData()
    assert fresh.size in (0, t.GetTextureDataSize()) and not fresh.any()
    # Setting the field back makes the texture whole again, data kept.
    getattr(t, setter)(RGBA8888 if setter == "SetTexturePixelFormat" else 4 if "Width" in setter else 1)
    assert bytes(t.GetTextureData()) == bytes(((np.arange(64) * 37) & 0xFF).astype(np.uint8))


# The setters of a dimension or count, by the getter of the same field.
COUNT_SETTERS = {
    "SetTextureWidth": lambda t: t.GetTextureWidth(0),
    "SetTextureHeight": lambda t: t.GetTextureHeight(0),
    "SetTextureDepth": lambda t: t.GetTextureDepth(0),
    "SetTextureNumArrayMembers": lambda t: t.GetTextureNumArrayMembers(),
    "SetTextureNumMIPLevels": lambda t: t.GetTextureNumMipMapLevels(),
    "SetTextureNumFaces": lambda t: t.GetTextureNumFaces(),
}


@pytest.mark.parametrize("setter", COUNT_SETTERS)
def test_a_dimension_or_count_of_0_leaves_the_header_as_it_was(tmp_path, setter):
    # A 0 used to be stored: the size rules read a side of 0 as 1, so a
    # header of depth 0 described the texture of depth 1 as well, and counts
    # of 0 left the texture without data. The setter now does nothing: on a
    # header whose fields are all above 1, and on a texture, which keeps
    # working with every data method.
    h = vp.KELTextureHeader(RGBA8888, 8, 4, depth=2, numMipMaps=3, numArrayMembers=2, numFaces=6)
    before = repr(h), h.GetTextureDataSize()
    getattr(h, setter)(0)
    assert (repr(h), h.GetTextureDataSize()) == before
    t = filled_texture()
    before = snapshot(t)
    getattr(t, setter)(0)
    assert snapshot(t) == before
    assert COUNT_SETTERS[setter](t) == (4 if setter in ("SetTextureWidth", "SetTextureHeight") else 1)
    for name, (call, refusal) in data_methods(tmp_path).items():
        if name != "GetTextureData":
            assert call(t) != refusal, name


def test_absurd_mip_counts_are_answered_at_once():
    # Levels past the 32nd are all 1 x 1 x 1; 2^32 - 1 of them are counted,
    # not walked one by one. Their sum, 64 + 16 + 4 + 4 x (2^32 - 4) bytes,
    # passes 4 GiB: it is answered as 0, never wrapped to 68.
    h = vp.KELTextureHeader(RGBA8888, 4, 4)
    h.SetTextureNumMIPLevels(U32)
    assert h.GetTextureDataSize() == 0
    assert h.GetTextureSize() == 0
    assert h.GetTextureDataSize(2**31 - 1) == 4
    assert h.GetTextureWidth(U32 - 1) == 1 and h.GetTextureWidth(U32) == 0
    assert vp.KELTexture(h).GetTextureData().size == 0  # refused: more levels than the chain has


@pytest.mark.parametrize("fmt,width,height", [
    (int(vp.KELTCI_HDR_8bpp), 537994120, 4286000392),  # 8 x area wraps 64 bits to 1088 bytes
    (int(vp.KELTCI_HDR_8bpp), U32, U32),  # the rounded area is exactly 2^64
    (int(vp.KELTCII_HDR_6bpp), U32, U32),
    (int(vp.BC1), U32, U32),
    (int(vp.ETC1), U32 - 2, U32 - 2),
])
def test_shapes_whose_size_passes_64_bits_are_refused(fmt, width, height):
    h = vp.KELTextureHeader(fmt, width, height)
    assert h.GetTextureDataSize() == 0
    t = vp.KELTexture(h)
    assert t.GetTextureNumMipMapLevels() == 0 and t.GetTextureData().size == 0
    assert vp.KELTexture(h, np.zeros(2048, np.uint8)).GetTextureData().size == 0


def test_values_without_enumeration_names_reach_every_writer(tmp_path):
    names = []
    for channel_type in (13, 99, U32):
        for colour_space in (2, U32):
            t = filled_texture()
            t.SetTextureChannelType(vp.VariableType(channel_type))
            t.SetTextureColourSpace(vp.ColourSpace(colour_space))
            t.GetTextureOpenGLFormat(), t.GetTextureVulkanFormat(), t.GetTextureDXGIFormat()
            t.TextureHasPackedChannelData()
            for ext in ("kel", "ktx", "ktx2", "dds", "h", "png", "hdr"):
                t.SaveToFile(str(tmp_path / f"{channel_type}_{colour_space}.{ext}"))
                t.SaveSurfaceToImageFile(str(tmp_path / f"s{channel_type}_{colour_space}.{ext}"))
            before = snapshot(t)
            for api in (vp.LegacyApi(0), vp.LegacyApi(U32)):
                assert t.SaveToFile(str(tmp_path / "legacy.kel"), api) is False
            assert t.Transcode(RGBA8888, vp.VariableType(channel_type), vp.ColourSpace(colour_space)) is False
            assert snapshot(t) == before
            assert t.Transcode(RGBA8888, vp.UnsignedByteNorm, vp.sRGB, vp.CompressorQuality(U32)) in (True, False)
            names += [p.name for p in tmp_path.iterdir() if p.suffix == ".kel"]
    # The container keeps what it is given, so these load back as they were.
    for name in names:
        if not name.startswith("legacy"):
            assert vp.KELTexture(str(tmp_path / name)).GetTextureData().size == 64


@pytest.mark.parametrize("fmt", [
    pixel_format("rgba", [1, 1, 1, 29]),
    pixel_format(["r", None, "g", None], [16, 0, 16, 0]),
    pixel_format("rgba", [0, 0, 0, 32]),
    pixel_format("rrrr", [8, 8, 8, 8]),
    pixel_format("xyzw", [8, 8, 8, 8]),
    pixel_format("\x01\x02\x03\x04", [8, 8, 8, 8]),
    pixel_format("r", [32]),
    pixel_format("rg", [31, 1]),
], ids=lambda f: f"{f:016x}")
def test_odd_channel_layouts_of_the_same_size(tmp_path, fmt):
    # Layouts the converters may not handle, on a buffer of the right size
    # and as transcode targets: a result or a refusal, never a crash.
    t = filled_texture()
    t.SetTexturePixelFormat(fmt)
    assert t.GetTextureData().size == 64
    for ext in ("kel", "ktx", "ktx2", "dds", "h"):
        t.SaveToFile(str(tmp_path / f"a.{ext}"))
    t.SaveSurfaceToImageFile(str(tmp_path / "a.png"))
    assert vp.KELTexture(str(tmp_path / "a.kel")).GetTexturePixelFormat() == fmt
    for channel_type in (vp.UnsignedByteNorm, vp.UnsignedInteger, vp.SignedFloat):
        for source in (vp.KELTexture(t), filled_texture()):
            before = snapshot(source)
            target = fmt if source.GetTexturePixelFormat() == RGBA8888 else RGBA8888
            if not source.Transcode(target, channel_type, LINEAR, vp.CompressorQuality(0), True):
                assert snapshot(source) == before
            assert source.GetTextureData().size == source.GetTextureDataSize()


@pytest.mark.parametrize("max_range", [math.nan, math.inf, -math.inf])
def test_transcode_refuses_a_range_that_is_not_finite(max_range):
    for target in (RGBA32F, int(vp.RGBM), int(vp.RGBD)):
        t = filled_texture()
        before = snapshot(t)
        assert t.Transcode(target, vp.UnsignedByteNorm, LINEAR, vp.CompressorQuality(3), False, max_range) is False
        assert snapshot(t) == before


@pytest.mark.parametrize("stored", [math.nan, 0.0, -math.inf, 1e-40])
def test_stored_ranges_that_make_no_sense(tmp_path, stored):
    # A MaxRange block is raw meta data; decoding RGBM or RGBD by it must not
    # go wrong whatever it holds.
    for fmt in (vp.RGBM, vp.RGBD):
        t = filled_texture(int(fmt))
        t.AddMetaData(np.frombuffer(struct.pack("<f", stored), np.uint8), vp.MaxRange)
        t.SaveSurfaceToImageFile(str(tmp_path / "a.hdr"))
        if t.Transcode(RGBA32F, vp.SignedFloat, LINEAR):
            assert t.GetTextureData().size == 4 * 4 * 16


def test_views_keep_their_buffer_through_transcodes_copies_and_deletion():
    t = filled_texture(numMipMaps=3)
    whole, last_level = t.GetTextureData(), t.GetTextureData(2)
    copy = vp.KELTexture(t)
    assert t.Transcode(RGBA32F, vp.SignedFloat, LINEAR)
    assert t.GetTextureData().size == 84 * 4
    whole[:] = 1  # the old buffer, still alive
    last_level[:] = 2
    del t
    gc.collect()
    for _ in range(3):
        filled_texture(32, 32)
    assert whole[:80].sum() == 80 and set(last_level.tolist()) == {2}
    assert bytes(copy.GetTextureData()[:4]) == bytes([0, 37, 74, 111])  # the copy has its own data


@pytest.mark.parametrize("args", [(U32,), (0, U32), (0, 0, U32), (0, 0, 0, U32), (3,), (0, 0, 0, 1)])
def test_views_of_surfaces_that_do_not_exist_are_empty(args):
    assert filled_texture(numMipMaps=3).GetTextureData(*args).size == 0


@pytest.mark.parametrize("bad", [(-1,), (2**32,), (1.5,), (0, -1), (0, 0, 0, 2**32)])
def test_out_of_range_indices_are_type_errors(bad):
    with pytest.raises(TypeError):
        filled_texture().GetTextureData(*bad)


@pytest.mark.parametrize("bad", [-1, 2**32, 0.5])
def test_out_of_range_sizes_are_type_errors(bad):
    t = filled_texture()
    for call in (t.AddPaddingMetaData, t.SetTextureWidth, t.SetTextureNumMIPLevels,
                 lambda v: t.SetTextureBorder(v, 0, 0), lambda v: t.GetMetaDataBlock(v)):
        with pytest.raises(TypeError):
            call(bad)
    assert t.GetTextureData().size == 64


ARRAYS = {
    "reversed": (np.arange(64, dtype=np.uint8)[::-1], list(range(63, -1, -1))),
    "strided": (np.arange(128, dtype=np.uint8)[::2], list(range(0, 128, 2))),
    "2D": (np.arange(64, dtype=np.uint8).reshape(8, 8), list(range(64))),
    "transposed": (np.arange(64, dtype=np.uint8).reshape(8, 8).T, list(np.arange(64).reshape(8, 8).T.ravel())),
    "float64": (np.arange(64.0) + 0.5, list(range(64))),
    "list": (list(range(64)), list(range(64))),
}


@pytest.mark.parametrize("array,expected", ARRAYS.values(), ids=ARRAYS.keys())
def test_arrays_of_any_layout_reach_the_library_in_element_order(array, expected):
    h = vp.KELTextureHeader(RGBA8888, 4, 4)
    assert list(vp.KELTexture(h, array).GetTextureData()) == expected
    h.AddMetaData(array, 5, 0x1234)
    assert list(h.GetMetaDataBlock(5, 0x1234)) == expected
    atlas = np.asarray(array, dtype=np.float32)
    h.SetTextureAtlas(atlas)
    assert list(h.GetTextureAtlasData()) == list(np.ascontiguousarray(atlas).ravel())


def test_arrays_whose_elements_are_not_bytes():
    h = vp.KELTextureHeader(RGBA8888, 4, 4)
    # 16 uint32 become 16 bytes, too few for a 64-byte texture.
    with pytest.raises(ValueError):
        vp.KELTexture(h, np.zeros(16, np.uint32))
    for bad in (np.array(["a", "b"]), np.array([object()]), "text"):
        with pytest.raises(TypeError):
            h.AddMetaData(bad, 5)
    assert h.GetTextureMetaDataSize() == 0


def test_empty_atlas_and_cube_map_order_remove_their_blocks(tmp_path):
    # A container cannot hold a block without data, so clearing a value must
    # not leave one behind that makes every later save fail.
    t = filled_texture(numFaces=6)
    t.SetTextureAtlas(np.arange(4, dtype=np.float32))
    t.SetTextureCubeMapOrder("XxYyZz")
    t.SetTextureAtlas(np.zeros(0, np.float32))
    t.SetTextureCubeMapOrder("")
    assert not t.TextureHasMetaData(vp.TextureAtlasCoords) and not t.TextureHasMetaData(vp.CubeMapOrder)
    assert t.GetTextureMetaDataSize() == 0
    assert t.GetTextureAtlasData().size == 0 and t.GetTextureCubeMapOrder() == ["\x00"] * 7
    for ext in ("kel", "h"):
        assert t.SaveToFile(str(tmp_path / f"cleared.{ext}")) is True
    t.SetTextureCubeMapOrder("\x00XxYyZz")  # nothing before the terminator
    assert not t.TextureHasMetaData(vp.CubeMapOrder)


def test_text_with_zero_bytes_and_wide_characters():
    h = vp.KELTextureHeader(RGBA8888, 4, 4, numFaces=6)
    h.SetTextureBumpMap(math.nan, "xy\x00z")
    assert h.GetTextureBumpMapOrder() == ["x", "y", "\x00", "\x00", "\x00"]
    assert math.isnan(h.GetTextureBumpMapScale())
    h.SetTextureCubeMapOrder("é€xx")  # UTF-8 bytes, cut at 6
    assert h.GetTextureCubeMapOrder() == [chr(b) for b in "é€x".encode()] + ["\x00"]
    for path in ("a\x00b.kel", b"a\x00b.kel"):
        with pytest.raises(ValueError):
            vp.KELTexture(path)


@pytest.mark.parametrize("padding", [0, 1, 3, 7, 16, 4096])
def test_padding_of_any_size_keeps_the_texture_saveable(tmp_path, padding):
    t = filled_texture()
    t.AddMetaData(np.ones(3, np.uint8), 5, 9)
    t.AddPaddingMetaData(padding)
    block = t.GetMetaDataBlock(vp.Padding)
    assert not block.any()
    path = tmp_path / "padded.kel"
    assert t.SaveToFile(str(path))
    raw = path.read_bytes()
    start = 52 + struct.unpack_from("<I", raw, 48)[0]
    if padding >= 2:
        assert start % padding == 0
    assert raw[start:] == bytes(t.GetTextureData())


def test_broken_container_bytes_at_every_length(tmp_path):
    t = filled_texture(numMipMaps=3)
    t.SetTextureAtlas(np.arange(6, dtype=np.float32))
    path = tmp_path / "whole.kel"
    assert t.SaveToFile(str(path))
    raw = np.frombuffer(path.read_bytes(), np.uint8)
    for length in range(raw.size):
        assert vp.KELTexture(raw[:length].copy()).GetTextureData().size == 0
    # Header fields turned to their largest values are refused, not trusted.
    for offset in range(16, 52, 4):
        broken = raw.copy()
        broken[offset:offset + 4] = 0xFF
        loaded = vp.KELTexture(broken)
        assert loaded.GetTextureData().size == loaded.GetTextureDataSize()


def test_objects_in_every_state_answer_without_crashing(tmp_path):
    empty = vp.KELTexture(str(tmp_path / "missing.kel"))
    for obj in (empty, vp.KELTexture(empty), vp.KELTextureHeader(empty), vp.KELTexture(vp.KELTextureHeader(empty))):
        repr(obj)
        obj.SetTextureWidth(5)
        obj.SetTextureAtlas(np.ones(4, np.float32))
        obj.AddMetaData(np.ones(4, np.uint8), 1)
        assert obj.GetTextureAtlasData().size == 0 and obj.GetMetaDataBlock(1).size == 0
        if isinstance(obj, vp.KELTexture):
            assert obj.Transcode(RGBA8888, vp.UnsignedByteNorm, vp.sRGB) is False
            obj.AddPaddingMetaData(U32)
            assert obj.GetTextureData(U32).size == 0
    assert not os.listdir(tmp_path)


@pytest.mark.parametrize("cls", [vp.KELTextureHeader, vp.KELTexture])
def test_instances_made_without_init_are_empty_objects(tmp_path, cls):
    # cls.__new__(cls) skips __init__; the methods must still find an object.
    obj = cls.__new__(cls)
    assert repr(obj).endswith("-> w: 0, h: 0, d: 0, pixel format: 59, mip levels: 0, array members: 0, faces: 0)")
    obj.SetTextureWidth(3)
    assert obj.GetTextureWidth(0) == 0 and obj.GetMetaDataBlock(1).size == 0
    assert vp.KELTextureHeader(obj).GetTexturePixelFormat() == 59
    if cls is vp.KELTexture:
        assert obj.GetTextureData().size == 0
        assert obj.SaveToFile(str(tmp_path / "a.kel")) is False
        assert obj.Transcode(RGBA8888, vp.UnsignedByteNorm, vp.sRGB) is False
        assert vp.KELTexture(obj).GetTextureData().size == 0
    # __init__ run late still makes a working object.
    obj.__init__(vp.KELTextureHeader(RGBA8888, 2, 2))
    assert obj.GetTextureWidth(0) == 2
    if cls is vp.KELTexture:
        assert obj.GetTextureData().size == 16


def test_softimage_pic_images_load_whole_and_are_refused_cut_anywhere(tmp_path):
    # The crafted files' PIC encoder: RGB in mixed run-length packets, with
    # and without alpha in pure run-length ones. Cut inside its texels, an RGB
    # file used to crash the decoder, whatever the file's name.
    spec = importlib.util.spec_from_file_location("make_crafted", CRAFTED / "MakeCrafted.py")
    crafted = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(crafted)
    rgb = crafted.PIC_RED | crafted.PIC_GREEN | crafted.PIC_BLUE
    rows = crafted.pic_rows(160, 2)
    for packets, channels in (([(crafted.PIC_MIXED, rgb)], 3),
                              ([(crafted.PIC_MIXED, rgb), (crafted.PIC_PURE, crafted.PIC_ALPHA)], 4)):
        whole = crafted.pic(160, 2, packets, rows)
        path = tmp_path / "image.png"
        path.write_bytes(whole)
        data = vp.KELTexture(str(path)).GetTextureData()
        expected = [t[:channels] for row in rows for t in row]
        assert data.tolist() == [v for t in expected for v in t]
        for length in range(len(whole)):
            path.write_bytes(whole[:length])
            assert vp.KELTexture(str(path)).GetTextureData().size == 0, length
    for name in ("pic-mixed-cut.pic", "pic-uncompressed-cut.pic", "pic-huge.pic", "pic-no-channel.pic"):
        assert vp.KELTexture(str(CRAFTED / name)).GetTextureData().size == 0, name
