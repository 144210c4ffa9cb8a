"""KELTexture: construction, data views and saving."""
import copy as copylib
import gc
import struct

import numpy as np
import pytest

import VorlunePy as vp

RGBA8888 = 0x0808080861626772
HEADER = struct.Struct("<IIQIIIIIIIII")  # the 52-byte container header


def rgba_texture(width=4, height=4, mips=3, **kwargs):
    return vp.KELTexture(vp.KELTextureHeader(RGBA8888, width, height, numMipMaps=mips, **kwargs))


def read_container(path):
    raw = open(path, "rb").read()
    fields = HEADER.unpack_from(raw)
    return fields, raw


def test_data_views_of_each_level():
    t = rgba_texture()
    sizes = [t.GetTextureData(level).size for level in range(4)]
    assert sizes == [84, 20, 4, 0]
    view = t.GetTextureData()
    assert view.dtype == np.uint8 and view.ndim == 1 and view.flags.writeable
    assert not view.any()  # a texture made from a header alone is zero-filled
    # Views of later surfaces run to the end of all data.
    view[64:] = np.arange(20, dtype=np.uint8)
    assert list(t.GetTextureData(MIPLevel=1)) == list(range(20))
    assert list(t.GetTextureData(2)) == list(range(16, 20))


def test_views_of_array_members_faces_and_slices():
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 2, 2, depth=2, numArrayMembers=2, numFaces=6))
    surface = 2 * 2 * 2 * 4
    total = surface * 2 * 6
    assert t.GetTextureData().size == total
    assert t.GetTextureData(0, 1, 0, 0).size == total - 6 * surface
    assert t.GetTextureData(0, 0, 5).size == total - 5 * surface
    assert t.GetTextureData(0, 0, 0, 1).size == total - surface // 2
    assert t.GetTextureData(faceNumber=2, ZSlice=1, arrayMember=1).size == total - (6 + 2) * surface - surface // 2
    for args in ((0, 2), (0, 0, 6), (0, 0, 0, 2), (1, 0, 0, 1)):
        assert t.GetTextureData(*args).size == 0


def test_view_outlives_the_texture():
    t = rgba_texture()
    view = t.GetTextureData(1)
    view[:] = 7
    del t
    gc.collect()
    for _ in range(3):  # churn the allocator
        rgba_texture(64, 64)
    assert view.size == 20 and set(view.tolist()) == {7}
    view[0] = 1


def test_texture_whose_header_no_longer_matches_its_data(tmp_path):
    t = rgba_texture()
    t.SetTextureWidth(400)  # the buffer is not resized by header setters
    assert t.GetTextureData().size == 0
    assert t.SaveToFile(str(tmp_path / "mismatch.kel")) is False
    assert not list(tmp_path.iterdir())


def test_constructor_from_header_and_data():
    h = vp.KELTextureHeader(RGBA8888, 2, 2, colourSpace=vp.ColourSpace.Linear)
    h.SetTextureBorder(1, 0, 0)
    data = np.arange(16, dtype=np.uint8)
    t = vp.KELTexture(h, data)
    assert repr(t) == repr(h).replace("KELTextureHeader", "KELTexture")
    assert t.GetTextureBorder() == (1, 0, 0) and t.GetColourSpace() == vp.ColourSpace.Linear
    assert list(t.GetTextureData()) == list(range(16))
    data[0] = 99  # the data was copied
    assert t.GetTextureData()[0] == 0
    # Longer arrays, lists and other shapes are fine; their first bytes are used.
    assert list(vp.KELTexture(h, list(range(20))).GetTextureData()) == list(range(16))
    assert vp.KELTexture(header=h, textureData=np.ones((4, 4), np.uint8)).GetTextureData().sum() == 16


@pytest.mark.parametrize("length", [0, 1, 15])
def test_constructor_refuses_short_data(length):
    h = vp.KELTextureHeader(RGBA8888, 2, 2)
    with pytest.raises(ValueError):
        vp.KELTexture(h, np.zeros(length, dtype=np.uint8))


