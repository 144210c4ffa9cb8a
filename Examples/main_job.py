"""The main job: load an image or a texture, prepare it for the GPU and save it as a texture.

Usage: main_job.py [-h | --help] [input [output-texture]]

Without arguments the job makes its own small test image (a PPM, which the
library reads like PNG, JPEG and the other image formats) and writes
build/main_job.ktx.

Relative paths are taken from the folder the job runs in. A path whose
extension is kel, ktx, ktx2, dds, astc or basis (in any case) is loaded as a
texture, any other path as an image. A texture is first decoded to 8-bit RGBA
in its own colour space, whatever it holds: a block format such as BC1, ASTC
or UASTC, or a layout such as luminance + alpha. Padding bits (the x of
x8r8g8b8 or x1r5g5b5) give an opaque alpha. An ASTC texture whose blocks hold
HDR values (astc and KTX 1.1 files cannot say so, nor can KTX 2.0 files in
sRGB) is decoded as HDR in its own colour space, its values clamped to 0..1
as for an .hdr image. A file the library reads no texels from (a BC7 DDS
file, say), a texture it cannot decode, a missing file and a folder are
refused. Grey images are expanded to red = green = blue (grey with alpha to
RGBA), since the library loads an image with its own channels.

The texels are then compressed to BC1 when they are opaque and to BC3 when
the alpha channel is used (in any MIP level); every MIP level, cube face,
array member and 3D slice is kept and compressed. The output container is
chosen by the extension of the output path: .kel, .ktx, .ktx2, .dds or .h (a
C header), its missing folders made first. Any other
extension gets a .kel file with ".kel" appended to its name, except astc and
basis, whose containers hold no BC blocks: the job refuses those outputs, and
an output that names no file (empty, ending in "/", or an existing folder).
The texels keep the input's colour space (sRGB or Linear) in .kel, .ktx,
.ktx2 and .h files. A .dds file keeps it for an array of two or more members,
which it stores with the DX10 header (DXGI BC1/BC3 formats, sRGB or not);
other textures it stores under the DXT1 and DXT5 codes, which carry no colour
space, so they load back as Linear.

When memory runs short, the job says so and at which step, in one line, and
exits with status 1, as for any other failure.
"""
import copy
import errno
import os
import sys
import tempfile

# What the job is doing, for the message when memory runs short there.
step = "importing NumPy and the module"


def begin(what):
    """Notes the step the job starts."""
    global step
    step = what


def is_memory_shortage(error):
    """Whether `error` says that memory ran short: a MemoryError (the module
    raises one when the library runs short), a system call's ENOMEM, or an
    import that failed for want of memory (the dynamic loader could not map a
    library, or the module's set-up raised MemoryError)."""
    if isinstance(error, MemoryError) or (isinstance(error, OSError) and error.errno == errno.ENOMEM):
        return True
    return isinstance(error, ImportError) and (isinstance(error.__cause__, MemoryError) or
                                               "failed to map segment" in str(error))


def report_uncaught(kind, error, trace):
    """Ends the job on an exception nothing caught, with exit status 1: when
    memory ran short, with one line saying so and in which step; otherwise
    with the traceback, as Python does."""
    if is_memory_shortage(error):
        print(f"main_job: memory ran short while {step}", file=sys.stderr)
    else:
        sys.__excepthook__(kind, error, trace)


# Set before the imports, which may run short of memory too.
if __name__ == "__main__":
    sys.excepthook = report_uncaught

import numpy as np

import VorlunePy as vp

PROJECT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Containers that hold BC blocks, by the extension that selects them. The
# library saves every extension it has no writer for as .kel, ".kel" appended.
BLOCK_CONTAINERS = {".kel", ".ktx", ".ktx2", ".dds", ".h"}
# Extensions whose writers take only their own block formats (ASTC blocks,
# Basis Universal data), so they cannot hold BC1 or BC3.
FOREIGN_CONTAINERS = {".astc": "an ASTC file holds only ASTC blocks",
                      ".basis": "a .basis file holds only Basis Universal data"}
