"""Runs the C example program and checks its DDS files with Pillow's reader.

Usage: check_c_api_example.py <example-program> <image> <scratch-folder> [<module-folder>]

The program must turn the image into a BC1 DDS file that decodes close to the
image, must fail, writing nothing, for an image it cannot load and for an
output that cannot hold BC blocks, and must name the file it wrote. It must
make the missing folders of its output path, and fail with the reason,
writing nothing, where one cannot be made.

Given the folder of the VorlunePy module, the program and the main job
(Examples/main_job.py) also run on grey, grey + alpha, RGB and RGBA images of
8 and 16 bits. The program must make the main job's choices (grey spread over
red, green and blue, BC3 when the alpha is used and BC1 otherwise), so
Pillow must read the same format and the same texels from both DDS files.
They also run on textures of every kind the main job decodes first (block
formats, luminance, two channels, alpha first, padding, floats, HDR ASTC
blocks in every container, MIP chains, cube maps, arrays, 3D textures) and
on an HDR image, which loads as Linear: both must write the same
KTX 2.0 file, of the expected format and colour space and close to the
texture's texels, or both must refuse the texture, the program with a
message and no file.
"""
import errno
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image

# BC1 of a photograph loses a few dB to its 4-colour blocks (30.8 dB on the
# astronaut in this build); a broken block order, endpoint swap or row pitch
# falls far below this.
PSNR_FLOOR = 30.0

MAIN_JOB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Examples", "main_job.py")

# Pillow's block number of a DDS file's data: 1 for DXT1 (BC1), 3 for DXT5 (BC3).
BC1, BC3 = 1, 3

# The images both programs convert: (name, channels, bits, alpha, format).
# Alpha is "ramp" for an alpha that falls across the image, "opaque" for one
# at the maximum everywhere, and "one-below" for the maximum everywhere but
# one texel, which holds the maximum less one: used alpha by the main job's
# rule (below the maximum of the channel type), though for 16 bits it rounds
# to an opaque 255 in 8 bits. The format is the one the DDS files must hold.
CASES = [
    ("grey-8", 1, 8, None, BC1),
    ("grey-alpha-8", 2, 8, "ramp", BC3),
    ("rgb-8", 3, 8, None, BC1),
    ("rgba-8", 4, 8, "ramp", BC3),
    ("rgba-opaque-8", 4, 8, "opaque", BC1),
    ("rgba-one-below-8", 4, 8, "one-below", BC3),
    ("grey-16", 1, 16, None, BC1),
    ("grey-alpha-16", 2, 16, "ramp", BC3),
    ("rgb-16", 3, 16, None, BC1),
    ("rgba-16", 4, 16, "ramp", BC3),
    ("rgba-one-below-16", 4, 16, "one-below", BC3),
]
# Not a multiple of the 4 x 4 blocks across, so both fill the last blocks.
WIDTH, HEIGHT = 18, 12
# The largest mean difference, in 8-bit steps, between a DDS file's texels
# and the image's: the ramps below cost BC1 and BC3 about 3 in this build;
# a channel lost, left black or cut to one-bit alpha costs tens.
MEAN_ERROR_CEILING = 6.0


def run(program, *args, cwd, env=None):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=120, cwd=cwd, env=env)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0**2 / mse)


