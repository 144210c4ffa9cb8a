"""The module as scripts see it: import, enums and module-level functions."""
import os
import shutil
import subprocess
import textwrap
import sys

import pytest

import VorlunePy as vp

RGBA8888 = 0x0808080861626772

PIXEL_FORMATS = [
    ("KELTCI_2bpp_RGB", 0), ("KELTCI_2bpp_RGBA", 1), ("KELTCI_4bpp_RGB", 2), ("KELTCI_4bpp_RGBA", 3),
    ("KELTCII_2bpp", 4), ("KELTCII_4bpp", 5), ("ETC1", 6), ("DXT1", 7), ("DXT2", 8), ("DXT3", 9),
    ("DXT4", 10), ("DXT5", 11), ("BC1", 7), ("BC2", 9), ("BC3", 11), ("UYVY", 16), ("YUY2", 17),
    ("BW1bpp", 18), ("SharedExponentR9G9B9E5", 19), ("RGBG8888", 20), ("GRGB8888", 21),
    ("ETC2_RGB", 22), ("ETC2_RGBA", 23), ("ETC2_RGB_A1", 24), ("EAC_R11", 25), ("EAC_RG11", 26),
    ("ASTC_4x4", 27), ("ASTC_5x4", 28), ("ASTC_5x5", 29), ("ASTC_6x5", 30), ("ASTC_6x6", 31),
    ("ASTC_8x5", 32), ("ASTC_8x6", 33), ("ASTC_8x8", 34), ("ASTC_10x5", 35), ("ASTC_10x6", 36),
    ("ASTC_10x8", 37), ("ASTC_10x10", 38), ("ASTC_12x10", 39), ("ASTC_12x12", 40),
    ("ASTC_3x3x3", 41), ("ASTC_4x3x3", 42), ("ASTC_4x4x3", 43), ("ASTC_4x4x4", 44),
    ("ASTC_5x4x4", 45), ("ASTC_5x5x4", 46), ("ASTC_5x5x5", 47), ("ASTC_6x5x5", 48),
    ("ASTC_6x6x5", 49), ("ASTC_6x6x6", 50), ("BASISU_ETC1S", 51), ("BASISU_UASTC", 52),
    ("RGBM", 53), ("RGBD", 54), ("KELTCI_HDR_6bpp", 55), ("KELTCI_HDR_8bpp", 56),
    ("KELTCII_HDR_6bpp", 57), ("KELTCII_HDR_8bpp", 58),
]

VARIABLE_TYPES = [
    ("UnsignedByteNorm", 0), ("SignedByteNorm", 1), ("UnsignedByte", 2), ("SignedByte", 3),
    ("UnsignedShortNorm", 4), ("SignedShortNorm", 5), ("UnsignedShort", 6), ("SignedShort", 7),
    ("UnsignedIntegerNorm", 8), ("SignedIntegerNorm", 9), ("UnsignedInteger", 10), ("SignedInteger", 11),
    ("SignedFloat", 12), ("UnsignedFloat", 13), ("Invalid", 255),
]

QUALITIES = [
    ("KELTCFastest", 0), ("KELTCFast", 1), ("KELTCLow", 2), ("KELTCNormal", 3), ("KELTCHigh", 4),
    ("KELTCVeryHigh", 5), ("KELTCThorough", 6), ("KELTCBest", 7), ("ETCFast", 0), ("ETCNormal", 1),
    ("ETCSlow", 2), ("ASTCVeryFast", 0), ("ASTCFast", 1), ("ASTCMedium", 2), ("ASTCThorough", 3),
    ("ASTCExhaustive", 4), ("BASISULowest", 0), ("BASISULow", 1), ("BASISUNormal", 2), ("BASISUHigh", 3),
    ("BASISUBest", 4),
]

# Every enumeration in the order the module registers them, with its members
# in registration order.
ENUMS = [
    ("MetaData", [("TextureAtlasCoords", 0), ("BumpData", 1), ("CubeMapOrder", 2), ("TextureOrientation", 3),
                  ("BorderData", 4), ("Padding", 5), ("PerChannelType", 6),
                  ("SupercompressionGlobalData", 7), ("MaxRange", 8)]),
    ("Axis", [("X", 0), ("Y", 1), ("Z", 2)]),
    ("Orientation", [("Left", 1), ("Right", 0), ("Up", 2), ("Down", 0), ("Out", 4), ("In", 0)]),
    ("ColourSpace", [("Linear", 0), ("sRGB", 1)]),
    ("ChannelName", [("NoChannel", 0), ("Red", 1), ("Green", 2), ("Blue", 3), ("Alpha", 4), ("Luminance", 5),
                     ("Intensity", 6), ("Depth", 7), ("Stencil", 8), ("Unspecified", 9)]),
    ("PixelFormat", PIXEL_FORMATS),
    ("VariableType", VARIABLE_TYPES),
    ("CompressorQuality", QUALITIES),
    ("ResizeMode", [("Nearest", 0), ("Linear", 1), ("Cubic", 2)]),
    ("LegacyApi", [("OGLES", 1), ("OGLES2", 2), ("D3DM", 3), ("OGL", 4), ("DX9", 5), ("DX10", 6), ("OVG", 7),
                   ("MGL", 8)]),
]