def test_constructor_from_header_and_copy():
    h = vp.KELTextureHeader(RGBA8888, 8, 4, numMipMaps=2)
    t = vp.KELTexture(h)
    assert repr(t) == repr(h).replace("KELTextureHeader", "KELTexture")
    assert t.GetTextureDataSize() == h.GetTextureDataSize() == t.GetTextureData().size
    assert str(t) == "vorlune::KELTexture" and isinstance(t, vp.KELTextureHeader)

    t.GetTextureData()[:] = 5
    t.SetTextureBorder(1, 2, 3)
    for copy in (vp.KELTexture(t), vp.KELTexture(rhsTexture=t), vp.KELTexture(header=t), copylib.copy(t),
                 copylib.deepcopy(t)):
        assert type(copy) is vp.KELTexture and copy.GetTextureBorder() == (1, 2, 3)
        copy.GetTextureData()[:] = 9
        copy.SetTextureBorder(0, 0, 0)
        assert set(t.GetTextureData().tolist()) == {5} and t.GetTextureBorder() == (1, 2, 3)
    with pytest.raises(TypeError):
        vp.KELTexture(None)
    with pytest.raises(TypeError):
        vp.KELTexture(rhsTexture=h)

def test_padding_aligns_the_data_start():
    t = rgba_texture(mips=1)
    t.AddMetaData(np.zeros(12, np.uint8), 7, 42)  # 24 bytes of meta data
    t.AddPaddingMetaData(32)
    assert t.GetMetaDataBlock(vp.MetaData.Padding).size == 8
    assert HEADER.size + t.GetTextureMetaDataSize() == 96
    t.AddPaddingMetaData(padding=64)  # replaces the block
    assert (HEADER.size + t.GetTextureMetaDataSize()) % 64 == 0
    before = t.GetTextureMetaDataSize()
    t.AddPaddingMetaData(1)
    t.AddPaddingMetaData(0)
    assert t.GetTextureMetaDataSize() == before



def test_writing_through_a_view_changes_what_is_saved(tmp_path):
    t = rgba_texture(mips=1)
    t.GetTextureData()[:] = np.arange(64, dtype=np.uint8)
    path = tmp_path / "view.kel"
    assert t.SaveToFile(str(path)) is True
    fields, raw = read_container(path)
    assert fields[0] == 0x034C454B and fields[2] == RGBA8888 and fields[5:8] == (4, 4, 1)
    assert raw[HEADER.size + fields[-1]:] == bytes(range(64))


def test_container_bytes_and_file_paths(tmp_path):
    t = rgba_texture(mips=2)
    t.GetTextureData()[:] = np.arange(80, dtype=np.uint8)
    t.SetTextureCubeMapOrder("XxYyZz")
    path = tmp_path / "container.kel"
    assert t.SaveToFile(str(path))
    raw = np.fromfile(path, dtype=np.uint8)
    loaded = [vp.KELTexture(raw), vp.KELTexture(rawData=list(raw)), vp.KELTexture(str(path)),
              vp.KELTexture(bytes(path)), vp.KELTexture(filePath=str(path))]
    for copy in loaded:
        assert repr(copy) == repr(t)
        assert np.array_equal(copy.GetTextureData(), t.GetTextureData())
        assert bytes(copy.GetMetaDataBlock(vp.MetaData.CubeMapOrder)) == b"XxYyZz"


def test_short_or_broken_container_bytes(tmp_path):
    t = rgba_texture(mips=1)
    path = tmp_path / "short.kel"
    assert t.SaveToFile(str(path))
    raw = np.fromfile(path, dtype=np.uint8)
    # Cut bytes give an empty texture, as the same bytes loaded from a file do.
    for cut in (0, 1, 10, 52, raw.size - 1):
        cut_path = tmp_path / f"cut-{cut}.kel"
        cut_path.write_bytes(raw[:cut].tobytes())
        for loaded in (vp.KELTexture(raw[:cut].copy()), vp.KELTexture(str(cut_path))):
            assert loaded.GetTextureData().size == 0
            assert loaded.GetTexturePixelFormat() == 59
    # An image of the right size whose first word names no container.
    junk = raw.copy()
    junk[:4] = 0
    assert vp.KELTexture(junk).GetTexturePixelFormat() == 59


def test_paths_with_nul_are_refused(tmp_path):
    t = rgba_texture()
    for path in (str(tmp_path / "a.kel") + "\0.png", (str(tmp_path / "a.kel") + "\0.png").encode()):
        with pytest.raises(ValueError):
            t.SaveToFile(path)
        with pytest.raises(ValueError):
            t.SaveToFile(path, vp.LegacyApi.OGL)
        with pytest.raises(ValueError):
            vp.KELTexture(path)
    assert not (tmp_path / "a.kel").exists()