def case_samples(channels, bits, alpha):
    """The samples of a case's image, height x width x channels: a diagonal
    ramp, rising in red and falling in green and blue at their own rates (so
    that BC1 and BC3, which place each block's colours on a line, keep it
    well), at full depth (the 16-bit values are not 257 times an 8-bit one)."""
    top = (1 << bits) - 1
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    ramp = 0.7 * x / WIDTH + 0.3 * y / HEIGHT
    colour = [0.15 + 0.7 * ramp, 0.85 - 0.5 * ramp, 0.6 - 0.3 * ramp]
    planes = [colour[0]] if channels < 3 else colour
    samples = [np.round(plane * top).astype(np.int64) for plane in planes]
    if channels in (2, 4):
        if alpha == "ramp":
            samples.append(np.round((1.0 - 0.8 * x / WIDTH) * top).astype(np.int64))
        else:
            samples.append(np.full((HEIGHT, WIDTH), top, np.int64))
            if alpha == "one-below":
                samples[-1][HEIGHT // 2, WIDTH // 2] = top - 1
    return np.stack(samples, axis=-1).astype(np.uint8 if bits == 8 else np.uint16)


def write_png(path, samples):
    """Writes the samples as a PNG file: with Pillow for 8-bit images and
    16-bit grey ("I;16"), by hand with zlib for the 16-bit layouts Pillow does
    not write (grey + alpha, RGB, RGBA)."""
    channels = samples.shape[2]
    if samples.dtype == np.uint8:
        mode = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}[channels]
        Image.fromarray(samples if channels > 1 else samples[..., 0], mode).save(path)
        return
    if channels == 1:
        Image.fromarray(samples[..., 0], "I;16").save(path)
        return

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    colour_type = {2: 4, 3: 2, 4: 6}[channels]  # grey + alpha, RGB, RGBA
    rows = samples.astype(">u2").reshape(HEIGHT, -1).view(np.uint8)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 16, colour_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                + chunk(b"IEND", b""))


def read_dds(path):
    """Pillow's block number and RGBA texels of a DDS file."""
    with Image.open(path) as dds:
        if dds.format != "DDS" or dds.size != (WIDTH, HEIGHT) or dds.tile[0][0] != "bcn":
            raise ValueError(f"not a {WIDTH} x {HEIGHT} DDS file of BC blocks: {dds.format} {dds.size} {dds.tile}")
        return dds.tile[0][3][0], np.asarray(dds.convert("RGBA"))


def run_both(program, source, scratch, stem, extension, module):
    """Runs the program and the main job on `source`, each into its own new
    output file; returns the two outputs, the two runs (by who ran) and a
    line on how each exited."""
    outputs = {"the C example": os.path.join(scratch, f"{stem}-c{extension}"),
               "the main job": os.path.join(scratch, f"{stem}-main-job{extension}")}
    for output in outputs.values():
        if os.path.exists(output):
            os.remove(output)
    c_run = run(program, source, outputs["the C example"], cwd=scratch)
    job_run = run(sys.executable, MAIN_JOB, source, outputs["the main job"], cwd=scratch,
                  env=dict(os.environ, PYTHONPATH=module))
    exits = f"the C example exits with {c_run.returncode} ({c_run.stderr.strip()}), " \
            f"the main job with {job_run.returncode} ({job_run.stderr.strip()})"
    return outputs, c_run, job_run, exits


def compare_with_main_job(program, scratch, module):
    """Runs the program and the main job on each case's image; returns a list
    of what went wrong."""
    problems = []
    for name, channels, bits, alpha, expected in CASES:
        image = os.path.join(scratch, f"{name}.png")
        samples = case_samples(channels, bits, alpha)
        write_png(image, samples)
        outputs, c_run, job_run, exits = run_both(program, image, scratch, name, ".dds", module)
        if c_run.returncode != 0 or job_run.returncode != 0:
            problems.append(f"{name}: {exits}")
            continue
        if f"{WIDTH} x {HEIGHT}, {channels} channels" not in c_run.stdout:
            problems.append(f"{name}: the C example did not load the image as {channels} channels: {c_run.stdout!r}")

        # The image's texels as RGBA in 8 bits: grey spread over red, green
        # and blue, and an opaque alpha where it has none.
        scaled = samples.astype(np.float64) / ((1 << bits) - 1) * 255
        colour = scaled[..., :channels - (channels in (2, 4))]
        source = np.concatenate([np.broadcast_to(colour, (HEIGHT, WIDTH, 3)),
                                 scaled[..., -1:] if channels in (2, 4) else np.full((HEIGHT, WIDTH, 1), 255.0)],
                                axis=-1)
        texels = {}
        for who, output in outputs.items():
            try:
                block, texels[who] = read_dds(output)
            except (OSError, ValueError) as error:
                problems.append(f"{name}: Pillow cannot read the DDS file of {who}: {error}")
                continue
            if block != expected:
                problems.append(f"{name}: {who} wrote BC{block}, not BC{expected}")
            error = np.abs(texels[who] - source).mean(axis=(0, 1))
            if (error > MEAN_ERROR_CEILING).any():
                problems.append(f"{name}: the texels of {who} are far from the image's: mean difference "
                                f"{np.round(error, 1).tolist()} in R, G, B, A")
        if len(texels) == 2 and not np.array_equal(*texels.values()):
            differ = (texels["the C example"] != texels["the main job"]).any(axis=-1)
            mean = {who: np.round(t.reshape(-1, 4).mean(axis=0)).astype(int).tolist() for who, t in texels.items()}
            problems.append(f"{name}: {differ.sum()} of {differ.size} texels differ; mean RGBA of the C example "
                            f"{mean['the C example']}, of the main job {mean['the main job']}")
    return problems


