"""Runs the C example program and checks its DDS files with Pillow's reader.

Usage: check_c_api_example.py <example-program> <image> <scratch-folder> [<module-folder>]

The program must turn the image into a BC1 DDS file that decodes close to the
image, and must fail, writing nothing, for an image it cannot load.

Given the folder of the VorlunePy module, the program and the main job
(Examples/main_job.py) also run on grey, grey + alpha, RGB and RGBA images of
8 and 16 bits. The program must make the main job's choices (grey spread over
red, green and blue, BC3 when the alpha is used and BC1 otherwise), so
Pillow must read the same format and the same texels from both DDS files.
"""
import os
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


def compare_with_main_job(program, scratch, module):
    """Runs the program and the main job on each case's image; returns a list
    of what went wrong."""
    env = dict(os.environ, PYTHONPATH=module)
    problems = []
    for name, channels, bits, alpha, expected in CASES:
        image = os.path.join(scratch, f"{name}.png")
        samples = case_samples(channels, bits, alpha)
        write_png(image, samples)
        outputs = {"the C example": os.path.join(scratch, f"{name}-c.dds"),
                   "the main job": os.path.join(scratch, f"{name}-main-job.dds")}
        for output in outputs.values():
            if os.path.exists(output):
                os.remove(output)
        c_run = run(program, image, outputs["the C example"], cwd=scratch)
        job_run = run(sys.executable, MAIN_JOB, image, outputs["the main job"], cwd=scratch, env=env)
        if c_run.returncode != 0 or job_run.returncode != 0:
            problems.append(f"{name}: the C example exits with {c_run.returncode} ({c_run.stderr.strip()}), "
                            f"the main job with {job_run.returncode} ({job_run.stderr.strip()})")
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

    if module is not None:
        problems = compare_with_main_job(program, scratch, module)
        if problems:
            sys.exit("the C example and the main job differ:\n" + "\n".join(problems))
        print(f"the C example and the main job write the same texels for {len(CASES)} images")


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    main(*map(os.path.abspath, sys.argv[1:]))
