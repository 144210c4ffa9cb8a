"""KELTextureHeader: construction, description, every getter and setter, and
meta data."""
import copy
import struct

import numpy as np
import pytest

import VorlunePy as vp

RGBA8888 = 0x0808080861626772
KEL_FOURCC = 0x034C454B


def test_default_header():
    h = vp.KELTextureHeader()
    assert h.GetTexturePixelFormat() == RGBA8888
    assert (h.GetTextureWidth(0), h.GetTextureHeight(0), h.GetTextureDepth(0)) == (1, 1, 1)
    assert (h.GetTextureNumMipMapLevels(), h.GetTextureNumArrayMembers(), h.GetTextureNumFaces()) == (1, 1, 1)
    assert h.GetColourSpace() == vp.ColourSpace.sRGB
    assert h.GetTextureChannelType() == vp.VariableType.UnsignedByteNorm
    assert h.GetTextureIsPreMultiplied() is False
    assert h.GetTextureDataSize() == 4
    assert str(h) == "vorlune::KELTextureHeader"
    assert repr(h) == ("(vorlune::KELTextureHeader -> w: 1, h: 1, d: 1, pixel format: 578721384203708274, "
                       "mip levels: 1, array members: 1, faces: 1)")


def test_constructor_with_parameters_and_defaults():
    h = vp.KELTextureHeader(7, 16, 16)
    assert (h.GetTextureDepth(0), h.GetTextureNumMipMapLevels(), h.GetTextureNumArrayMembers(),
            h.GetTextureNumFaces()) == (1, 1, 1, 1)
    assert h.GetColourSpace() == vp.ColourSpace.sRGB
    assert h.GetTextureChannelType() == vp.VariableType.UnsignedByteNorm
    assert h.GetTextureDataSize() == 16 * 16 // 2

    h = vp.KELTextureHeader(pixelFormat=RGBA8888, width=8, height=4, depth=2, numMipMaps=3, numArrayMembers=2,
                            numFaces=6, colourSpace=vp.ColourSpace.Linear, channelType=vp.VariableType.UnsignedByte,
                            preMultiplied=True)
    assert (h.GetTextureWidth(0), h.GetTextureHeight(0), h.GetTextureDepth(0)) == (8, 4, 2)
    assert (h.GetTextureWidth(1), h.GetTextureHeight(1), h.GetTextureDepth(1)) == (4, 2, 1)
    assert h.GetTextureWidth(5) == 0
    assert (h.GetTextureNumMipMapLevels(), h.GetTextureNumArrayMembers(), h.GetTextureNumFaces()) == (3, 2, 6)
    assert h.GetColourSpace() == vp.ColourSpace.Linear
    assert h.GetTextureChannelType() == vp.VariableType.UnsignedByte
    assert h.GetTextureIsPreMultiplied() is True
    level_bytes = [8 * 4 * 2 * 4, 4 * 2 * 1 * 4, 2 * 1 * 1 * 4]
    assert h.GetTextureDataSize() == sum(level_bytes) * 2 * 6
    assert h.GetTextureDataSize(1) == level_bytes[1] * 2 * 6
    assert h.GetTextureDataSize(1, False, False) == level_bytes[1]
    assert h.GetTextureDataSize(mipLevel=0, allSurfaces=True, allFaces=False) == level_bytes[0] * 2
    assert h.GetTextureSize() == sum(level_bytes) * 2 * 6 // 4
    assert h.GetTextureSize(0, False, False) == 8 * 4 * 2


@pytest.mark.parametrize("shape, level, size", [
    ((65536, 65537, 1, 17), -1, 0),                 # 16 GiB + 1 MiB: no 32-bit size (it used to wrap to 1 MiB)
    ((65536, 65537, 1, 17), 0, 0),
    ((65536, 65537, 1, 17), 5, 2048 * 2048 * 16),   # a level that fits keeps its size
    ((16384, 16383), -1, 16384 * 16383 * 16),      # just below 4 GiB
])
def test_data_sizes_past_4_gib_are_never_wrapped(shape, level, size):
    h = vp.KELTextureHeader(0x2020202061626772, *shape)
    assert h.GetTextureDataSize(level) == size


