"""Fails one allocation at a time in every main path of the library.

For each path (a load, a copy, a save, a transcode, an image operation or a
header change, reached through the Python module and so through the C-style
API entries it forwards to), a first run counts the allocations the path
makes and notes its result. Then, for every N of a sample, a forked child
fails the N-th allocation of the path and checks what the path did:

- the child ends normally: no signal, no abort, no exit status 127, no hang;
- the path succeeds with the result of the run without a failure, or it fails
  the way the path fails, and only when the armed allocation was failed:
  MemoryError, but False where the library reports a shortage so (Transcode),
  which then raises MemoryError only for an allocation failed before the
  call reached the library (one made holding the interpreter lock);
- after a failure, the texture is as it was, header (size, MIP levels, faces,
  members, format, colour space, variable type, meta data) and data, an old
  file at the output path is as it was and no other file is left beside it,
  and, for loads, copies, saves and header changes, what the path allocated
  has been given back (the allocator records every block allocated while it
  is armed; the library first gives back what it keeps for reuse);
- the same process then runs the path again, with nothing failed, and gets
  the result of the first run (no lock left held, no pool left broken).

A case whose armed allocation was never made (the path allocated fewer than
N times in that run, as counts vary where pool threads allocate) tests
nothing: when it succeeds it counts apart, as "not fired". A path none of
whose cases fired is faulty, as with an allocator that fails nothing.

Each path runs in two ways: with the thread pool started in the child before
the failure is armed, and with the path's own first use of the pool starting
it. Allocations are counted over every thread by default; `--scope 1` counts
only those of the thread that runs the path.

The children are forked by one worker interpreter per path and pool mode,
started with the failing allocator preloaded (LD_PRELOAD) and never running
a thread of the library before it forks, so that each child starts its pool
as a fresh program would. The workers run in parallel.

    python3 FaultSweep.py --module-dir build/Python \\
        --allocator build/Tests/libVorluneFailingAllocator.so [--sample short|full]
        [--paths REGEX] [--pool started|first-use|both] [--scope 0|1]
        [--n N[,N...]] [--jobs J] [--timeout SECONDS] [--list]
        [--fixtures FOLDER] [--results FILE] [--self-test]

The paths of a texture of more than 4 MiB, whose buffers are mapped from the
system and recycled, run in the full sample only.

The fixtures (small textures in every container and image kind) are made
through the library itself, from Tests/Data, into a temporary folder or the
one --fixtures names. --results appends each path's cases to a file as the
path ends; --results FILE --summarize prints the totals of such a file.

--self-test checks the sweep's own judging instead (SELF_TEST below): with an
allocator that fails nothing, a few real paths must give "not fired" in every
case and be faulty as paths none of whose cases fired, and stand-in paths
planted with a fault of each kind the sweep must tell apart (failing although
nothing failed, False where MemoryError is the path's failure) must be judged
as that fault, case by case, and as not fired where they succeed.

Prints totals per path and outcome, then every faulty case with the command
that reruns it alone (`--n` with one path and pool mode also prints what the
child wrote to its standard error). Exits with status 1 when any case is
faulty, 77 when the library was built with sanitizers (which bring their own
allocators, so nothing can be failed one at a time)."""
import argparse
import collections
import copy
import ctypes
import gc
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import numpy

SKIPPED = 77  # what CTest takes for "skipped" (SKIP_RETURN_CODE)

# Pixel formats the module has no names for.
RGBA8888 = 0x0808080861626772
RGBA32F = 0x2020202061626772
RGB32F = 0x0020202000626772
BC4 = 12
BC5 = 13

# How a path ends when nothing goes wrong.
OK = "ok"  # the armed allocation failed; succeeded with the first run's result
FAILED = "failed"  # the armed allocation failed; the call failed cleanly, everything as it was
# The path made fewer allocations than N this time (counts vary from run to
# run where pool threads allocate, with --scope 0) and succeeded: nothing was
# tested, so the case counts apart, neither as surviving a failure nor as a
# fault. A path none of whose cases fired is faulty, though.
NOT_FIRED = "not fired"
CLEAN = (OK, FAILED, NOT_FIRED)

# The default sample: every N up to the first number, then the second number
# of N spread evenly over the rest of the path's allocations.
SAMPLES = {"short": (40, 8), "full": (300, 100)}


# ---------------------------------------------------------------------------
# The paths. Each is made from the fixtures in a folder and gives:
#   kind     "make" (the call makes and returns a new object), "change" (the
#            call changes `subject` in place and returns a bool), or "save"
#            (the call writes `subject` to the path it is given)
#   subject  the fixture the call works on (None for "make" paths that only
#            read files or bytes)
#   call     call(subject, folder, output path) -> result

class Path:
    def __init__(self, kind, subject, call, failures=("MemoryError", False), leak_checked=None, prepare=None,
                 large=False, planted=False):
        self.kind = kind
        self.subject = subject
        self.call = call
        # Whether the path works on a texture of more than 4 MiB, whose buffers
        # are mapped from the system and recycled: only the full sample runs
        # it, as each of its cases takes several times as long.
        self.large = large
        # Whether the path is a stand-in with a planted fault, which only the
        # self-test runs.
        self.planted = planted
        # The results that count as the path's clean failure.
        self.failures = failures
        # Whether what a failed call still holds is judged. Operations and
        # transcodes keep scratch buffers on the pool's workers, so only
        # loads, copies, saves and header changes are (once the library has
        # given back what it keeps for reuse).
        self.leak_checked = kind in ("make", "save") if leak_checked is None else leak_checked
        # prepare(vp, fixtures) -> what the call takes besides the subject
        # (its arrays, a second texture), made before the failure is armed
        # and passed to the call as a fifth argument.
        self.prepare = prepare

    def run(self, vp, subject, fixtures, output):
        """Prepares the call's arguments, then returns a function that makes
        the call."""
        extra = [self.prepare(vp, fixtures)] if self.prepare else []
        return lambda: self.call(vp, subject, fixtures, output, *extra)


def transcode(fmt, channel_type=None, colour_space=None, quality=None):
    def call(vp, t, folder, output):
        kwargs = {}
        if quality is not None:
            kwargs["quality"] = quality(vp)
        return t.Transcode(int(fmt(vp)) if callable(fmt) else fmt,
                           (channel_type or (lambda vp: vp.VariableType.UnsignedByteNorm))(vp),
                           (colour_space or (lambda vp: vp.ColourSpace.Linear))(vp), **kwargs)
    return call


def fixture(name):
    return lambda folder: os.path.join(folder, name)