def test_save_dispatch_and_legacy(tmp_path):
    t = rgba_texture(mips=1)
    t.GetTextureData()[:] = 3
    plain = tmp_path / "plain"
    assert t.SaveToFile(str(plain))
    assert (tmp_path / "plain.kel").exists()  # no extension: a version-3 container with .kel appended
    fields, _ = read_container(tmp_path / "plain.kel")
    assert fields[0] == 0x034C454B

    # A version-2 legacy container, written to the path as given.
    legacy = tmp_path / "legacy.kel"
    assert t.SaveToFile(str(legacy), vp.LegacyApi.OGL) is True
    assert struct.unpack_from("<I", legacy.read_bytes())[0] == 52
    old = vp.KELTexture(str(legacy))
    assert repr(old) == repr(t) and set(old.GetTextureData().tolist()) == {3}
    assert t.SaveToFile(filePath=str(tmp_path / "mgl.kel"), api=vp.LegacyApi.MGL) is False  # no MGL numbers
    with pytest.raises(TypeError):
        t.SaveToFile(str(legacy), 4)  # the api is a LegacyApi member, not a plain int



# Pillow mode, NumPy shape of the pixels, pixel format the library gives.
IMAGES = [
    ("RGBA", (5, 7, 4), RGBA8888),
    ("RGB", (5, 7, 3), 0x0008080800626772),
    ("LA", (5, 7, 2), 0x0000080800006772),
    ("L", (5, 7), 0x0000000800000072),
]


@pytest.mark.parametrize("mode, shape, pixel_format", IMAGES, ids=[m for m, *_ in IMAGES])
def test_images_load_as_written_by_pillow(tmp_path, mode, shape, pixel_format):
    Image = pytest.importorskip("PIL.Image")
    pixels = np.random.default_rng(7).integers(0, 256, size=shape, dtype=np.uint8)
    path = tmp_path / "image.png"
    Image.fromarray(pixels, mode).save(path)
    t = vp.KELTexture(str(path))
    assert (t.GetTextureWidth(0), t.GetTextureHeight(0), t.GetTexturePixelFormat()) == (7, 5, pixel_format)
    assert t.GetTextureChannelType() == vp.VariableType.UnsignedByte
    assert t.GetColourSpace() == vp.ColourSpace.sRGB
    assert np.array_equal(t.GetTextureData(), pixels.reshape(-1))
    # And through the version-3 container and back, data and all.
    assert t.SaveToFile(str(tmp_path / "image.kel"))
    back = vp.KELTexture(str(tmp_path / "image.kel"))
    assert repr(back) == repr(t) and np.array_equal(back.GetTextureData(), t.GetTextureData())
    assert back.GetColourSpace() == vp.ColourSpace.sRGB


# Ways a texture ends up empty: a file that cannot be loaded, bytes that hold
# no container, a header the library cannot hold (16 GiB) or one that
# describes no data (a width of 0 once made a texture 1 texel wide).
EMPTY_TEXTURES = {
    "missing file": lambda tmp: vp.KELTexture(str(tmp / "missing.png")),
    "not a container": lambda tmp: vp.KELTexture(np.full(200, 0x5A, np.uint8)),
    "huge header": lambda tmp: vp.KELTexture(vp.KELTextureHeader(RGBA8888, 65536, 65536)),
    "header of width 0": lambda tmp: vp.KELTexture(vp.KELTextureHeader(RGBA8888, 0, 4)),
    "header of width 0 with data": lambda tmp: vp.KELTexture(vp.KELTextureHeader(RGBA8888, 0, 4),
                                                             np.zeros(16, np.uint8)),
}


@pytest.mark.parametrize("make", EMPTY_TEXTURES.values(), ids=EMPTY_TEXTURES.keys())
def test_empty_texture_neutral_answers(tmp_path, make):
    e = make(tmp_path)
    assert str(e) == "vorlune::KELTexture"
    assert repr(e) == ("(vorlune::KELTexture -> w: 0, h: 0, d: 0, pixel format: 59, mip levels: 0, "
                       "array members: 0, faces: 0)")
    data = e.GetTextureData()
    assert data.size == 0 and data.dtype == np.uint8
    assert e.GetTextureDataSize() == 0
    assert e.SaveToFile(str(tmp_path / "out.kel")) is False
    assert e.SaveToFile(str(tmp_path / "out.kel"), vp.LegacyApi.OGL) is False
    assert e.AddPaddingMetaData(16) is None
    assert not list(tmp_path.iterdir())
    assert vp.KELTexture(e).GetTexturePixelFormat() == 59
    assert vp.KELTexture(e, np.zeros(4, np.uint8)).GetTexturePixelFormat() == 59