def test_constructor_argument_kinds():
    # A float dimension, a plain int for an enumeration, a negative width.
    for args in ((RGBA8888, 4.0, 4), (RGBA8888, 4, 4, 1, 1, 1, 1, 0), (RGBA8888, -1, 4), (RGBA8888, 2**32, 4)):
        with pytest.raises(TypeError):
            vp.KELTextureHeader(*args)
    # An enumeration member passes as the integer it stands for.
    assert vp.KELTextureHeader(vp.PixelFormat.ASTC_4x4, 8, 8).GetTexturePixelFormat() == 27
    with pytest.raises(TypeError):
        vp.KELTextureHeader(None)


def test_copy_is_deep():
    h = vp.KELTextureHeader(RGBA8888, 4, 4)
    h.SetTextureBorder(1, 2, 3)
    copies = [vp.KELTextureHeader(h), copy.copy(h), copy.deepcopy(h)]
    h.SetTextureWidth(99)
    h.RemoveMetaData(vp.MetaData.BorderData)
    for c in copies:
        assert type(c) is vp.KELTextureHeader
        assert c.GetTextureWidth(0) == 4 and c.GetTextureBorder() == (1, 2, 3)
    assert repr(vp.KELTextureHeader(rhsTextureHeader=c)) == repr(c)


def test_header_copied_from_a_texture():
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 2, 3))
    h = vp.KELTextureHeader(t)
    assert type(h) is vp.KELTextureHeader
    assert (h.GetTextureWidth(0), h.GetTextureHeight(0)) == (2, 3)
    h.SetTextureWidth(7)
    assert t.GetTextureWidth(0) == 2


# (setter, argument, getter, expected result) round trips over every field.
ROUND_TRIPS = [
    ("SetTextureWidth", (17,), "GetTextureWidth", (0,), 17),
    ("SetTextureHeight", (9,), "GetTextureHeight", (0,), 9),
    ("SetTextureDepth", (5,), "GetTextureDepth", (0,), 5),
    ("SetTextureNumArrayMembers", (3,), "GetTextureNumArrayMembers", (), 3),
    ("SetTextureNumMIPLevels", (2,), "GetTextureNumMipMapLevels", (), 2),
    ("SetTextureNumFaces", (6,), "GetTextureNumFaces", (), 6),
    ("SetTexturePixelFormat", (vp.PixelFormat.ETC2_RGBA,), "GetTexturePixelFormat", (), 23),
    ("SetTexturePixelFormat", (2**64 - 1,), "GetTexturePixelFormat", (), 2**64 - 1),
    ("SetTextureChannelType", (vp.VariableType.SignedFloat,), "GetTextureChannelType", (), vp.SignedFloat),
    ("SetTextureColourSpace", (vp.ColourSpace.Linear,), "GetColourSpace", (), vp.ColourSpace.Linear),
    ("SetTextureIsPreMultiplied", (True,), "GetTextureIsPreMultiplied", (), True),
    ("SetTextureIsFileCompressed", (True,), "GetTextureIsFileCompressed", (), True),
    ("SetTextureBorder", (1, 2, 3), "GetTextureBorder", (), (1, 2, 3)),
    ("SetTextureOrientation", ([vp.Left, vp.Up, vp.Out],), "GetTextureOrientation", (), (vp.Left, vp.Up, vp.Out)),
    ("SetTextureOrientation", ((vp.Right, vp.Down, vp.In),), "GetTextureOrientation", (), (vp.Right,) * 3),
    ("SetTextureBumpMap", (2.0, "xyz"), "GetTextureBumpMapOrder", (), ["x", "y", "z", "\0", "\0"]),
    ("SetTextureBumpMap", (0.5, b"xyzh"), "GetTextureBumpMapScale", (), 0.5),
    ("SetTextureBumpMap", (3, "xyz"), "GetTextureIsBumpMap", (), True),
    ("SetTextureDXGIFormat", (28,), "GetTextureDXGIFormat", (), 28),  # R8G8B8A8_UNORM
    ("SetTextureVulkanFormat", (37,), "GetTextureVulkanFormat", (), 37),  # VK_FORMAT_R8G8B8A8_UNORM
    ("SetTextureOGLFormat", ((0x8058, 0x1908, 0x1401),), "GetTextureOpenGLFormat", (), (0x8058, 0x1908, 0x1401)),
]


@pytest.mark.parametrize("setter, args, getter, getter_args, expected", ROUND_TRIPS,
                         ids=[f"{s}{a}" for s, a, *_ in ROUND_TRIPS])