def build_paths():
    """The table of paths, by name."""
    paths = {}
    fmt = lambda name: (lambda vp: getattr(vp.PixelFormat, name))
    quality = lambda name: (lambda vp: getattr(vp.CompressorQuality, name))
    floats = lambda vp: vp.VariableType.SignedFloat

    # Loads of every container and image kind, from a file and from bytes.
    for name in ("rgba8.kel", "rgba8.ktx", "rgba8.ktx2", "bc3.dds", "rgba8.dds", "etc2.ktx", "astc.astc",
                 "etc1s.basis", "etc1s.ktx2", "uastc.ktx2", "legacy.kel", "image.png", "image.jpg", "image.hdr",
                 "image.tga", "image.bmp", "image.gif", "image.ppm"):
        paths[f"load {name}"] = Path("make", None, lambda vp, t, folder, output, name=name:
                                     vp.KELTexture(os.path.join(folder, name)))
    # Loads from bytes take KEL containers of every version.
    for name in ("rgba8.kel", "meta.kel", "legacy.kel"):
        paths[f"load bytes {name}"] = Path(
            "make", None, lambda vp, t, folder, output, data: vp.KELTexture(data),
            prepare=lambda vp, folder, name=name: numpy.fromfile(os.path.join(folder, name), dtype=numpy.uint8))
    paths["copy KELTexture(t)"] = Path("make", "mips.kel", lambda vp, t, folder, output: vp.KELTexture(t))
    paths["copy copy.copy"] = Path("make", "mips.kel", lambda vp, t, folder, output: copy.copy(t))
    paths["copy copy.deepcopy"] = Path("make", "meta.kel", lambda vp, t, folder, output: copy.deepcopy(t))

    def from_header_and_data(vp, t, folder, output):
        return vp.KELTexture(vp.KELTextureHeader(t), t.GetTextureData())
    paths["create from header and data"] = Path("make", "rgba8.kel", from_header_and_data)
    paths["create from header"] = Path("make", "rgba8.kel",
                                       lambda vp, t, folder, output: vp.KELTexture(vp.KELTextureHeader(t)))
    paths["header new"] = Path("make", None, lambda vp, t, folder, output: vp.KELTextureHeader(RGBA8888, 8, 8))
    paths["header copy"] = Path("make", "meta.kel", lambda vp, t, folder, output: vp.KELTextureHeader(t))

    # Saves to every extension, over an old file.
    for subject, extension in (("meta.kel", "kel"), ("meta.kel", "ktx"), ("meta.kel", "ktx2"), ("meta.kel", "dds"),
                               ("meta.kel", "h"), ("bc3.kel", "dds"), ("astc.kel", "astc"),
                               ("etc1s.kel", "basis"), ("etc1s.kel", "ktx2"), ("uastc.kel", "ktx2"),
                               ("rgba8.kel", "png"), ("rgba8.kel", "jpg"), ("rgba8.kel", "bmp"),
                               ("rgba8.kel", "tga"), ("rgba8.kel", "hdr"), ("float.kel", "hdr"),
                               ("bc3.kel", "png")):
        image = extension in ("png", "jpg", "bmp", "tga", "hdr")
        call = ((lambda vp, t, folder, output: t.SaveSurfaceToImageFile(output)) if image
                else (lambda vp, t, folder, output: t.SaveToFile(output)))
        # A block-compressed texture saved as an image is decoded first, on
        # the pool, whose workers keep scratch for their next task.
        paths[f"save {subject} as .{extension}"] = Path("save", subject, call,
                                                        leak_checked=not (image and subject == "bc3.kel"))
    paths["save meta.kel as legacy .kel"] = Path(
        "save", "meta.kel", lambda vp, t, folder, output: t.SaveToFile(output, vp.LegacyApi.OGL))

    # Transcodes to and from each codec family. The transcoder reports a
    # shortage as False, never MemoryError (which only the interpreter's and
    # the module's handling of the call raise, before the library runs).
    only_false = (False,)
    for name, target, quality_name in (("BC1", fmt("BC1"), "KELTCFastest"), ("BC2", fmt("BC2"), "KELTCFastest"),
                                       ("BC3", fmt("BC3"), "KELTCFastest"), ("BC4", BC4, "KELTCFastest"),
                                       ("BC5", BC5, "KELTCFastest"), ("ETC1", fmt("ETC1"), "ETCFast"),
                                       ("ETC2 RGB", fmt("ETC2_RGB"), "ETCFast"),
                                       ("ETC2 RGBA", fmt("ETC2_RGBA"), "ETCNormal"),
                                       ("EAC R11", fmt("EAC_R11"), "ETCFast"), ("EAC RG11", fmt("EAC_RG11"), "ETCFast"),
                                       ("ASTC 4x4", fmt("ASTC_4x4"), "ASTCVeryFast"),
                                       ("ASTC 6x6", fmt("ASTC_6x6"), "ASTCFast"),
                                       ("KELTC fast", fmt("KELTCII_4bpp"), "KELTCFast"),
                                       ("KELTC high quality", fmt("KELTCII_4bpp"), "KELTCNormal"),
                                       ("KELTC I 2bpp", fmt("KELTCI_2bpp_RGBA"), "KELTCFastest"),
                                       ("Basis ETC1S", fmt("BASISU_ETC1S"), "BASISULowest"),
                                       ("Basis UASTC", fmt("BASISU_UASTC"), "BASISULowest")):
        paths[f"transcode RGBA8 to {name}"] = Path("change", "noise.kel",
                                                   transcode(target, quality=quality(quality_name)), only_false)
    paths["transcode float to ASTC 4x4 HDR"] = Path(
        "change", "float.kel", transcode(fmt("ASTC_4x4"), floats, quality=quality("ASTCVeryFast")), only_false)
    paths["transcode float to KELTC HDR"] = Path(
        "change", "float3.kel", transcode(fmt("KELTCII_HDR_8bpp"), floats, quality=quality("KELTCFast")), only_false)
    paths["transcode RGBA8 to RGBA32F"] = Path("change", "noise.kel", transcode(RGBA32F, floats), only_false)
    paths["transcode RGBA8 to RGB565 dithered"] = Path(
        "change", "noise.kel",
        lambda vp, t, folder, output: t.Transcode(0x0005060500626772, vp.VariableType.UnsignedShortNorm,
                                                  vp.ColourSpace.Linear, doDither=True), only_false)
    for subject in ("bc1.kel", "bc3.kel", "bc4.kel", "bc5.kel", "etc1.kel", "etc2.kel", "eac.kel", "astc.kel",
                    "keltc.kel", "keltc1.kel", "etc1s.kel", "uastc.kel"):
        paths[f"transcode {subject} to RGBA8"] = Path("change", subject, transcode(RGBA8888), only_false)
    paths["transcode astchdr.kel to RGBA32F"] = Path("change", "astchdr.kel", transcode(RGBA32F, floats), only_false)
    paths["transcode float.kel to RGBA8"] = Path("change", "float.kel", transcode(RGBA8888), only_false)

    # Image operations.
    def operation(method, *args, subject="rgba8.kel"):
        return Path("change", subject,
                    lambda vp, t, folder, output: getattr(t, method)(*[a(vp) if callable(a) else a for a in args]),
                    leak_checked=method.startswith(("Set", "Add")))
    linear = lambda vp: vp.ResizeMode.Linear
    axis = lambda name: (lambda vp: getattr(vp.Axis, name))
    paths["op Resize"] = operation("Resize", 24, 8, 1, linear)
    paths["op Resize cubic of MIP maps"] = operation("Resize", 8, 8, 1, lambda vp: vp.ResizeMode.Cubic, subject="mips.kel")
    paths["op ResizeCanvas"] = operation("ResizeCanvas", 20, 20, 1, 2, -3, 0)
    paths["op Rotate"] = operation("Rotate", axis("Z"), True, subject="mips.kel")
    paths["op Flip"] = operation("Flip", axis("Y"), subject="mips.kel")
    paths["op Border"] = operation("Border", 2, 3, 0)
    paths["op PreMultiplyAlpha"] = operation("PreMultiplyAlpha", subject="meta.kel")
    paths["op Bleed"] = operation("Bleed", subject="holes.kel")
    paths["op Bleed float"] = operation("Bleed", subject="float.kel")
    paths["op SetChannels"] = operation("SetChannels", [0, 3], [7, 9])
    paths["op SetChannels float"] = Path(
        "change", "float.kel", lambda vp, t, folder, output, values: t.SetChannels(*values),
        prepare=lambda vp, folder: (numpy.array([1], dtype=numpy.int32), numpy.array([0.5], dtype=numpy.float32)))
    paths["op CopyChannels"] = Path(
        "change", "meta.kel", lambda vp, t, folder, output, source: t.CopyChannels(source, [0, 1, 3], [2, 2, 0]),
        prepare=lambda vp, folder: vp.KELTexture(os.path.join(folder, "rgba8.kel")))
    paths["op CopyChannels self"] = Path(
        "change", "meta.kel", lambda vp, t, folder, output: t.CopyChannels(t, [0, 1], [1, 0]))
    paths["op GenerateNormalMap"] = operation("GenerateNormalMap", 2.0, "xyzh")
    paths["op GenerateMIPMaps"] = operation("GenerateMIPMaps", linear, subject="meta.kel")
    paths["op GenerateMIPMaps float"] = operation("GenerateMIPMaps", lambda vp: vp.ResizeMode.Cubic,
                                                  subject="float.kel")
    paths["op ColourMIPMaps"] = operation("ColourMIPMaps", subject="mips.kel")
    paths["op EquiRectToCubeMap"] = operation("EquiRectToCubeMap", linear, subject="equirect.kel")
    paths["op GenerateDiffuseIrradianceCubeMap"] = operation("GenerateDiffuseIrradianceCubeMap", 8, 4,
                                                             subject="cube.kel")
    paths["op GeneratePreFilteredSpecularCubeMap"] = operation("GeneratePreFilteredSpecularCubeMap", 8, 8, 1, False,
                                                               subject="cube.kel")

    # Header changes that write meta data, on a texture's header.
    paths["header SetTextureBumpMap"] = operation("SetTextureBumpMap", 1.5, "xyz", subject="meta.kel")
    paths["header SetTextureAtlas"] = Path(
        "change", "meta.kel", lambda vp, t, folder, output, atlas: t.SetTextureAtlas(atlas), leak_checked=True,
        prepare=lambda vp, folder: numpy.arange(12, dtype=numpy.float32))
    paths["header SetTextureCubeMapOrder"] = operation("SetTextureCubeMapOrder", "XxYyZz", subject="meta.kel")
    paths["header SetTextureBorder"] = operation("SetTextureBorder", 1, 2, 0, subject="meta.kel")
    paths["header SetTextureOrientation"] = operation(
        "SetTextureOrientation", lambda vp: [vp.Orientation.Left, vp.Orientation.Up, vp.Orientation.Out],
        subject="meta.kel")
    paths["header SetTextureVulkanFormat"] = operation("SetTextureVulkanFormat", 43, subject="meta.kel")
    paths["header SetTextureDXGIFormat"] = operation("SetTextureDXGIFormat", 29, subject="meta.kel")
    paths["header SetTextureD3DFormat"] = operation("SetTextureD3DFormat", 21, subject="meta.kel")
    paths["header SetTextureOGLFormat"] = operation("SetTextureOGLFormat", [0x8058, 0x1908, 0x1401], subject="meta.kel")
    paths["header AddMetaData"] = Path(
        "change", "meta.kel", lambda vp, t, folder, output, data: t.AddMetaData(data, 77), leak_checked=True,
        prepare=lambda vp, folder: numpy.arange(40, dtype=numpy.uint8))
    paths["header SetTextureChannelType"] = operation(
        "SetTextureChannelType", lambda vp: vp.VariableType.UnsignedByte, subject="meta.kel")
    paths["header AddPaddingMetaData"] = operation("AddPaddingMetaData", 64, subject="meta.kel")
    paths["header GetMetaDataBlock"] = Path(
        "make", "meta.kel", lambda vp, t, folder, output: t.GetMetaDataBlock(vp.MetaData.BumpData))
    paths["data GetTextureData"] = Path("make", "mips.kel", lambda vp, t, folder, output: t.GetTextureData(1))

    # A texture of more than 4 MiB (1152 x 1152 RGBA8, 5.3 MB): its buffers
    # are mapped from the system and, once freed, kept for the next texture of
    # a similar size; every buffer of 64 KiB or more, and a save's bytes, wait
    # while room is handed over to the ASTC kit. Loads, a copy and saves run
    # twice in a child with the pool started (see run_case), so their armed
    # call takes the buffer the first call gave back.
    for name in ("large.kel", "large.png"):
        paths[f"large load {name}"] = Path("make", None, lambda vp, t, folder, output, name=name:
                                           vp.KELTexture(os.path.join(folder, name)), large=True)
    paths["large copy KELTexture(t)"] = Path("make", "large.kel", lambda vp, t, folder, output: vp.KELTexture(t),
                                             large=True)
    paths["large save as .kel"] = Path("save", "large.kel", lambda vp, t, folder, output: t.SaveToFile(output),
                                       large=True)
    paths["large save as .png"] = Path("save", "large.kel",
                                       lambda vp, t, folder, output: t.SaveSurfaceToImageFile(output), large=True)
    paths["large transcode RGBA8 to RGBA32F"] = Path("change", "large.kel", transcode(RGBA32F, floats), only_false,
                                                     large=True)
    paths["large transcode RGBA8 to BC1"] = Path(
        "change", "large.kel", transcode(fmt("BC1"), quality=quality("KELTCFastest")), only_false, large=True)
    paths["large op GenerateMIPMaps"] = Path(
        "change", "large.kel", lambda vp, t, folder, output: t.GenerateMIPMaps(vp.ResizeMode.Linear), large=True)
    paths.update(planted_paths())
    return paths