def test_module_docstring_and_public_names_in_registration_order():
    assert vp.__doc__ == "Vorlune Python plugin"
    public = [name for name in vars(vp) if not name.startswith("_")]
    enum_names = [name for name, _ in ENUMS]
    # Each enumeration's class comes before the members it exports.
    positions = [public.index(name) for name in enum_names]
    assert positions == sorted(positions)
    functions = ["GetFormatBitsPerPixel", "GetFormatMinimumDimensions", "CreatePixelFormatID",
                 "TextureDataOffset", "PixelFormatHasPackedData", "PixelFormatIsCompressedType"]
    tail = [name for name in public if name in functions + ["KELTextureHeader", "KELTexture"]]
    assert tail == functions + ["KELTextureHeader", "KELTexture"]
    assert public.index("LegacyApi") < public.index("GetFormatBitsPerPixel")


def test_import_matches_this_interpreter():
    # The module imports into the Python version it was built for.
    assert ".cpython-%d%d-" % sys.version_info[:2] in vp.__file__


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_init_function_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", vp.__file__], capture_output=True, text=True,
                             check=True)
    assert [line.split()[-1] for line in listing.stdout.splitlines()] == ["PyInit_VorlunePy"]


@pytest.mark.parametrize("enum_name, members", ENUMS, ids=[name for name, _ in ENUMS])
def test_enum_members_values_and_order(enum_name, members):
    enum = getattr(vp, enum_name)
    assert [(name, int(value)) for name, value in enum.__members__.items()] == members
    for name, value in members:
        member = getattr(enum, name)
        assert int(member) == value
        # A repeated value is named by the first name registered for it.
        first = next(n for n, v in members if v == value)
        assert member.name == first
        assert enum(value).name == first
        # Every member is also a module attribute, except that ResizeMode,
        # registered after ColourSpace, owns the name Linear.
        if name != "Linear":
            assert getattr(vp, name) == member


def test_linear_is_exported_twice_and_resize_mode_wins():
    assert vp.Linear == vp.ResizeMode.Linear and int(vp.Linear) == 1
    assert int(vp.ColourSpace.Linear) == 0
    assert vp.BC1 == vp.PixelFormat(7) and vp.PixelFormat(7).name == "DXT1"
    assert repr(vp.CompressorQuality(3)) == "<CompressorQuality.KELTCNormal: 3>"
    assert vp.Orientation(0).name == "Right"


def test_values_without_a_name_still_make_enum_objects():
    for value in (12, 13, 14, 15, 59):
        assert vp.PixelFormat(value).name == "???"
    assert int(vp.ColourSpace(2)) == 2


def test_only_orientation_is_arithmetic():
    assert vp.Orientation.Left | vp.Orientation.Up == 3
    assert vp.Orientation.Out & vp.Orientation.Out == 4
    assert vp.Orientation.Left ^ vp.Orientation.Up == 3
    assert vp.Orientation.Right < vp.Orientation.Left
    with pytest.raises(TypeError):
        vp.Axis.X | vp.Axis.Y
    with pytest.raises(TypeError):
        vp.ColourSpace.Linear < vp.ColourSpace.sRGB


def test_member_docstrings():
    docs = {vp.ResizeMode: ["Nearest filtering", "Linear filtering", "Cubic filtering, uses Catmull-Rom splines"],
            vp.LegacyApi: ["OpenGL ES 1.x", "OpenGL ES 2.0", "Direct 3D M", "Open GL", "DirextX 9", "DirectX 10",
                           "Open VG", "Open Maya Render API"]}
    for enum, expected in docs.items():
        entries = enum.__entries
        assert [entries[name][1] for name in enum.__members__] == expected
        for line in expected:
            assert line in enum.__doc__
    assert all(doc is None for _, doc in vp.Axis.__entries.values())


def test_enum_parameters_refuse_plain_ints():
    with pytest.raises(TypeError):
        vp.PixelFormatHasPackedData(RGBA8888, 6)


CREATE_ID = [
    ((vp.ChannelName.Red, 8), 0x0000000800000072),
    ([(vp.ChannelName.Red, 5), (vp.ChannelName.Green, 6), (vp.ChannelName.Blue, 5)], 0x0005060500626772),
    ([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.Alpha, 8)], RGBA8888),
    (((vp.Luminance, 16), (vp.Alpha, 16)), 0x000010100000616C),
    ([(vp.NoChannel, 8), (vp.Red, 8)], 0x0000080800007200),
    ((vp.Depth, 0), 0x0000000000000064),
    ([(vp.Intensity, 255), (vp.Stencil, 1), (vp.Unspecified, 32), (vp.Depth, 24)], 0x182001FF64787369),
]