def test_setter_getter_round_trip(setter, args, getter, getter_args, expected):
    h = vp.KELTextureHeader(RGBA8888, 4, 4)
    h.SetTextureColourSpace(vp.ColourSpace.Linear)
    assert getattr(h, setter)(*args) in (None, True)
    assert getattr(h, getter)(*getter_args) == expected
    # The same calls on a texture change the texture's own header.
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 4, 4))
    t.SetTextureColourSpace(vp.ColourSpace.Linear)
    getattr(t, setter)(*args)
    assert getattr(t, getter)(*getter_args) == expected


def test_flags_are_independent():
    h = vp.KELTextureHeader()
    h.SetTextureIsFileCompressed(True)
    h.SetTextureIsPreMultiplied(False)
    assert h.GetTextureIsFileCompressed() is True
    h.SetTextureIsPreMultiplied(True)
    h.SetTextureIsFileCompressed(False)
    assert (h.GetTextureIsFileCompressed(), h.GetTextureIsPreMultiplied()) == (False, True)


def test_graphics_api_formats():
    h = vp.KELTextureHeader()
    assert h.GetTextureVulkanFormat() == 43  # VK_FORMAT_R8G8B8A8_SRGB
    assert h.GetTextureDXGIFormat() == 29     # DXGI_FORMAT_R8G8B8A8_UNORM_SRGB
    gl = h.GetTextureOpenGLFormat()
    assert isinstance(gl, tuple) and len(gl) == 3
    h2 = vp.KELTextureHeader()
    assert h.SetTextureOGLESFormat(gl) == h2.SetTextureOGLFormat(gl)
    assert repr(h) == repr(h2) and h.GetColourSpace() == h2.GetColourSpace()
    # Unknown formats give False / 0 / zeros.
    odd = vp.KELTextureHeader(0x0000000300000078, 4, 4)
    assert odd.GetTextureVulkanFormat() == 0 and odd.GetTextureD3DFormat() == 0
    assert odd.GetTextureOpenGLFormat() == (0, 0, 0)
    assert h.SetTextureVulkanFormat(0x7FFFFFFF) is False
    for bad in ([1, 2], [1, 2, 3, 4], 5):
        with pytest.raises(TypeError):
            h.SetTextureOGLFormat(bad)
    with pytest.raises(TypeError):
        h.SetTextureOrientation([vp.Left, vp.Up])
    with pytest.raises(TypeError):
        h.SetTextureOrientation([1, 2, 4])


def test_format_properties():
    assert vp.KELTextureHeader(vp.DXT1, 8, 8).GetTextureFormatMinDims() == (4, 4, 1)
    assert vp.KELTextureHeader(vp.DXT1, 8, 8).GetTextureChannelCount() == 0
    assert vp.KELTextureHeader().GetTextureChannelCount() == 4
    assert vp.KELTextureHeader().GetTextureBitsPerPixel() == 32
    assert vp.KELTextureHeader(vp.ASTC_4x4, 8, 8).GetTextureSize() == 0xFFFFFFFF
    packed = vp.KELTextureHeader(0x0005060500626772, 4, 4)
    assert packed.TextureHasPackedChannelData() is True
    assert vp.KELTextureHeader().TextureHasPackedChannelData() is False


def test_meta_data_blocks():
    h = vp.KELTextureHeader(RGBA8888, 4, 4)
    assert h.GetMetaDataBlock(vp.MetaData.BorderData).size == 0
    h.SetTextureBorder(1, 2, 3)
    block = h.GetMetaDataBlock(vp.MetaData.BorderData)
    assert block.dtype == np.uint8 and bytes(block) == struct.pack("<3I", 1, 2, 3)
    assert h.GetTextureMetaDataSize() == 12 + 12

    data = np.arange(10, dtype=np.uint8)
    h.AddMetaData(data, 9, 42)
    assert h.TextureHasMetaData(9, 42) is True
    assert h.TextureHasMetaData(9) is False  # same key, the library's own code
    copy = h.GetMetaDataBlock(9, devFOURCC=42)
    assert np.array_equal(copy, data)
    copy[0] = 200  # the array is independent of the header
    assert h.GetMetaDataBlock(9, 42)[0] == 0
    assert h.GetTextureMetaDataSize() == 24 + 10 + 12
    h.AddMetaData([5, 6, 7], key=9, devFOURCC=42)  # replaces the block
    assert list(h.GetMetaDataBlock(9, 42)) == [5, 6, 7]
    h.AddMetaData(np.zeros((2, 3), dtype=np.uint8), 1, 42)
    assert h.GetMetaDataBlock(1, 42).size == 6
    h.RemoveMetaData(9, 42)
    assert h.TextureHasMetaData(9, 42) is False
    h.RemoveMetaData(9, 42)  # removing an absent block does nothing

    h.AddMetaData(np.zeros(0, dtype=np.uint8), 3, 42)
    assert h.TextureHasMetaData(3, 42) is False