# The N of the case whose call the child is making (0 when no allocation is
# armed to fail), which the planted paths read: they misbehave only in armed
# cases, so that the run without a failure measures them as any other path.
armed_n = 0


def planted_paths():
    """Stand-ins for library calls with planted faults, run only by the
    self-test, whose allocator fails nothing: each fails in some of its armed
    cases although nothing failed, once with a result the path does not fail
    with, and succeeds in the others."""
    def planted(by_n, success):
        return lambda vp, t, folder, output: by_n(armed_n) if armed_n in PLANTED_NS else success

    def by_memory_error(n):
        if n == 1:
            raise MemoryError("planted")
        return False
    return {
        # A path that fails by MemoryError (a load, say).
        "planted faults of a MemoryError path": Path("make", None, planted(by_memory_error, b"planted"),
                                                     ("MemoryError",), planted=True),
        # A path that fails by False (a Transcode).
        "planted faults of a False path": Path("change", "rgba8.kel", planted(lambda n: False, True), (False,),
                                               planted=True),
    }


# The self-test (--self-test): each path run with the pool started and N of 1,
# 2 and 3 under an allocator that fails nothing (VORLUNE_FAULT_NEVER_FAIL=1),
# with the outcome each case must be judged to have and the verdict on the
# path as a whole (None: none beyond its cases').
SELF_TEST_NS = [1, 2, 3]
PLANTED_NS = [1, 2]
NONE_FIRED = "no armed allocation failed in its 3 cases"
SELF_TEST = {
    # Real paths: nothing fails, so nothing was tested.
    "header new": ({1: NOT_FIRED, 2: NOT_FIRED, 3: NOT_FIRED}, NONE_FIRED),
    "load rgba8.kel": ({1: NOT_FIRED, 2: NOT_FIRED, 3: NOT_FIRED}, NONE_FIRED),
    "planted faults of a MemoryError path": ({1: "failed (MemoryError) although no allocation failed",
                                              2: "False instead of MemoryError", 3: NOT_FIRED}, None),
    "planted faults of a False path": ({1: "failed (False) although no allocation failed",
                                        2: "failed (False) although no allocation failed", 3: NOT_FIRED}, None),
}


