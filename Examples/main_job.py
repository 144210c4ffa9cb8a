"""The main job: load an image, prepare it for the GPU and save it as a texture.

Usage: main_job.py [input-image [output-texture]]

Without arguments the job makes its own small test image (a PPM, which the
library reads like PNG, JPEG and the other image formats). The image is
compressed to BC3 and written to build/main_job.ktx. The output container is chosen by the extension of the
output path (.kel, .ktx, .ktx2, .dds, .astc, .h); without one a .kel file is
written.
"""
import os
import sys
import tempfile

import numpy as np

import VorlunePy as vp

PROJECT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_test_image(path, width=64, height=64):
    """Writes a binary PPM: a red/green gradient with a blue checkerboard."""
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([x * 255 // (width - 1), y * 255 // (height - 1), ((x // 8 + y // 8) % 2) * 255], axis=-1)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb.astype(np.uint8).tobytes())


def main(argv):
    if len(argv) > 3:
        print(__doc__)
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

    # Prepare the texture for the GPU: compress it to BC3 (DXT5), which every
    # desktop GPU samples directly; the texels keep the image's colour space.
    if not texture.Transcode(vp.PixelFormat.BC3, vp.VariableType.UnsignedByteNorm,
                             texture.GetColourSpace()):
        print("main_job: cannot compress the image to BC3", file=sys.stderr)
        return 1
    print(f"compressed to BC3: {texture.GetTextureDataSize()} bytes")

    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    if not texture.SaveToFile(output):
        print(f"main_job: cannot save {output!r}", file=sys.stderr)
        return 1
    print(f"saved {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