@pytest.mark.parametrize("channel, expected", CREATE_ID)
def test_create_pixel_format_id(channel, expected):
    assert vp.CreatePixelFormatID(channel) == expected
    assert vp.CreatePixelFormatID(channel=channel) == expected


@pytest.mark.parametrize("channel", [
    (vp.ChannelName.Red, 256),
    (vp.ChannelName.Red, -1),
    (vp.ChannelName.Red, 8.0),
    [(vp.ChannelName.Red, 8)],
    [(vp.Red, 8)] * 5,
    (1, 8),
    [(vp.Red, 8), (vp.Axis.X, 8)],
])
def test_create_pixel_format_id_type_errors(channel):
    with pytest.raises(TypeError):
        vp.CreatePixelFormatID(channel)


# (format, bits per pixel, minimum dimensions, packed with UnsignedShort, compressed)
FORMAT_TABLE = [
    (RGBA8888, 32, (1, 1, 1), True, False),
    (0x0005060500626772, 16, (1, 1, 1), True, False),
    (0x2020202061626772, 128, (1, 1, 1), True, False),
    (0x1010101061626772, 64, (1, 1, 1), False, False),
    # The packed test reads a compressed number's low byte as a letter.
    (vp.DXT1, 4, (4, 4, 1), True, True),
    (vp.DXT5, 8, (4, 4, 1), True, True),
    (vp.ETC1, 4, (4, 4, 1), True, True),
    (vp.ASTC_8x8, 0, (8, 8, 1), True, True),
    (vp.ASTC_4x4x4, 0, (4, 4, 4), True, True),
    (vp.KELTCI_2bpp_RGB, 2, (16, 8, 1), False, True),
    (vp.KELTCI_4bpp_RGBA, 4, (8, 8, 1), True, True),
    (59, 0, (1, 1, 1), True, True),
]


@pytest.mark.parametrize("fmt, bpp, dims, packed_short, compressed", FORMAT_TABLE)
def test_pixel_format_queries(fmt, bpp, dims, packed_short, compressed):
    assert vp.GetFormatBitsPerPixel(fmt) == bpp
    assert vp.GetFormatMinimumDimensions(u64PixelFormat=fmt) == dims
    assert vp.PixelFormatHasPackedData(fmt, vp.VariableType.UnsignedShort) is packed_short
    assert vp.PixelFormatIsCompressedType(fmt) is compressed


def test_pixel_format_query_examples():
    assert vp.GetFormatMinimumDimensions(34) == (8, 8, 1)
    assert vp.PixelFormatHasPackedData(RGBA8888, vp.VariableType.UnsignedByteNorm) is False
    assert vp.PixelFormatIsCompressedType(7) is True
    assert vp.PixelFormatIsCompressedType(2**64 - 1) is False
    for bad in (-1, 2**64, 1.0):
        with pytest.raises(TypeError):
            vp.GetFormatBitsPerPixel(bad)


@pytest.mark.parametrize("args, expected", [
    ((1, 2, 10), 21),
    ((1, 2, 3, 10, 20), 621),
    ((0, 0, 0), 0),
    ((4294967295, 1, 1), 0),  # unsigned 32-bit arithmetic wraps
    ((0, 65536, 65536), 0),
    ((1, 1, 1, 65536, 65536), (1 + 65536 * (1 + 65536)) % 2**32),
    ((vp.Y, 2, 10), 21),      # an enumeration member passes as its value
])
def test_texture_data_offset(args, expected):
    assert vp.TextureDataOffset(*args) == expected


@pytest.mark.parametrize("args", [(-1, 0, 1), (2**32, 0, 1), (1.0, 2, 3), (1, 2), (1, 2, 3, 4)])
def test_texture_data_offset_refuses(args):
    with pytest.raises(TypeError):
        vp.TextureDataOffset(*args)


def test_import_without_numpy_fails_naming_numpy(tmp_path):
    # An interpreter where NumPy cannot be imported: a meta-path finder
    # refuses it before any other finder looks. It runs under another path (a
    # link to the interpreter the tests run with, which the module was built
    # for), so the message must name both: the one that failed and the one to
    # use instead.
    other = tmp_path / "other-python3"
    other.symlink_to(sys.executable)
    code = textwrap.dedent("""
        import sys

        class NoNumPy:
            def find_spec(self, name, path=None, target=None):
                if name == "numpy" or name.startswith("numpy."):
                    raise ModuleNotFoundError("No module named 'numpy'", name=name)
                return None

        sys.meta_path.insert(0, NoNumPy())
        try:
            import VorlunePy
        except ImportError as error:
            print("ImportError:", error)
        else:
            print("imported")
    """)
    result = subprocess.run([str(other), "-c", code], capture_output=True, text=True, env=dict(os.environ),
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ImportError: VorlunePy needs NumPy"), result.stdout
    assert f"this Python interpreter ({other})" in result.stdout
    assert result.stdout.rstrip().endswith(f"the interpreter the module was built for, {sys.executable}"), result.stdout
