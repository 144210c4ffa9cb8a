"""The main job: load an image or a texture, prepare it for the GPU and save it as a texture.

Usage: main_job.py [-h | --help] [input [output-texture]]

Without arguments the job makes its own small test image (a PPM, which the
library reads like PNG, JPEG and the other image formats) and writes
build/main_job.ktx.

A path whose extension is kel, ktx, ktx2, dds, astc or basis (in any case) is
loaded as a texture, any other path as an image. A texture is first decoded
to 8-bit RGBA in its own colour space, whatever it holds: a block format such
as BC1, ASTC or UASTC, or a layout such as luminance + alpha. A texture the
library cannot decode, or a file it reads no texels from, is refused. Grey
images are expanded to red = green = blue (grey with alpha to RGBA), since
the library loads an image with its own channels.

The texels are then compressed to BC1 when they are opaque and to BC3 when
the alpha channel is used. The output container is chosen by the extension of
the output path: .kel, .ktx, .ktx2, .dds or .h (a C header). Any other
extension gets a .kel file with ".kel" appended to its name, except astc and
basis, whose containers hold no BC blocks: the job refuses those outputs.
The texels keep the input's colour space (sRGB or Linear) in .kel, .ktx,
.ktx2 and .h files; a .dds file stores BC1 and BC3 under the DXT1 and DXT5
codes, which carry no colour space, so it loads back as Linear.
"""
import os
import sys
import tempfile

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
RGBA8 = 0x0808080861626772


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


def format_name(pixel_format):
    """A short name for a pixel-format id: the enumeration's name for block
    and special formats, letters and widths (as in a8l8) otherwise."""
    if pixel_format >> 32 == 0:
        try:
            name = vp.PixelFormat(pixel_format).name
        except ValueError:
            name = "???"
        return f"pixel format {pixel_format}" if name == "???" else name
    letters = pixel_format.to_bytes(8, "little")
    return "".join(f"{chr(letters[i]) if letters[i] else '-'}{letters[i + 4]}"
                   for i in range(4) if letters[i] or letters[i + 4])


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


def written_path(output):
    """The file SaveToFile writes for `output`."""
    if extension(output) in BLOCK_CONTAINERS:
        return output
    return output + ".kel"


def main(argv):
    if any(arg in ("-h", "--help") for arg in argv[1:]):
        print(__doc__)
        return 0
    if len(argv) > 3:
        print(f"main_job: too many arguments ({len(argv) - 1}); usage: main_job.py [-h | --help] "
              f"[input [output-texture]]", file=sys.stderr)
        return 1
    output = argv[2] if len(argv) > 2 else os.path.join(PROJECT_DIR, "build", "main_job.ktx")
    if extension(output) in FOREIGN_CONTAINERS:
        print(f"main_job: cannot write {output!r}: {FOREIGN_CONTAINERS[extension(output)]}, and the job writes "
              f"BC1/BC3 to .kel, .ktx, .ktx2, .dds or .h (any other extension gets \".kel\" appended)",
              file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        if len(argv) > 1:
            source = name = argv[1]
        else:
            source, name = os.path.join(scratch, "test_image.ppm"), "the generated test image"
            make_test_image(source)
        texture = vp.KELTexture(source)
    if texture.GetTextureDataSize() == 0 or texture.GetTextureData().size == 0:
        print(f"main_job: cannot load {source!r}: the file is missing, or the library reads no texels from it",
              file=sys.stderr)
        return 1
    width, height = texture.GetTextureWidth(0), texture.GetTextureHeight(0)
    if extension(source) in TEXTURE_EXTENSIONS:
        # A texture: decode whatever it holds to 8-bit RGBA, keeping its colour
        # space, and go on as for an RGBA image.
        stored = format_name(texture.GetTexturePixelFormat())
        colour_space = texture.GetColourSpace()
        if not texture.Transcode(RGBA8, vp.VariableType.UnsignedByteNorm, colour_space):
            print(f"main_job: cannot decode {source!r}: the library cannot turn its {stored} texels into "
                  f"8-bit RGBA", file=sys.stderr)
            return 1
        print(f"loaded {name}: {width} x {height}, {stored} ({colour_space.name}), decoded to 8-bit RGBA")
    else:
        print(f"loaded {name}: {width} x {height}, {texture.GetTextureChannelCount()} channels")
        texture = expand_grey(texture)

    # Prepare the texture for the GPU: BC1 (DXT1) for opaque images, BC3
    # (DXT5) when the alpha channel is used; every desktop GPU samples both
    # directly. The texels stay in the colour space they were loaded in.
    target, target_name = (vp.PixelFormat.BC3, "BC3") if uses_alpha(texture) else (vp.PixelFormat.BC1, "BC1")
    if not texture.Transcode(target, vp.VariableType.UnsignedByteNorm, texture.GetColourSpace()):
        print(f"main_job: cannot compress the image to {target_name}", file=sys.stderr)
        return 1
    print(f"compressed to {target_name}: {texture.GetTextureDataSize()} bytes")

    try:
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    except OSError as error:  # a file in the way, a name too long, ...
        reason = "a file is in its place" if isinstance(error, FileExistsError) else error.strerror
        print(f"main_job: cannot make the folder {error.filename!r} for {output!r}: {reason}", file=sys.stderr)
        return 1
    if not texture.SaveToFile(output):
        print(f"main_job: cannot save {output!r}", file=sys.stderr)
        return 1
    print(f"saved {os.path.abspath(written_path(output))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