# ---------------------------------------------------------------------------
# Fixtures, made through the library by the launcher (which never fails an
# allocation) into a folder the workers read.

def make_fixtures(vp, folder, data_dir):
    import numpy as np

    Q = vp.CompressorQuality
    linear = vp.ColourSpace.Linear
    rng = np.random.default_rng(11)

    def rgba(width, height, seed=0, **header):
        t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, width, height, **header))
        t.GetTextureData()[:] = np.random.default_rng(seed).integers(0, 256, t.GetTextureData().size, dtype=np.uint8)
        return t

    def save(t, name):
        path = os.path.join(folder, name)
        ok = t.SaveSurfaceToImageFile(path) if name.split(".")[-1] in ("png", "jpg", "bmp", "tga", "hdr") \
            else t.SaveToFile(path)
        assert ok, name

    def coded(source, fmt, quality, channel_type=vp.VariableType.UnsignedByteNorm):
        t = vp.KELTexture(source)
        assert t.Transcode(int(fmt), channel_type, linear, quality, maxThreads=1), fmt
        return t

    # A photograph, 16 x 16: loads and image saves.
    photo = vp.KELTexture(os.path.join(data_dir, "astronaut-256.png"))
    assert photo.Resize(16, 16, 1, vp.ResizeMode.Linear)
    rgba8 = vp.KELTexture(photo)
    assert rgba8.Transcode(RGBA8888, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.sRGB)
    save(rgba8, "rgba8.kel")
    for name in ("rgba8.ktx", "rgba8.ktx2", "rgba8.dds", "image.png", "image.jpg", "image.tga", "image.bmp",
                 "image.hdr"):
        save(rgba8, name)
    assert rgba8.SaveToFile(os.path.join(folder, "legacy.kel"), vp.LegacyApi.OGL)

    # Texture with meta data of several kinds, and one with a MIP chain.
    meta = vp.KELTexture(rgba8)
    meta.SetTextureBumpMap(2.0, "xyz")
    meta.SetTextureAtlas(np.arange(8, dtype=np.float32))
    meta.SetTextureOrientation([vp.Orientation.Right, vp.Orientation.Up, vp.Orientation.In])
    meta.AddMetaData(np.arange(9, dtype=np.uint8), 99)
    save(meta, "meta.kel")
    mips = vp.KELTexture(rgba8)
    assert mips.GenerateMIPMaps(vp.ResizeMode.Linear)
    save(mips, "mips.kel")

    # Noise: what the encoders code (64 x 64 gives 256 blocks, enough for the
    # block codecs to share their work out over the pool).
    noise = rgba(64, 64, seed=3, colourSpace=linear)
    save(noise, "noise.kel")

    # Block formats.
    small = rgba(16, 16, seed=5, colourSpace=linear)
    for name, fmt, quality in (("bc1", vp.PixelFormat.BC1, Q.KELTCFastest), ("bc3", vp.PixelFormat.BC3, Q.KELTCFastest),
                               ("bc4", BC4, Q.KELTCFastest), ("bc5", BC5, Q.KELTCFastest),
                               ("etc1", vp.PixelFormat.ETC1, Q.ETCFast),
                               ("etc2", vp.PixelFormat.ETC2_RGBA, Q.ETCFast),
                               ("eac", vp.PixelFormat.EAC_RG11, Q.ETCFast),
                               ("astc", vp.PixelFormat.ASTC_4x4, Q.ASTCVeryFast),
                               ("keltc", vp.PixelFormat.KELTCII_4bpp, Q.KELTCFast),
                               ("keltc1", vp.PixelFormat.KELTCI_2bpp_RGBA, Q.KELTCFastest),
                               ("etc1s", vp.PixelFormat.BASISU_ETC1S, Q.BASISULowest),
                               ("uastc", vp.PixelFormat.BASISU_UASTC, Q.BASISULowest)):
        save(coded(small, fmt, quality), f"{name}.kel")
    save(vp.KELTexture(os.path.join(folder, "bc3.kel")), "bc3.dds")
    save(vp.KELTexture(os.path.join(folder, "etc2.kel")), "etc2.ktx")
    save(vp.KELTexture(os.path.join(folder, "astc.kel")), "astc.astc")
    save(vp.KELTexture(os.path.join(folder, "etc1s.kel")), "etc1s.basis")
    save(vp.KELTexture(os.path.join(folder, "etc1s.kel")), "etc1s.ktx2")
    save(vp.KELTexture(os.path.join(folder, "uastc.kel")), "uastc.ktx2")

    # Float textures: RGBA and RGB, 16 x 16, some texels fully transparent.
    values = rng.random((16, 16, 4), dtype=np.float32) * 4
    values[4:9, 3:12, 3] = 0
    header = vp.KELTextureHeader(RGBA32F, 16, 16, colourSpace=linear, channelType=vp.VariableType.SignedFloat)
    save(vp.KELTexture(header, values.reshape(-1).view(np.uint8)), "float.kel")
    header = vp.KELTextureHeader(RGB32F, 16, 16, colourSpace=linear, channelType=vp.VariableType.SignedFloat)
    save(vp.KELTexture(header, np.ascontiguousarray(values[..., :3]).reshape(-1).view(np.uint8)), "float3.kel")
    save(coded(vp.KELTexture(os.path.join(folder, "float.kel")), vp.PixelFormat.ASTC_4x4, Q.ASTCVeryFast,
               vp.VariableType.SignedFloat), "astchdr.kel")

    # Holes to bleed into, on every level of a MIP chain and on two array
    # members: Bleed changes texels surface by surface.
    holes = rgba(16, 16, seed=8, numMipMaps=5, numArrayMembers=2, colourSpace=linear)
    data = holes.GetTextureData()
    data[3::4][data[3::4] < 128] = 0
    save(holes, "holes.kel")

    # An equirectangular panorama and a small float cube map.
    save(rgba(32, 16, seed=9, colourSpace=linear), "equirect.kel")
    cube = vp.KELTexture(vp.KELTextureHeader(RGBA32F, 8, 8, numFaces=6, colourSpace=linear,
                                             channelType=vp.VariableType.SignedFloat))
    cube.GetTextureData().view(np.float32)[:] = rng.random(8 * 8 * 6 * 4, dtype=np.float32)
    save(cube, "cube.kel")

    # A texture of more than 4 MiB, smooth so that its PNG codes quickly.
    large = vp.KELTexture(os.path.join(data_dir, "astronaut-256.png"))
    assert large.Resize(1152, 1152, 1, vp.ResizeMode.Linear)
    assert large.Transcode(RGBA8888, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.sRGB)
    assert large.GetTextureData().size > 4 << 20
    save(large, "large.kel")
    save(large, "large.png")

    # Image kinds the library only reads, written here by hand: a GIF of 4 x 4
    # (one colour table entry per texel, uncompressed LZW codes) and a PPM.
    with open(os.path.join(folder, "image.ppm"), "wb") as ppm:
        ppm.write(b"P6\n8 8\n255\n" + rng.integers(0, 256, 8 * 8 * 3, dtype=np.uint8).tobytes())
    with open(os.path.join(folder, "image.gif"), "wb") as gif:
        gif.write(gif_image(rng.integers(0, 4, 16).tolist(), 4, 4))