def test_cube_map_order():
    h = vp.KELTextureHeader(RGBA8888, 4, 4, numFaces=6)
    assert h.GetTextureCubeMapOrder() == ["\0"] * 7
    h.SetTextureCubeMapOrder("ZzXxYy")
    assert h.GetTextureCubeMapOrder() == list("ZzXxYy") + ["\0"]
    h.SetTextureNumFaces(1)
    assert h.GetTextureCubeMapOrder() == ["\0"] * 7
    assert h.GetTextureBumpMapOrder() == ["\0"] * 5


def test_texture_atlas():
    h = vp.KELTextureHeader(RGBA8888, 64, 64)
    assert h.GetTextureAtlasData().size == 0 and h.GetTextureAtlasData().dtype == np.float32
    coords = np.arange(10, dtype=np.float32).reshape(5, 2)
    h.SetTextureAtlas(coords)
    assert h.GetNumTextureAtlasMembers() == 20
    atlas = h.GetTextureAtlasData()
    assert atlas.dtype == np.float32 and list(atlas) == list(range(10))
    assert bytes(h.GetMetaDataBlock(vp.MetaData.TextureAtlasCoords)) == coords.tobytes()
    # The array survives every change that replaces or removes the block.
    h.SetTextureAtlas([1.5, 2.5])
    assert list(atlas) == list(range(10))
    assert list(h.GetTextureAtlasData()) == [1.5, 2.5]
    h.RemoveMetaData(vp.MetaData.TextureAtlasCoords)
    h.AddMetaData(np.zeros(4096, dtype=np.uint8), 0)
    del h
    assert float(atlas.sum()) == 45.0


def test_empty_object_neutral_answers():
    # A failed load leaves an object without a handle; its header methods
    # answer neutral values and its setters change nothing.
    e = vp.KELTexture("/nonexistent/file.kel")
    assert repr(e) == ("(vorlune::KELTexture -> w: 0, h: 0, d: 0, pixel format: 59, mip levels: 0, "
                       "array members: 0, faces: 0)")
    neutral = {
        "GetTextureBitsPerPixel": 0, "GetTextureChannelCount": 0, "GetTextureChannelType": vp.Invalid,
        "GetTextureOrientation": (vp.Right, vp.Down, vp.In), "GetTextureOpenGLFormat": (0, 0, 0),
        "GetTextureOpenGLESFormat": (0, 0, 0), "GetTextureVulkanFormat": 0, "GetTextureD3DFormat": 0,
        "GetTextureDXGIFormat": 0, "GetTextureFormatMinDims": (1, 1, 1), "GetTextureMetaDataSize": 0,
        "GetTextureIsPreMultiplied": False, "GetTextureIsFileCompressed": False, "GetTextureIsBumpMap": False,
        "GetTextureBumpMapScale": 0.0, "GetNumTextureAtlasMembers": 0, "GetTextureNumMipMapLevels": 0,
        "GetTextureNumFaces": 0, "GetTextureNumArrayMembers": 0, "GetTextureCubeMapOrder": ["\0"] * 7,
        "GetTextureBumpMapOrder": ["\0"] * 5, "GetTexturePixelFormat": 59, "TextureHasPackedChannelData": False,
        "GetTextureBorder": (0, 0, 0), "GetTextureSize": 0, "GetTextureDataSize": 0,
    }
    for name, expected in neutral.items():
        result = getattr(e, name)()
        assert result == expected and type(result) is type(expected), name
    assert int(e.GetColourSpace()) == 2 and e.GetColourSpace().name == "???"
    for name in ("GetTextureWidth", "GetTextureHeight", "GetTextureDepth"):
        assert getattr(e, name)(0) == 0
    assert e.GetTextureAtlasData().size == 0 and e.GetTextureAtlasData().dtype == np.float32
    assert e.GetMetaDataBlock(0).size == 0 and e.TextureHasMetaData(0) is False
    for name, args in [("SetTextureD3DFormat", (21,)), ("SetTextureDXGIFormat", (28,)),
                       ("SetTextureOGLFormat", ((0x8058, 0x1908, 0x1401),)),
                       ("SetTextureOGLESFormat", ((0x8058, 0x1908, 0x1401),)), ("SetTextureVulkanFormat", (37,))]:
        assert getattr(e, name)(*args) is False
    for name, args in [("SetTextureChannelType", (vp.SignedFloat,)), ("SetTextureColourSpace", (vp.sRGB,)),
                       ("SetTexturePixelFormat", (7,)), ("SetTextureWidth", (4,)), ("SetTextureHeight", (4,)),
                       ("SetTextureDepth", (4,)), ("SetTextureNumArrayMembers", (2,)),
                       ("SetTextureNumMIPLevels", (2,)), ("SetTextureNumFaces", (6,)),
                       ("SetTextureOrientation", ((vp.Left, vp.Up, vp.Out),)),
                       ("SetTextureIsFileCompressed", (True,)), ("SetTextureIsPreMultiplied", (True,)),
                       ("SetTextureBumpMap", (1.0, "xyz")), ("SetTextureAtlas", ([1.0],)),
                       ("SetTextureCubeMapOrder", ("ZzXxYy",)), ("SetTextureBorder", (1, 1, 1)),
                       ("AddMetaData", ([1, 2], 3)), ("RemoveMetaData", (3,))]:
        assert getattr(e, name)(*args) is None
    assert repr(e).endswith("pixel format: 59, mip levels: 0, array members: 0, faces: 0)")
    # Copies of an empty object are empty.
    assert vp.KELTextureHeader(e).GetTexturePixelFormat() == 59
    assert vp.KELTexture(e).GetTexturePixelFormat() == 59


