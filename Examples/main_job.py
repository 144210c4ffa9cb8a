"""The main job: load an image, prepare it for the GPU and save it as a texture.

Usage: main_job.py [-h | --help] [input-image [output-texture]]

Without arguments the job makes its own small test image (a PPM, which the
library reads like PNG, JPEG and the other image formats) and writes
build/main_job.ktx. Grey images are expanded to red = green = blue first
(grey with alpha to RGBA), since the library loads an image with its own
channels. The image is compressed to BC1 when it is opaque and to BC3 when its
alpha channel is used. The output container is chosen by the
extension of the output path: .kel, .ktx, .ktx2, .dds or .h (a C header); any
other path gets a .kel file with ".kel" appended to its name.
"""
import os
import sys
import tempfile

import numpy as np

import VorlunePy as vp

PROJECT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Containers that hold BC blocks, by the extension that selects them. The
# library saves every other extension as .kel with ".kel" appended.
BLOCK_CONTAINERS = {".kel", ".ktx", ".ktx2", ".dds", ".h"}


def make_test_image(path, width=64, height=64):
    """Writes a binary PPM: a red/green gradient with a blue checkerboard."""
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([x * 255 // (width - 1), y * 255 // (height - 1), ((x // 8 + y // 8) % 2) * 255], axis=-1)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb.astype(np.uint8).tobytes())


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
    # Image textures keep alpha last (RGBA).
    texels = texture.GetTextureData()[:texture.GetTextureDataSize()].view(dtype).reshape(-1, 4)
    opaque = 1.0 if dtype is np.float32 else np.iinfo(dtype).max
    return bool((texels[:, 3] < opaque).any())


def written_path(output):
    """The file SaveToFile writes for `output`."""
    if os.path.splitext(output)[1].lower() in BLOCK_CONTAINERS:
        return output
    return output + ".kel"


def main(argv):
    if any(arg in ("-h", "--help") for arg in argv[1:]):
        print(__doc__)
        return 0
    if len(argv) > 3:
        print(__doc__, file=sys.stderr)
        return 2
    output = argv[2] if len(argv) > 2 else os.path.join(PROJECT_DIR, "build", "main_job.ktx")
    with tempfile.TemporaryDirectory() as scratch:
        if len(argv) > 1:
            source = name = argv[1]
        else:
            source, name = os.path.join(scratch, "test_image.ppm"), "the generated test image"
            make_test_image(source)
        texture = vp.KELTexture(source)
    if texture.GetTextureDataSize() == 0:
        print(f"main_job: cannot load the image {source!r}", file=sys.stderr)
        return 1
    print(f"loaded {name}: {texture.GetTextureWidth(0)} x {texture.GetTextureHeight(0)}, "
          f"{texture.GetTextureChannelCount()} channels")
    texture = expand_grey(texture)

    # Prepare the texture for the GPU: BC1 (DXT1) for opaque images, BC3
    # (DXT5) when the alpha channel is used; every desktop GPU samples both
    # directly. The texels keep the image's colour space.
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