def gif_image(indices, width, height):
    """A GIF87a of a 4-colour table whose LZW stream sends a clear code before
    every pixel, so that the code width never grows."""
    out = bytearray(b"GIF87a" + width.to_bytes(2, "little") + height.to_bytes(2, "little") + bytes([0x81, 0, 0]))
    out += bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    out += b"," + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
    minimum = 2
    clear, end = 1 << minimum, (1 << minimum) + 1
    codes = []
    for index in indices:
        codes += [clear, index]
    codes.append(end)
    bits = 0
    count = 0
    stream = bytearray()
    for code in codes:
        bits |= code << count
        count += minimum + 1
        while count >= 8:
            stream.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        stream.append(bits & 0xFF)
    out.append(minimum)
    for start in range(0, len(stream), 255):
        chunk = stream[start:start + 255]
        out += bytes([len(chunk)]) + chunk
    out += b"\x00;"
    return bytes(out)


# ---------------------------------------------------------------------------
# The worker: one path in one pool mode, every N of the sample in a child.

class Allocator:
    def __init__(self):
        library = ctypes.CDLL(None)
        self.arm = library.vorlune_fault_arm
        self.arm.argtypes = [ctypes.c_long, ctypes.c_int]
        self.disarm = library.vorlune_fault_disarm
        self.count = library.vorlune_fault_count
        self.count.restype = ctypes.c_long
        self.fired = library.vorlune_fault_fired
        self.fired_holding_interpreter_lock = library.vorlune_fault_fired_holding_interpreter_lock
        self.live_bytes = library.vorlune_fault_live_bytes
        self.live_bytes.restype = ctypes.c_long


def thread_count():
    return len(os.listdir("/proc/self/task"))


def start_pool(vp):
    """Starts the pool's workers without giving them a task: a conversion this
    small runs on the calling thread alone, after asking the pool its size."""
    tiny = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 4, 4, colourSpace=vp.ColourSpace.Linear))
    assert tiny.Transcode(RGBA32F, vp.VariableType.SignedFloat, vp.ColourSpace.Linear)


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def texture_state(vp, t, folder):
    """Everything a texture holds: its description, the header fields the
    description leaves out, its data and the container it saves as (header and
    meta data included)."""
    if t is None or not isinstance(t, vp.KELTextureHeader):
        return None
    if not isinstance(t, vp.KELTexture):
        return [repr(t), int(t.GetTextureChannelType()), int(t.GetColourSpace()), t.GetTextureMetaDataSize(),
                t.GetTextureIsPreMultiplied()]
    kel = os.path.join(folder, "state.kel")
    saved = t.SaveToFile(kel)
    with open(kel, "rb") if saved else open(os.devnull, "rb") as f:
        container = f.read()
    if saved:
        os.remove(kel)
    return [repr(t), int(t.GetTextureChannelType()), int(t.GetColourSpace()), t.GetTextureMetaDataSize(),
            t.GetTextureIsPreMultiplied(), digest(bytes(t.GetTextureData())), saved, digest(container)]


def result_state(vp, path, result, subject, output, folder):
    """What a successful run gave, to compare with the first run's."""
    if path.kind == "make":
        if isinstance(result, vp.KELTextureHeader):
            return texture_state(vp, result, folder)
        return digest(bytes(memoryview(result).cast("B")))
    if path.kind == "save":
        with open(output, "rb") as f:
            return digest(f.read())
    return texture_state(vp, subject, folder)


def release_kept_memory(vp):
    """Has the library give back the memory it keeps for reuse (freed texture
    buffers, idle codec contexts), which it does when an allocation fails for
    good: asks for a texture of 64 MiB with less address space left."""
    import resource
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (16 << 20), hard))
    try:
        vp.KELTexture(vp.KELTextureHeader(RGBA8888, 4096, 4096))
    except MemoryError:
        pass
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def is_empty(vp, result):
    return isinstance(result, vp.KELTexture) and (result.GetTextureWidth(0) == 0 or result.GetTextureData().size == 0)


def files_beside(folder):
    return sorted(os.listdir(folder))


# What a failed call may still hold of the allocations made during it: the
# interpreter's own small records (32 bytes after every failure seen), with a
# margin. The image writers' scratch rows that a leak would lose are 64 bytes
# and up.
LEAK_SLACK = 48

OLD_FILE = b"an old file that a failed save must keep\n" * 3