# The textures (and the HDR image) both programs convert. Each maker writes
# its file with the module, or byte by byte as another tool writes it, and
# returns the 8-bit RGBA texels the file holds and its colour space, or None
# for a texture neither program can decode. The texels are a diagonal colour
# ramp, whose blocks BC1, BC3, ETC2 and ASTC hold well, with an alpha ramp
# where the case's format has alpha.
TEXTURE_WIDTH, TEXTURE_HEIGHT = 20, 12
# What a texture case expects of both programs when they refuse it: the step
# their message names, loading (the library reads no texels from the file)
# or decoding (it cannot turn them into 8-bit RGBA).
REFUSED_AT_LOAD, REFUSED_AT_DECODE = "load", "decode"
# The texture cases whose ASTC blocks both programs decode again as HDR: HDR
# blocks in a file that cannot mark them. A .kel file and a Linear KTX 2.0
# file load them as SignedFloat, which decodes as HDR at once; a damaged
# block stays the LDR error colour.
HDR_DECODES = {"hdr-blocks.astc"} | {f"hdr-{size}-{space}{extension}" for size in ("ASTC_4x4", "ASTC_6x6")
                                     for space, extension in (("sRGB", ".ktx"), ("sRGB", ".ktx2"),
                                                              ("Linear", ".ktx"))}
# KTX 2.0 Vulkan formats: BC1 (the library writes the RGBA form) and BC3, UNORM
# and sRGB.
VK_FORMATS = {(BC1, "Linear"): 133, (BC1, "sRGB"): 134, (BC3, "Linear"): 137, (BC3, "sRGB"): 138}
# The largest mean difference, in 8-bit steps, between a written texture's
# texels and the source's: two rounds of block coding cost 2-4 on these
# ramps; alpha lost or made transparent, a channel black or moved cost tens.
TEXTURE_MEAN_ERROR_CEILING = 8.0


def ramp_rgba(alpha, width=TEXTURE_WIDTH, height=TEXTURE_HEIGHT, order=(0, 1, 2)):
    """The ramp, its red, green and blue planes in the given order."""
    y, x = np.mgrid[0:height, 0:width]
    t = x + y
    planes = [t * 6 + 20, t * 4 + 60, 220 - t * 5]
    rgba = np.stack([planes[i] for i in order] + [np.full_like(x, 255)], axis=-1)
    if alpha:
        rgba[..., 3] = 255 - x * 12
    return rgba.astype(np.uint8)