def test_argument_conversions():
    h = vp.KELTextureHeader(RGBA8888, 4, 4)
    # Unsigned 32-bit: enumeration members pass as their value; -1, 2^32 and
    # floats are refused before anything changes.
    h.SetTextureWidth(vp.MetaData.MaxRange)
    assert h.GetTextureWidth(0) == 8
    for bad in (-1, 2**32, 3.0, "3", None):
        with pytest.raises(TypeError):
            h.SetTextureWidth(bad)
    assert h.GetTextureWidth(0) == 8
    h.SetTextureWidth(2**32 - 1)
    assert h.GetTextureWidth(0) == 2**32 - 1
    # Floats take ints and are rounded to single precision.
    h.SetTextureBumpMap(2, "xyz")
    assert h.GetTextureBumpMapScale() == 2.0 and type(h.GetTextureBumpMapScale()) is float
    h.SetTextureBumpMap(0.1, "xyz")
    assert h.GetTextureBumpMapScale() == float(np.float32(0.1))
    # Bools take NumPy booleans, and with conversion None and numbers.
    for value, expected in ((np.bool_(True), True), (None, False), (0, False), (2, True)):
        h.SetTextureIsPreMultiplied(value)
        assert h.GetTextureIsPreMultiplied() is expected
    # Text: bytes byte for byte, str as UTF-8; each byte reads back as the
    # character of the same code.
    h.SetTextureNumFaces(6)
    h.SetTextureCubeMapOrder(b"Zz\xffx")
    assert bytes(h.GetMetaDataBlock(vp.MetaData.CubeMapOrder)) == b"Zz\xffx"
    assert h.GetTextureCubeMapOrder() == ["Z", "z", "\xff", "x", "\0", "\0", "\0"]
    h.SetTextureCubeMapOrder("Z\u00e9")
    assert bytes(h.GetMetaDataBlock(vp.MetaData.CubeMapOrder)) == "Z\u00e9".encode()
    assert h.GetTextureCubeMapOrder()[:3] == ["Z", "\xc3", "\xa9"]
    h.SetTextureCubeMapOrder("XxYyZzWw")  # at most six characters are kept
    assert h.GetTextureCubeMapOrder() == list("XxYyZz") + ["\0"]
    # Arrays: the element count is the product of the shape, in row order;
    # other element types are cast by NumPy.
    grid = np.arange(32, dtype=np.uint8).reshape(4, 8)
    h.AddMetaData(grid, 1, 42)
    assert bytes(h.GetMetaDataBlock(1, 42)) == grid.tobytes()
    h.AddMetaData(np.array([1.9, 300.0]), 1, 42)
    assert list(h.GetMetaDataBlock(1, 42)) == list(np.array([1.9, 300.0]).astype(np.uint8))
    h.SetTextureAtlas(np.arange(8, dtype=np.float64).reshape(2, 4))
    assert list(h.GetTextureAtlasData()) == list(range(8))
    with pytest.raises(TypeError):
        h.AddMetaData("text", 1, 42)