def run_case(vp, allocator, path, subject_file, fixtures, folder, n, scope, pool, reference, report):
    """One child: the path with allocation `n` failed (0: none, which measures
    the path). Reports its findings through `report` (a dict written at
    the end) and returns nothing; the parent reads how it ended."""
    out_folder = os.path.join(folder, "out")
    os.makedirs(out_folder, exist_ok=True)
    output = os.path.join(out_folder, "file" + (os.path.splitext(path.name)[1] or ".kel"))

    def fresh_subject():
        return vp.KELTexture(subject_file) if subject_file else None

    if pool == "started":
        start_pool(vp)
    elif thread_count() != 1:
        report["outcome"] = "harness: threads running before the path"
        return
    if pool == "started" and path.leak_checked:
        # Tables the library builds on first use and keeps (ASTC block
        # sizes, for one) are made now, so that they do not count as leaked.
        path.run(vp, fresh_subject(), fixtures, output)()
    subject = fresh_subject()
    before = texture_state(vp, subject, folder)
    if path.kind == "save":
        with open(output, "wb") as f:
            f.write(OLD_FILE)
    entries_before = files_beside(out_folder)

    report["phase"] = "call"
    error = None
    result = None
    call = path.run(vp, subject, fixtures, output)
    global armed_n
    armed_n = n
    allocator.arm(n, scope)
    try:
        result = call()
    except Exception as caught:  # judged below
        error = caught
    allocator.disarm()
    armed_n = 0
    report["fired"] = bool(allocator.fired())
    report["count"] = allocator.count()
    # Whether the failed allocation was the interpreter's or the module's
    # (arguments, dispatch, the object's lock) rather than the library's,
    # which runs with the interpreter lock released.
    before_library = report["fired"] and allocator.fired_holding_interpreter_lock() == 1
    report["before library"] = before_library

    failed = error is not None or result is False
    # A shortage met before the call reaches the library raises MemoryError
    # on every path, whatever the library reports.
    if isinstance(error, MemoryError) and before_library:
        pass
    elif error is not None and type(error).__name__ not in path.failures:
        report["outcome"] = f"exception {type(error).__name__}: {error}"
        return
    if result is False and False not in path.failures:
        report["outcome"] = "False instead of MemoryError"
        return
    # A failure needs a cause: with nothing failed, the path must succeed.
    if failed and not report["fired"]:
        what = type(error).__name__ if error is not None else repr(result)
        report["outcome"] = f"failed ({what}) although no allocation failed"
        return
    if path.kind == "make" and is_empty(vp, result):
        report["outcome"] = "empty texture instead of MemoryError"
        return
    # Header setters return nothing.
    if not failed and path.kind != "make" and result not in (True, None):
        report["outcome"] = f"result {result!r}"
        return

    if failed:
        error = None
        result = None
        # What the failed call still holds of its allocations, but for what
        # the library keeps for reuse, is a leak.
        if path.leak_checked:
            release_kept_memory(vp)
            report["live"] = allocator.live_bytes()
        if texture_state(vp, subject, folder) != before:
            report["outcome"] = "texture changed on failure"
            return
        if path.kind == "save":
            with open(output, "rb") as f:
                if f.read() != OLD_FILE:
                    report["outcome"] = "old file changed by a failed save"
                    return
        if files_beside(out_folder) != entries_before:
            report["outcome"] = f"files left by a failed call: {files_beside(out_folder)}"
            return
        report["outcome"] = FAILED
    else:
        state = result_state(vp, path, result, subject, output, folder)
        if n == 0:
            report["state"] = state
        elif state != reference:
            report["outcome"] = "succeeded with a different result"
            return
        if path.kind == "save" and files_beside(out_folder) != entries_before:
            report["outcome"] = f"files left beside the saved file: {files_beside(out_folder)}"
            return
        result = None
        report["outcome"] = OK if report["fired"] or n == 0 else NOT_FIRED

    # The same process runs the path again with nothing failed.
    report["phase"] = "rerun"
    subject = fresh_subject()
    again = path.run(vp, subject, fixtures, output)()
    if path.kind != "make" and again not in (True, None):
        report["outcome"] = f"rerun without a failure gave {again!r}"
        return
    state = result_state(vp, path, again, subject, output, folder)
    if state != (report["state"] if n == 0 else reference):
        report["outcome"] = "rerun without a failure gave a different result"
        return
    report["phase"] = "done"