# Extensions the library loads with a texture reader; it reads every other path
# as an image.
TEXTURE_EXTENSIONS = {".kel", ".ktx", ".ktx2", ".dds", ".astc", ".basis"}
RGBA8 = vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.Alpha, 8)])
RGBA32F = vp.CreatePixelFormatID([(vp.Red, 32), (vp.Green, 32), (vp.Blue, 32), (vp.Alpha, 32)])
ASTC_FORMATS = {value for name, value in vp.PixelFormat.__members__.items() if name.startswith("ASTC")}


def extension(path):
    """The lower-cased extension the library goes by: the text from the last
    full stop of the whole path (a folder's name included), or ''."""
    stop = path.rfind(".")
    return "" if stop < 0 or stop == len(path) - 1 else path[stop:].lower()


def make_test_image(path, width=64, height=64):
    """Writes a binary PPM: a red/green gradient with a blue checkerboard."""
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([x * 255 // (width - 1), y * 255 // (height - 1), ((x // 8 + y // 8) % 2) * 255], axis=-1)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb.astype(np.uint8).tobytes())


def channels(pixel_format):
    """The (letter, width) pairs of an uncompressed pixel-format id, as in
    [('x', 8), ('r', 8), ('g', 8), ('b', 8)] for x8r8g8b8; [] for a block format."""
    if vp.PixelFormatIsCompressedType(pixel_format):
        return []
    layout = pixel_format.to_bytes(8, "little")  # four letters, then their widths
    return [(chr(letter), width) for letter, width in zip(layout[:4], layout[4:]) if letter]


def format_name(pixel_format):
    """A name for the job's messages: letters and widths (as in a8l8), or the
    enumeration's name of a block format (its number where it has none)."""
    if layout := channels(pixel_format):
        return "".join(f"{letter}{width}" for letter, width in layout)
    name = vp.PixelFormat(pixel_format).name
    return name if name != "???" else f"pixel format {pixel_format}"


def rgba8_texels(texture):
    """The texels of an 8-bit RGBA texture, one row of four bytes each."""
    return texture.GetTextureData()[:texture.GetTextureDataSize()].reshape(-1, 4)


def astc_error_colour_texels(texture):
    """Which texels of the 8-bit RGBA texture have the ASTC error colour:
    magenta, (254, 0, 254, 254) where the kit reads an HDR block as linear
    LDR and (255, 0, 255, 255) where it reads one as sRGB or cannot read a
    block at all. An LDR image may hold that colour too."""
    texels = rgba8_texels(texture)
    return (texels[:, [0, 2, 3]] >= 254).all(axis=1) & (texels[:, 1] == 0)


def decode_as_hdr(texture):
    """Decodes an ASTC texture that was loaded as LDR as HDR (the README's
    remedy), then to 8-bit RGBA with its values clamped to 0..1, both in its
    own colour space. Returns the decoded texture, or None when that fails or
    gives the HDR decode's error colour (NaN): then the blocks are damaged
    rather than HDR ones, and the LDR decode stands."""
    hdr = copy.copy(texture)
    colour_space = hdr.GetColourSpace()
    hdr.SetTextureChannelType(vp.VariableType.SignedFloat)
    if not hdr.Transcode(RGBA32F, vp.VariableType.SignedFloat, colour_space):
        return None
    if np.isnan(hdr.GetTextureData()[:hdr.GetTextureDataSize()].view(np.float32)).any():
        return None
    if not hdr.Transcode(RGBA8, vp.VariableType.UnsignedByteNorm, colour_space):
        return None
    return hdr


def decode_texture(texture):
    """Decodes a loaded texture to 8-bit RGBA in its own colour space. Returns
    the decoded texture (`texture` itself or a new one) and how it was decoded,
    for the job's message; (None, None) when the library cannot decode it."""
    pixel_format, colour_space = texture.GetTexturePixelFormat(), texture.GetColourSpace()
    # A texture loaded with a float type decodes as HDR already; a byte-typed
    # ASTC texture may hide HDR blocks, in either colour space: .astc and KTX
    # 1.1 files cannot mark them, nor can KTX 2.0 in sRGB, which has no sRGB
    # HDR format.
    may_hide_hdr = (pixel_format in ASTC_FORMATS
                    and texture.GetTextureChannelType() == vp.VariableType.UnsignedByteNorm)
    loaded = copy.copy(texture) if may_hide_hdr else None
    if not texture.Transcode(RGBA8, vp.VariableType.UnsignedByteNorm, colour_space):
        return None, None
    how = "decoded to 8-bit RGBA"
    if loaded is not None and (marked := astc_error_colour_texels(texture)).any() and (hdr := decode_as_hdr(loaded)):
        # The HDR decode gives an LDR block's texels as the LDR decode does,
        # those of the error colour included; it changes only texels of HDR
        # blocks (or of blocks it cannot read, which it refuses).
        if (rgba8_texels(hdr)[marked] != rgba8_texels(texture)[marked]).any():
            texture, how = hdr, "decoded as HDR to 8-bit RGBA, clamped to 0..1"
    letters = {letter for letter, _ in channels(pixel_format)}
    if "x" in letters and "a" not in letters:
        # The decode takes alpha from the padding bits, which hold none.
        if not texture.SetChannels(np.array([vp.Alpha], np.int32), np.array([255], np.uint32)):
            return None, None
        how += ", its padding bits read as opaque alpha"
    return texture, how


def expand_grey(texture):
    """Grey (and grey + alpha) images load with one (two) channels, 'r' (and
    'g'). Returns a texture that spreads the grey over red, green and blue and
    keeps the alpha in 'a'; other images are returned as they are."""
    channels = texture.GetTextureChannelCount()
    if channels > 2:
        return texture
    bits = texture.GetTextureBitsPerPixel() // channels
    letters = [vp.Red, vp.Green, vp.Blue] + ([vp.Alpha] if channels == 2 else [])
    header = vp.KELTextureHeader(vp.CreatePixelFormatID([(letter, bits) for letter in letters]),
                                 texture.GetTextureWidth(0), texture.GetTextureHeight(0),
                                 colourSpace=texture.GetColourSpace(), channelType=texture.GetTextureChannelType())
    expanded = vp.KELTexture(header)
    # The grey sits in the first channel, the alpha (if any) in the second.
    sources = [vp.Red, vp.Red, vp.Red] + ([vp.Green] if channels == 2 else [])
    if not expanded.CopyChannels(texture, np.array(letters, np.int32), np.array(sources, np.int32)):
        raise RuntimeError("cannot expand the grey image to RGB")
    return expanded


def uses_alpha(texture):
    """True when the texture has an alpha channel with a texel below its
    maximum: 255 for 8-bit, 65535 for 16-bit and 1.0 for float channels."""
    if texture.GetTextureChannelCount() != 4:
        return False
    bits = texture.GetTextureBitsPerPixel() // 4
    dtype = {8: np.uint8, 16: np.uint16, 32: np.float32}[bits]
    # Image textures and decoded textures keep alpha last (RGBA).
    texels = texture.GetTextureData()[:texture.GetTextureDataSize()].view(dtype).reshape(-1, 4)
    opaque = 1.0 if dtype is np.float32 else np.iinfo(dtype).max
    return bool((texels[:, 3] < opaque).any())


def output_problem(output):
    """Why `output` names no file to write, or None when it names one."""
    if output == "":
        return "the output path is empty"
    if os.path.basename(output) in ("", ".", ".."):
        return "the output path ends in a folder, not a file name"
    if os.path.isdir(output):
        return "it is a folder"
    return None


def input_problem(source):
    """Why `source` cannot be loaded, where the job can tell before the
    library tries: a missing file or a folder. None otherwise."""
    if not os.path.exists(source):
        return "no such file"
    if os.path.isdir(source):
        return "it is a folder"
    return None


def written_path(output):
    """The file SaveToFile writes for `output`."""
    if extension(output) in BLOCK_CONTAINERS:
        return output
    return output + ".kel"


def main(argv):
    begin("reading the arguments")
    if any(arg in ("-h", "--help") for arg in argv[1:]):
        print(__doc__)
        return 0
    if len(argv) > 3:
        print(f"main_job: too many arguments ({len(argv) - 1}); usage: main_job.py [-h | --help] "
              f"[input [output-texture]]", file=sys.stderr)
        return 1
    output = argv[2] if len(argv) > 2 else os.path.join(PROJECT_DIR, "build", "main_job.ktx")
    if problem := output_problem(output):
        print(f"main_job: cannot write {output!r}: {problem}", file=sys.stderr)
        return 1
    if extension(output) in FOREIGN_CONTAINERS:
        print(f"main_job: cannot write {output!r}: {FOREIGN_CONTAINERS[extension(output)]}, and the job writes "
              f"BC1/BC3 to .kel, .ktx, .ktx2, .dds or .h (any other extension gets \".kel\" appended)",
              file=sys.stderr)
        return 1
    begin("making a scratch folder")
    with tempfile.TemporaryDirectory() as scratch:
        if len(argv) > 1:
            source = name = argv[1]
            if problem := input_problem(source):
                print(f"main_job: cannot load {source!r}: {problem}", file=sys.stderr)
                return 1
        else:
            source, name = os.path.join(scratch, "test_image.ppm"), "the generated test image"
            begin("making the test image")
            make_test_image(source)
        begin(f"loading {source!r}")
        texture = vp.KELTexture(source)
    if texture.GetTextureDataSize() == 0 or texture.GetTextureData().size == 0:
        print(f"main_job: cannot load {source!r}: the library reads no texels from it", file=sys.stderr)
        return 1
    width, height = texture.GetTextureWidth(0), texture.GetTextureHeight(0)
    if extension(source) in TEXTURE_EXTENSIONS:
        # A texture: decode whatever it holds to 8-bit RGBA, keeping its colour
        # space, and go on as for an RGBA image.
        stored, colour_space = format_name(texture.GetTexturePixelFormat()), texture.GetColourSpace()
        begin(f"decoding {source!r} to 8-bit RGBA")
        texture, how = decode_texture(texture)
        if texture is None:
            print(f"main_job: cannot decode {source!r}: the library cannot turn its {stored} texels into "
                  f"8-bit RGBA (or memory ran short)", file=sys.stderr)
            return 1
        print(f"loaded {name}: {width} x {height}, {stored} ({colour_space.name}), {how}")
    else:
        print(f"loaded {name}: {width} x {height}, {texture.GetTextureChannelCount()} channels")
        begin("spreading the grey image over red, green and blue")
        texture = expand_grey(texture)

    # Prepare the texture for the GPU: BC1 (DXT1) for opaque images, BC3
    # (DXT5) when the alpha channel is used; every desktop GPU samples both
    # directly. The texels stay in the colour space they were loaded in.
    begin("compressing the image to BC1 or BC3")
    target, target_name = (vp.PixelFormat.BC3, "BC3") if uses_alpha(texture) else (vp.PixelFormat.BC1, "BC1")
    if not texture.Transcode(target, vp.VariableType.UnsignedByteNorm, texture.GetColourSpace()):
        # Transcode answers False, rather than raising MemoryError, when
        # memory runs short.
        print(f"main_job: cannot compress the image to {target_name}: the library refused, as it does when memory "
              f"runs short", file=sys.stderr)
        return 1
    print(f"compressed to {target_name}: {texture.GetTextureDataSize()} bytes")

    begin(f"saving {output!r}")
    try:
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    except OSError as error:  # a file in the way, a name too long, ...
        reason = "a file is in its place" if isinstance(error, FileExistsError) else error.strerror
        print(f"main_job: cannot make the folder {error.filename!r} for {output!r}: {reason}", file=sys.stderr)
        return 1
    if not texture.SaveToFile(output):
        print(f"main_job: cannot save {output!r}: the file cannot be written there (or memory ran short)",
              file=sys.stderr)
        return 1
    print(f"saved {os.path.abspath(written_path(output))}")
    return 0


if __name__ == "__main__":
    # Linux file names are bytes: one that is not UTF-8 reaches the job as a
    # str with surrogate escapes, and the messages print it back as those bytes.
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.exit(main(sys.argv))