def texture_makers(vp):
    """(file name, maker, format both programs must write) for each case."""
    def layout(*channels):
        return vp.CreatePixelFormatID(list(channels) if len(channels) > 1 else channels[0])

    rgba8 = layout((vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.Alpha, 8))
    rgba32f = layout((vp.Red, 32), (vp.Green, 32), (vp.Blue, 32), (vp.Alpha, 32))

    def save(path, pixel_format, data, colour_space, channel_type=vp.VariableType.UnsignedByteNorm):
        texture = vp.KELTexture(vp.KELTextureHeader(pixel_format, TEXTURE_WIDTH, TEXTURE_HEIGHT,
                                                    colourSpace=colour_space, channelType=channel_type))
        texture.GetTextureData()[:] = np.ascontiguousarray(data).reshape(-1).view(np.uint8)
        return texture

    def block(target, alpha, colour_space):
        def make(path):
            rgba = ramp_rgba(alpha)
            texture = save(path, rgba8, rgba, colour_space)
            assert texture.Transcode(target, vp.VariableType.UnsignedByteNorm, colour_space)
            assert texture.SaveToFile(path)
            # DDS files without the DX10 header and .astc files carry no
            # colour space: they load as Linear.
            loaded = "sRGB" if colour_space == vp.ColourSpace.sRGB and path.endswith((".kel", ".ktx", ".ktx2")) else "Linear"
            return rgba, loaded
        return make

    def channels(pixel_format, planes, colour_space, alpha=True):
        """A .kel texture of 8-bit channels: `planes` picks each stored
        channel from the ramp's RGBA, and gives the RGBA a decode makes of them."""
        def make(path):
            rgba = ramp_rgba(alpha)
            stored, decoded = planes(rgba)
            assert save(path, pixel_format, stored, colour_space).SaveToFile(path)
            return decoded, colour_space.name
        return make

    def grey(rgba):
        rgba = rgba.copy()
        rgba[..., 1] = rgba[..., 2] = rgba[..., 0]
        return rgba

    def two_channels(rgba):
        rgba = rgba.copy()
        rgba[..., 2], rgba[..., 3] = 0, 255
        return rgba

    def opaque(rgba):
        rgba = rgba.copy()
        rgba[..., 3] = 255
        return rgba

    def bc7_dds(path):
        # A DDS file of BC7 blocks (DXGI format 98), which the library does not read.
        header = struct.pack("<4s7I44x", b"DDS ", 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000, TEXTURE_HEIGHT,
                             TEXTURE_WIDTH, TEXTURE_WIDTH * TEXTURE_HEIGHT, 0, 1)
        header += struct.pack("<2I4s5I", 32, 0x4, b"DX10", 0, 0, 0, 0, 0) + struct.pack("<5I", 0x1000, 0, 0, 0, 0)
        header += struct.pack("<5I", 98, 3, 0, 1, 0)
        with open(path, "wb") as f:
            f.write(header + bytes([0x20] * 16 * (TEXTURE_WIDTH // 4) * (TEXTURE_HEIGHT // 4)))
        return None

    def x8r8g8b8_dds(path):
        # A legacy DDS of 32-bit texels, blue in the low byte, the top byte
        # padding (zero): no alpha mask.
        rgba = ramp_rgba(False)
        texels = (rgba[..., 0].astype("<u4") << 16) | (rgba[..., 1].astype("<u4") << 8) | rgba[..., 2]
        header = struct.pack("<4s7I44x", b"DDS ", 124, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000, TEXTURE_HEIGHT,
                             TEXTURE_WIDTH, TEXTURE_WIDTH * 4, 0, 1)
        header += struct.pack("<2I4s5I", 32, 0x40, bytes(4), 32, 0xFF0000, 0xFF00, 0xFF, 0)
        header += struct.pack("<5I", 0x1000, 0, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(header + texels.astype("<u4").tobytes())
        return rgba, "Linear"

    def l8_dds(path):
        # A legacy DDS of 8-bit luminance, which loads as UnsignedIntegerNorm.
        rgba = opaque(grey(ramp_rgba(False)))
        header = struct.pack("<4s7I44x", b"DDS ", 124, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000, TEXTURE_HEIGHT,
                             TEXTURE_WIDTH, TEXTURE_WIDTH, 0, 1)
        header += struct.pack("<8I", 32, 0x20000, 0, 8, 0xFF, 0, 0, 0) + struct.pack("<5I", 0x1000, 0, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(header + rgba[..., 0].tobytes())
        return rgba, "Linear"

    def float_kel(path):
        rgba = ramp_rgba(True)
        values = rgba.astype(np.float32) / 255
        assert save(path, rgba32f, values, vp.ColourSpace.Linear, vp.VariableType.SignedFloat).SaveToFile(path)
        return rgba, "Linear"

    def float_rgb(path, values):
        texture = save(path, layout((vp.Red, 32), (vp.Green, 32), (vp.Blue, 32)), values.astype(np.float32),
                       vp.ColourSpace.Linear, vp.VariableType.SignedFloat)
        assert texture.SaveSurfaceToImageFile(path)

    def hdr_image(path):
        # An .hdr image loads as linear floats; values above 1 clamp to 255.
        rgba = ramp_rgba(False)
        values = rgba[..., :3].astype(np.float64) / 255
        values[:, :4, 1] = 2.5
        float_rgb(path, values)
        rgba[:, :4, 1] = 255
        return rgba, "Linear"

    def hdr_astc(path):
        # HDR ASTC blocks coded by Arm's astcenc in an .astc file, which cannot
        # mark them: both decode them as HDR, clamped to 0..1.
        rgba = ramp_rgba(False)
        values = rgba[..., :3].astype(np.float64) / 255
        values[:, :8, 0] = 3.0
        float_rgb(path + ".hdr", values)
        subprocess.run(["astcenc", "-ch", path + ".hdr", path, "4x4", "-medium", "-silent"], check=True)
        rgba[:, :8, 0] = 255
        return rgba, "Linear"

    def hdr_blocks(target, colour_space):
        # HDR ASTC blocks coded by the module in its own containers: a .kel
        # file and a Linear KTX 2.0 file mark them (SignedFloat), KTX 1.1 and
        # sRGB KTX 2.0 files do not, so they load as LDR blocks that decode to
        # magenta. Both programs decode them as HDR, clamped to 0..1, in the
        # texture's colour space.
        def make(path):
            rgba = ramp_rgba(False)
            values = rgba.astype(np.float32) / 255
            values[:, :8, 0] = 3.0
            texture = save(path, rgba32f, values, colour_space, vp.VariableType.SignedFloat)
            assert texture.Transcode(target, vp.VariableType.SignedFloat, colour_space)
            assert texture.SaveToFile(path)
            rgba[:, :8, 0] = 255
            return rgba, colour_space.name
        return make

    def damaged_astc(path):
        # One 4 x 4 block of zeros, a reserved block mode: the LDR decode
        # gives the error colour, and so does the HDR decode (NaN), so the
        # LDR decode stands.
        header = struct.pack("<I3B", 0x5CA1AB13, 4, 4, 1) + b"".join(n.to_bytes(3, "little") for n in (4, 4, 1))
        with open(path, "wb") as f:
            f.write(header + bytes(16))
        return np.tile(np.array([255, 0, 255, 255], np.uint8), (4, 4, 1)), "Linear"

    def surfaces(levels=1, members=1, faces=1, depth=1, transparent_at_level=None, side=None):
        """An sRGB r8g8b8a8 .kel texture of the given shape, each surface (a
        MIP level of one array member, face and depth slice) the ramp with
        red, green and blue in an order of its own, opaque but for one texel
        of the given MIP level; `side` makes it square, as cube faces are.
        Returns the texels in buffer order."""
        top_width, top_height = (side, side) if side else (TEXTURE_WIDTH, TEXTURE_HEIGHT)
        orders = [(0, 1, 2), (2, 0, 1), (1, 2, 0), (2, 1, 0), (0, 2, 1), (1, 0, 2)]

        def make(path):
            texels = []
            for level in range(levels):
                width, height = max(1, top_width >> level), max(1, top_height >> level)
                count = members * faces * max(1, depth >> level)
                level_texels = [ramp_rgba(False, width, height, orders[i % 6]) for i in range(count)]
                if level == transparent_at_level:
                    level_texels[-1][height // 2, width // 2, 3] = 0
                texels += [t.reshape(-1, 4) for t in level_texels]
            texels = np.concatenate(texels)
            texture = vp.KELTexture(vp.KELTextureHeader(rgba8, top_width, top_height, depth, levels, members, faces,
                                                        vp.ColourSpace.sRGB))
            texture.GetTextureData()[:] = texels.reshape(-1)
            assert texture.SaveToFile(path)
            return texels, "sRGB"
        return make

    def padding_position_kel(path):
        # A padding position with no channel letter: the library loads it but
        # cannot decode it.
        padded = layout((vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.NoChannel, 8))
        assert save(path, padded, ramp_rgba(False), vp.ColourSpace.sRGB).SaveToFile(path)
        return None

    cases = [
        ("bc1.dds", block(vp.PixelFormat.BC1, False, vp.ColourSpace.sRGB), BC1),
        ("bc3.ktx2", block(vp.PixelFormat.BC3, True, vp.ColourSpace.sRGB), BC3),
        ("bc7.dds", bc7_dds, REFUSED_AT_LOAD),
        ("padding-position.kel", padding_position_kel, REFUSED_AT_DECODE),
        ("etc2-rgba.ktx", block(vp.PixelFormat.ETC2_RGBA, True, vp.ColourSpace.sRGB), BC3),
        ("astc-4x4.astc", block(vp.PixelFormat.ASTC_4x4, True, vp.ColourSpace.Linear), BC3),
        ("astc-4x4.kel", block(vp.PixelFormat.ASTC_4x4, True, vp.ColourSpace.sRGB), BC3),
        ("x8r8g8b8.dds", x8r8g8b8_dds, BC1),
        ("l8.dds", l8_dds, BC1),
        ("l8.kel", channels(layout((vp.Luminance, 8)), lambda c: (c[..., :1], opaque(grey(c))),
                            vp.ColourSpace.sRGB), BC1),
        ("l8a8.kel", channels(layout((vp.Luminance, 8), (vp.Alpha, 8)), lambda c: (c[..., [0, 3]], grey(c)),
                              vp.ColourSpace.Linear), BC3),
        ("r8g8.kel", channels(layout((vp.Red, 8), (vp.Green, 8)), lambda c: (c[..., :2], two_channels(c)),
                              vp.ColourSpace.sRGB), BC1),
        # Opaque, alpha first: the fourth byte of a texel is blue, not alpha.
        ("a8r8g8b8.kel", channels(layout((vp.Alpha, 8), (vp.Red, 8), (vp.Green, 8), (vp.Blue, 8)),
                                  lambda c: (c[..., [3, 0, 1, 2]], c), vp.ColourSpace.Linear, alpha=False), BC1),
        ("rgba32f.kel", float_kel, BC3),
        ("image.hdr", hdr_image, BC1),
        ("damaged-block.astc", damaged_astc, BC1),
        # Alpha used in MIP level 1 only.
        ("mip-alpha.kel", surfaces(levels=2, transparent_at_level=1), BC3),
        ("cube-mips.kel", surfaces(levels=3, faces=6, side=16), BC1),
        ("array.kel", surfaces(members=3), BC1),
        ("3d.kel", surfaces(depth=4), BC1),
    ]
    for target in (vp.PixelFormat.ASTC_4x4, vp.PixelFormat.ASTC_6x6):
        for colour_space in (vp.ColourSpace.sRGB, vp.ColourSpace.Linear):
            for extension in (".kel", ".ktx", ".ktx2"):
                name = f"hdr-{target.name}-{colour_space.name}{extension}"
                cases.append((name, hdr_blocks(target, colour_space), BC1))
    if shutil.which("astcenc"):
        cases.append(("hdr-blocks.astc", hdr_astc, BC1))
    return cases


def compare_textures_with_main_job(program, scratch, module):
    """Runs the program and the main job on each texture case; returns a list
    of what went wrong and the number of cases."""
    sys.path.insert(0, module)
    import VorlunePy as vp

    rgba8 = vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8), (vp.Blue, 8), (vp.Alpha, 8)])
    problems = []
    written_from = {}  # the C example's file, by the source file's name
    cases = texture_makers(vp)
    for name, make, expected in cases:
        source = os.path.join(scratch, name)
        made = make(source)
        outputs, c_run, job_run, exits = run_both(program, source, scratch, name, ".ktx2", module)
        if made is None:
            if c_run.returncode != 1 or job_run.returncode != 1 \
                    or f"c_api_example: cannot {expected}" not in c_run.stderr \
                    or f"main_job: cannot {expected}" not in job_run.stderr \
                    or any(os.path.exists(output) for output in outputs.values()):
                problems.append(f"{name}: both must refuse it at the {expected}, writing nothing: {exits}")
            continue
        if c_run.returncode != 0 or job_run.returncode != 0:
            problems.append(f"{name}: {exits}")
            continue
        if ("decoded as HDR" in c_run.stdout) != (name in HDR_DECODES):
            problems.append(f"{name}: the C example should {'' if name in HDR_DECODES else 'not '}decode it as HDR: "
                            f"{c_run.stdout!r}")

        texels, colour_space = made
        with open(outputs["the C example"], "rb") as f:
            written = written_from[name] = f.read()
        with open(outputs["the main job"], "rb") as f:
            if f.read() != written:
                problems.append(f"{name}: the two KTX 2.0 files differ; the C example reported {c_run.stdout!r}")
        vk_format = struct.unpack_from("<I", written, 12)[0]
        if vk_format != VK_FORMATS[expected, colour_space]:
            problems.append(f"{name}: the C example wrote Vulkan format {vk_format}, not "
                            f"{VK_FORMATS[expected, colour_space]} (BC{expected}, {colour_space})")
        decoded = vp.KELTexture(outputs["the C example"])
        if not decoded.Transcode(rgba8, vp.VariableType.UnsignedByteNorm, decoded.GetColourSpace()):
            problems.append(f"{name}: the C example's file does not decode")
            continue
        # Every MIP level, array member, face and slice, in buffer order.
        decoded = decoded.GetTextureData()[:decoded.GetTextureDataSize()].reshape(-1, 4)
        texels = texels.reshape(-1, 4)
        if decoded.shape != texels.shape:
            problems.append(f"{name}: the C example's file holds {len(decoded)} texels, not {len(texels)}")
            continue
        error = np.abs(decoded.astype(np.float64) - texels).mean(axis=0)
        if (error > TEXTURE_MEAN_ERROR_CEILING).any():
            problems.append(f"{name}: the texels of the C example are far from the texture's: mean difference "
                            f"{np.round(error, 1).tolist()} in R, G, B, A")

    # The same HDR blocks give the same file from each container.
    for name, written in written_from.items():
        stem = os.path.splitext(name)[0]
        if name.startswith("hdr-") and written != written_from.get(stem + ".kel", written):
            problems.append(f"{name}: the C example writes another file than from {stem}.kel")
    return problems, len(cases)


def check_output_folders(program, image, scratch, module):
    """The program makes the missing folders of its output path, as the main
    job does; where one cannot be made it exits 1 with the reason and writes
    nothing."""
    made = os.path.join(scratch, "made")
    shutil.rmtree(made, ignore_errors=True)
    os.makedirs(made)
    output = os.path.join(made, "new", "deeper", "photo.ktx2")
    result = run(program, image, output, cwd=scratch)
    if result.returncode != 0 or not os.path.isfile(output):
        sys.exit(f"the missing folders of {output} were not made: {result.returncode} {result.stderr!r}")
    if module is not None:
        job_output = os.path.join(made, "job", "deeper", "photo.ktx2")
        job = run(sys.executable, MAIN_JOB, image, job_output, cwd=scratch, env=dict(os.environ, PYTHONPATH=module))
        with open(output, "rb") as c_file, open(job_output, "rb") as job_file:
            if job.returncode != 0 or c_file.read() != job_file.read():
                sys.exit(f"the main job wrote another file into new folders: {job.returncode} {job.stderr!r}")

    # A file where a folder must go, at the last folder or further up, and a
    # folder name longer than the file system takes.
    with open(os.path.join(made, "file"), "wb") as f:
        f.write(b"kept")
    for output, reason in ((os.path.join(made, "file", "photo.ktx2"), "a file is in its place"),
                           (os.path.join(made, "file", "deeper", "photo.ktx2"), "a file is in its place"),
                           (os.path.join(made, "n" * 300, "photo.ktx2"), os.strerror(errno.ENAMETOOLONG))):
        before = sorted(os.listdir(made))
        result = run(program, image, output, cwd=scratch)
        if result.returncode != 1 or "cannot make the folder" not in result.stderr or reason not in result.stderr \
                or sorted(os.listdir(made)) != before:
            sys.exit(f"an output folder that cannot be made was not refused cleanly with {reason!r}: "
                     f"{result.returncode} {result.stderr!r}")
    with open(os.path.join(made, "file"), "rb") as f:
        if f.read() != b"kept":
            sys.exit("the file that stood in the output path was changed")


def main(program, image, scratch, module=None):
    os.makedirs(scratch, exist_ok=True)
    output = os.path.join(scratch, "c_api_example.dds")
    if os.path.exists(output):
        os.remove(output)

    result = run(program, image, output, cwd=scratch)
    print(result.stdout, end="")
    if result.returncode != 0:
        sys.exit(f"the example failed ({result.returncode}): {result.stderr}")
    source = np.asarray(Image.open(image).convert("RGB"))
    height, width = source.shape[:2]
    for expected in (f"{width} x {height}", f"compressed to BC1: {width * height // 2} bytes", f"saved {output}"):
        if expected not in result.stdout:
            sys.exit(f"the example's report lacks {expected!r}")

    with Image.open(output) as dds:
        if dds.format != "DDS" or dds.size != (width, height):
            sys.exit(f"not a {width} x {height} DDS file: {dds.format} {dds.size}")
        # Pillow reads BC1 only from a DXT1 file; BC1 is half a byte per texel.
        if dds.tile[0][0] != "bcn" or dds.tile[0][3][0] != BC1:
            sys.exit(f"not BC1 data: {dds.tile}")
        decoded = np.asarray(dds.convert("RGB"))
    quality = psnr(decoded, source)
    print(f"PSNR of the DDS against the image: {quality:.2f} dB")
    if quality < PSNR_FLOOR:
        sys.exit(f"PSNR {quality:.2f} dB is below {PSNR_FLOOR} dB")

    missing = os.path.join(scratch, "missing.png")
    refused = os.path.join(scratch, "refused.dds")
    result = run(program, missing, refused, cwd=scratch)
    if result.returncode == 0 or "cannot load" not in result.stderr or os.path.exists(refused):
        sys.exit(f"a missing image was not refused cleanly: {result.returncode} {result.stderr!r}")

    # SaveToFile writes an extension it has no container for as .kel, ".kel"
    # appended; the report names that file. Outputs that hold no BC blocks are
    # refused before anything is written.
    named = os.path.join(scratch, "named.png")
    for path in (named, named + ".kel"):
        if os.path.exists(path):
            os.remove(path)
    result = run(program, image, named, cwd=scratch)
    if result.returncode != 0 or f"saved {named}.kel\n" not in result.stdout or not os.path.isfile(named + ".kel") \
            or os.path.exists(named):
        sys.exit(f"the report does not name the file written for {named}: {result.returncode} {result.stdout!r}")
    for refused in ("refused.astc", "refused.basis", ""):
        before = sorted(os.listdir(scratch))
        result = run(program, image, os.path.join(scratch, refused) if refused else "", cwd=scratch)
        if result.returncode != 1 or "cannot write" not in result.stderr or sorted(os.listdir(scratch)) != before:
            sys.exit(f"the output {refused!r} was not refused cleanly: {result.returncode} {result.stderr!r}, "
                     f"files made: {sorted(set(os.listdir(scratch)) - set(before))}")

    check_output_folders(program, image, scratch, module)

    if module is not None:
        problems = compare_with_main_job(program, scratch, module)
        if problems:
            sys.exit("the C example and the main job differ:\n" + "\n".join(problems))
        print(f"the C example and the main job write the same texels for {len(CASES)} images")
        problems, compared = compare_textures_with_main_job(program, scratch, module)
        if problems:
            sys.exit("the C example and the main job differ on textures:\n" + "\n".join(problems))
        print(f"the C example and the main job write the same file for {compared} textures")


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    main(*map(os.path.abspath, sys.argv[1:]))