def pool_start_bytes(vp, allocator):
    """What starting the pool keeps allocated (its workers' records), measured
    in a child: a path that starts the pool itself may keep that much after a
    clean failure."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        allocator.arm(0, 0)
        start_pool(vp)
        allocator.disarm()
        os.write(writer, str(allocator.live_bytes()).encode())
        os._exit(0)
    os.close(writer)
    with os.fdopen(reader) as f:
        text = f.read()
    os.waitpid(pid, 0)
    return int(text or 0)


def fork_case(vp, allocator, path, subject_file, fixtures, folder, n, scope, pool, reference, timeout):
    """Runs one case in a forked child; returns the child's report with the
    way it ended."""
    case_folder = tempfile.mkdtemp(prefix=f"n{n}-", dir=folder)
    reader, writer = os.pipe()
    stderr_file = os.path.join(case_folder, "stderr")
    pid = os.fork()
    if pid == 0:
        # A collection would write to every object the child shares with its
        # parent, which costs more than the case itself, and would free
        # blocks in the middle of a measurement.
        gc.disable()
        os.close(reader)
        status = 0

        # Progress goes out as it is made, so that a child that dies or hangs
        # still tells where.
        class Report(dict):
            def __setitem__(self, key, value):
                dict.__setitem__(self, key, value)
                os.write(writer, (json.dumps({key: value}) + "\n").encode())
        report = Report()
        try:
            fd = os.open(stderr_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
            os.dup2(fd, 2)
            os.close(fd)
            report["phase"] = "setup"
            run_case(vp, allocator, path, subject_file, fixtures, case_folder, n, scope, pool, reference, report)
        except BaseException:
            traceback.print_exc()
            report["outcome"] = f"harness error in phase {report.get('phase')}: " + \
                traceback.format_exc(limit=-1).strip().splitlines()[-1]
            status = 3
        finally:
            try:
                os.write(writer, (json.dumps({"final": dict(report)}) + "\n").encode())
            finally:
                os._exit(status)
    os.close(writer)
    os.set_blocking(reader, False)
    chunks = []
    started = time.monotonic()
    status = None
    while True:
        try:
            while chunk := os.read(reader, 65536):
                chunks.append(chunk)
        except BlockingIOError:
            pass
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() - started > timeout:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            status = None
            break
        time.sleep(0.002)
    try:
        while chunk := os.read(reader, 65536):
            chunks.append(chunk)
    except BlockingIOError:
        pass
    os.close(reader)
    report = {}
    for line in b"".join(chunks).decode(errors="replace").splitlines():
        item = json.loads(line)
        report.update(item.get("final", item))
    if status is None:
        report["outcome"] = f"hang (killed after {timeout:g} s in phase {report.get('phase', 'setup')})"
    elif os.WIFSIGNALED(status):
        report["outcome"] = f"signal {signal.Signals(os.WTERMSIG(status)).name} in phase {report.get('phase')}"
    elif os.WEXITSTATUS(status) not in (0, 3):
        report["outcome"] = f"exit status {os.WEXITSTATUS(status)} in phase {report.get('phase')}"
    elif report.get("phase") != "done" and report.get("outcome") in CLEAN + (None,):
        report["outcome"] = f"ended in phase {report.get('phase')}"
    with open(stderr_file, errors="replace") as f:
        report["stderr"] = f.read()[-3000:]
    shutil.rmtree(case_folder, ignore_errors=True)
    return report


def sample_of(count, limit, spread):
    """Every N up to `limit`, then `spread` more spread evenly up to `count`."""
    ns = list(range(1, min(count, limit) + 1))
    if count > limit and spread > 0:
        step = (count - limit) / spread
        ns += sorted({limit + max(1, round(step * (i + 1))) for i in range(spread)})
    return ns


def worker(arguments):
    """Runs one path in one pool mode; prints one JSON line per case."""
    import VorlunePy as vp

    allocator = Allocator()
    path = build_paths()[arguments.worker]
    path.name = arguments.worker
    fixtures = arguments.fixtures
    subject_file = os.path.join(fixtures, path.subject) if path.subject else None
    # Children write their files to memory where the system offers it.
    folder = tempfile.mkdtemp(prefix="fault-sweep-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        if thread_count() != 1:
            raise SystemExit("the worker runs threads before forking")
        started = time.monotonic()
        measured = fork_case(vp, allocator, path, subject_file, fixtures, folder, 0, arguments.scope,
                             arguments.pool, None, arguments.timeout)
        # A case that takes twenty times as long as the run without a
        # failure hangs (five seconds at least, as a busy machine may pause
        # a child that long).
        timeout = min(arguments.timeout, max(5.0, 20 * (time.monotonic() - started)))
        if measured.get("outcome") != OK:
            print(json.dumps({"n": 0, "outcome": "run without a failure: " + str(measured.get("outcome")),
                              "stderr": measured.get("stderr", "")}), flush=True)
            return
        count = measured["count"]
        reference = measured["state"]
        # What a clean failure may still hold: what the run without a failure
        # kept of its own allocations beyond its result (pool threads started
        # inside the path, memory kept for reuse).
        allowance = LEAK_SLACK + (pool_start_bytes(vp, allocator) if arguments.pool == "first-use" else 0)
        print(json.dumps({"n": 0, "count": count}), flush=True)
        if arguments.n:
            ns = arguments.n
        else:
            limit, spread = SAMPLES[arguments.sample]
            ns = sample_of(count, limit, spread)
        for n in ns:
            report = fork_case(vp, allocator, path, subject_file, fixtures, folder, n, arguments.scope,
                               arguments.pool, reference, timeout)
            outcome = report.get("outcome")
            live = report.get("live")
            if outcome == FAILED and path.leak_checked and live is not None and (live < 0 or live > allowance):
                outcome = f"leak: a failed call kept {live} bytes" if live >= 0 else "leak: too many blocks kept"
            print(json.dumps({"n": n, "outcome": outcome, "fired": report.get("fired"),
                              "live": report.get("live"), "stderr": report.get("stderr", "")}), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------------------
# The launcher.

def sanitized_build(module_dir):
    """Whether the module was built with a sanitizer (its runtime is among the
    libraries it needs)."""
    for name in os.listdir(module_dir):
        if name.startswith("VorlunePy") and name.endswith(".so"):
            needed = subprocess.run(["ldd", os.path.join(module_dir, name)], capture_output=True, text=True).stdout
            return any(runtime in needed for runtime in ("libasan", "libtsan", "libubsan"))
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--allocator", required=True)
    parser.add_argument("--data-dir", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                           "Data"))
    parser.add_argument("--sample", choices=sorted(SAMPLES), default="full")
    parser.add_argument("--paths", default="", help="a regular expression the path names must match")
    parser.add_argument("--pool", choices=("started", "first-use", "both"), default="both")
    parser.add_argument("--scope", type=int, choices=(0, 1), default=0)
    parser.add_argument("--n", type=lambda text: [int(v) for v in text.split(",")], default=None)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--list", action="store_true", help="list the paths and end")
    parser.add_argument("--skip", help="report the run skipped for this reason")
    parser.add_argument("--self-test", action="store_true",
                        help="check the sweep's judging of cases with an allocator that fails nothing")
    parser.add_argument("--results", help="a file each path's cases are appended to as the path ends (JSON lines); "
                                          "with --summarize, prints what earlier runs appended there")
    parser.add_argument("--summarize", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--fixtures", help="a folder to keep the fixtures in between runs (made when empty)")
    arguments = parser.parse_args()
    sys.path.insert(0, os.path.abspath(arguments.module_dir))

    if arguments.worker:
        worker(arguments)
        return 0

    if arguments.summarize:
        with open(arguments.results) as f:
            return summarize(arguments, [json.loads(line) for line in f], 0.0)
    # The short sample leaves out the paths of large textures; only the
    # self-test runs the planted ones.
    paths = [name for name, path in build_paths().items() if re.search(arguments.paths, name) and
             (arguments.sample == "full" or not path.large) and not path.planted]
    if arguments.self_test:
        paths = list(SELF_TEST)
        arguments.pool = "started"
        arguments.n = SELF_TEST_NS
    if arguments.list:
        print("\n".join(paths))
        return 0
    if arguments.skip or sanitized_build(arguments.module_dir):
        print(f"skipped: {arguments.skip or 'a sanitizer build brings its own allocator'}")
        return SKIPPED
    if not os.path.exists(arguments.allocator):
        raise SystemExit(f"no failing allocator at {arguments.allocator}")
    if not paths:
        raise SystemExit(f"no path matches {arguments.paths!r}")

    import VorlunePy as vp

    if arguments.fixtures:
        # A folder of fixtures kept between runs, made when empty.
        os.makedirs(arguments.fixtures, exist_ok=True)
        if not os.listdir(arguments.fixtures):
            make_fixtures(vp, arguments.fixtures, arguments.data_dir)
        return launch(arguments, paths, os.path.abspath(arguments.fixtures))
    fixtures = tempfile.mkdtemp(prefix="fault-sweep-fixtures-")
    try:
        make_fixtures(vp, fixtures, arguments.data_dir)
        return launch(arguments, paths, fixtures)
    finally:
        shutil.rmtree(fixtures, ignore_errors=True)


def launch(arguments, paths, fixtures):
    pools = ("started", "first-use") if arguments.pool == "both" else (arguments.pool,)
    jobs = [(name, pool) for name in paths for pool in pools]
    environment = dict(os.environ, LD_PRELOAD=os.path.abspath(arguments.allocator),
                       PYTHONPATH=os.path.abspath(arguments.module_dir), PYTHONDONTWRITEBYTECODE="1")
    if arguments.self_test:
        environment["VORLUNE_FAULT_NEVER_FAIL"] = "1"
    running = {}
    records = []
    started = time.monotonic()
    pending = list(reversed(jobs))
    done = 0
    while pending or running:
        while pending and len(running) < max(1, arguments.jobs):
            name, pool = pending.pop()
            command = [sys.executable, os.path.abspath(__file__), "--module-dir", arguments.module_dir,
                       "--allocator", arguments.allocator, "--worker", name, "--fixtures", fixtures,
                       "--pool", pool, "--scope", str(arguments.scope), "--sample", arguments.sample,
                       "--timeout", str(arguments.timeout)]
            if arguments.n:
                command += ["--n", ",".join(map(str, arguments.n))]
            running[subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)] = (name, pool)
        finished = [process for process in running if process.poll() is not None]
        if not finished:
            time.sleep(0.05)
            continue
        for process in finished:
            name, pool = running.pop(process)
            stdout, stderr = process.communicate()
            lines = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
            if process.returncode != 0 or not lines:
                lines = [{"n": None, "outcome": f"worker ended with status {process.returncode}",
                          "stderr": stderr[-3000:]}]
            for line in lines:
                line.update(path=name, pool=pool, scope=arguments.scope)
            records += lines
            if arguments.results:
                with open(arguments.results, "a") as f:
                    f.writelines(json.dumps(line) + "\n" for line in lines)
            # Progress, on the error stream so that the totals stay apart.
            done += 1
            outcomes = collections.Counter(line["outcome"] for line in lines if line["n"] != 0)
            print(f"[{done}/{len(jobs)}] {name} [pool {pool}]: {outcomes[OK]} ok, {outcomes[FAILED]} failed, "
                  f"{outcomes[NOT_FIRED]} not fired, {sum(outcomes.values()) - sum(outcomes[o] for o in CLEAN)} "
                  "faulty", file=sys.stderr, flush=True)
    if arguments.self_test:
        summarize(arguments, records, time.monotonic() - started)
        return self_test_verdict(records)
    return summarize(arguments, records, time.monotonic() - started)


def self_test_verdict(records):
    """Compares every case's outcome, and every path's verdict, with those
    SELF_TEST expects; prints each difference and returns 1 when there is one."""
    wrong = []
    ns = collections.defaultdict(list)
    for line in records:
        if line["n"] == 0:
            if "count" not in line:
                wrong.append(f"{line['path']}: the run without a failure: {line['outcome']}")
            continue
        if line["n"] is None:
            wrong.append(f"{line['path']}: {line['outcome']}")
            continue
        ns[line["path"]].append(line["n"])
        expected = SELF_TEST[line["path"]][0].get(line["n"])
        if line["outcome"] != expected:
            wrong.append(f"{line['path']} N={line['n']}: judged {line['outcome']!r}, expected {expected!r}")
    _, faults, _, _ = judge(records)
    for name, (_, verdict) in SELF_TEST.items():
        if sorted(ns[name]) != SELF_TEST_NS:
            wrong.append(f"{name}: cases {sorted(ns[name])} ran, expected {SELF_TEST_NS}")
        verdicts = [outcome for path, _, n, outcome, _ in faults if path == name and n is None]
        if verdicts != ([verdict] if verdict else []):
            wrong.append(f"{name}: path verdicts {verdicts}, expected {[verdict] if verdict else []}")
    print()
    if wrong:
        print("Self-test: the sweep misjudged these:\n- " + "\n- ".join(wrong))
        return 1
    print(f"Self-test: all {len(SELF_TEST) * len(SELF_TEST_NS)} cases and {len(SELF_TEST)} paths judged as expected")
    return 0


def symbolized(stderr):
    """The child's standard error with the frames of a stack the failing
    allocator wrote on a fatal signal ("library(+0xoffset)[address]") named
    by addr2line: function, file and line."""
    lines = []
    for line in stderr.splitlines():
        frame = re.match(r"(/\S+)\(\+(0x[0-9a-f]+)\)\[", line)
        if frame and shutil.which("addr2line"):
            named = subprocess.run(["addr2line", "-f", "-C", "-e", frame.group(1), frame.group(2)],
                                   capture_output=True, text=True).stdout.split("\n")
            if named and named[0] not in ("", "??"):
                line = f"{os.path.basename(frame.group(1))}: {named[0][:160]} ({os.path.basename(named[1])})"
        lines.append(line)
    return "\n".join(lines)


def judge(records):
    """The totals per path run and outcome, the faulty cases and path runs
    ((path, pool, N or None for the path as a whole, outcome, standard
    error)), the allocation counts and the path runs none of whose cases
    fired."""
    totals = collections.defaultdict(collections.Counter)
    faults = []
    counts = {}
    # The cases of each path run, and those whose armed allocation failed.
    cases_run = collections.Counter()
    fired = collections.Counter()
    for line in records:
        name, pool = line["path"], line["pool"]
        key = f"{name} [pool {pool}]"
        if line["n"] == 0 and "count" in line:
            counts[key] = line["count"]
            continue
        outcome = line["outcome"]
        totals[key][outcome if outcome in CLEAN else "FAULT"] += 1
        if outcome not in CLEAN:
            faults.append((name, pool, line["n"], outcome, line.get("stderr", "")))
        if line["n"]:
            cases_run[key] += 1
            fired[key] += bool(line.get("fired"))
    # A path that ran but never had its armed allocation fail tested nothing:
    # the allocator fails nothing, or the sample missed every allocation.
    unfired = [key for key in sorted(counts) if not fired[key] and not totals[key]["FAULT"]]
    for key in unfired:
        name, pool = key.rsplit(" [pool ", 1)
        faults.append((name, pool[:-1], None, f"no armed allocation failed in its {cases_run[key]} cases", ""))
    return totals, faults, counts, unfired


def summarize(arguments, records, seconds):
    """Prints totals per path and outcome, then every faulty case; returns 1
    when there is one."""
    totals, faults, counts, unfired = judge(records)
    # Totals per path and outcome.
    width = max(len(key) for key in totals) if totals else 10
    print(f"{'path':<{width}}  {'allocs':>7}  {'ok':>5}  {'failed':>6}  {'not fired':>9}  {'FAULT':>5}")
    for key in sorted(totals):
        counter = totals[key]
        print(f"{key:<{width}}  {counts.get(key, '-'):>7}  {counter[OK]:>5}  {counter[FAILED]:>6}  "
              f"{counter[NOT_FIRED]:>9}  {counter['FAULT'] if key not in unfired else 'NONE FIRED':>5}")
    grand = collections.Counter()
    for counter in totals.values():
        grand.update(counter)
    print(f"\n{len(totals)} path runs, {sum(grand.values())} cases: {grand[OK]} ok, {grand[FAILED]} failed cleanly, "
          f"{grand[NOT_FIRED]} not fired (nothing failed, counted apart), {grand['FAULT']} faulty; "
          f"{len(unfired)} path runs none of whose cases fired ({seconds:.0f} s)")

    if faults:
        print("\nFaulty cases (path, pool, N: outcome), each rerun alone by the command below it:")
        by_outcome = collections.defaultdict(list)
        for name, pool, n, outcome, stderr in faults:
            by_outcome[(name, pool, outcome)].append((n, stderr))
        for (name, pool, outcome), cases in sorted(by_outcome.items(), key=lambda item: str(item[0])):
            ns = [n for n, _ in cases]
            print(f"- {name} [pool {pool}] " + (f"N={','.join(map(str, ns))}" if ns[0] is not None else "path") +
                  f": {outcome}")
            print(f"    rerun: bash Scripts/fault-sweep.sh --paths '^{re.escape(name)}$' --pool {pool} "
                  f"--scope {arguments.scope} " + (f"--n {ns[0]}" if ns[0] is not None else
                                                   f"--sample {arguments.sample}"))
            stderr = cases[0][1].strip()
            if stderr and (len(faults) < 20 or arguments.n):
                # What the child wrote before any stack, then the stack's
                # innermost frames, less the interpreter's own.
                text = symbolized(stderr).splitlines()
                heading = text.index("fatal signal; the stack:") if "fatal signal; the stack:" in text else len(text)
                frames = [line for line in text[heading:] if not re.search(r"/usr/bin/python|__libc_start", line)]
                print("    " + "\n    ".join(text[max(0, heading - 6):heading] + frames[:18]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
