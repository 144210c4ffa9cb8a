"""Loads, copies, data views, meta-data copies and converted arguments when
one allocation fails.

Each call of the table below is run once for every allocation it makes (its
own, the interpreter's and the library's), with exactly that allocation
failed by the failing allocator (Tests/FaultInjection/FailingAllocator.c).
Every run must end normally: with what the call gives when nothing fails,
or with MemoryError and nothing left allocated, so that a texture or header
the call had already made is freed with the failure. A load that fails for
want of memory must not pass for a file that cannot be read (an empty
texture), a meta-data copy that runs short not for a missing block (an empty
array), and a shortage while arguments are converted not for arguments of
the wrong type (TypeError).

The runs are forked, one per allocation, from a fresh interpreter that has
the allocator preloaded and runs this file as a script; it prints what each
run gave.

Skipped where the allocator is not built (sanitizer builds, whose runtimes
bring their own allocators)."""
import copy
import ctypes
import hashlib
import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import VorlunePy as vp
from child_status import wait_or_kill

RGBA8888 = 0x0808080861626772
LINEAR = vp.ColourSpace.Linear
UNORM = vp.VariableType.UnsignedByteNorm
SIZE = 256  # 256 KiB of RGBA texels: far above what a run may leave behind
LEFT_BEHIND = 64 << 10  # what a run may leave allocated (the interpreter's caches)

# What a run gives.
AS_WITHOUT_FAILURE = "as without failure"
MEMORY_ERROR = "MemoryError"
WRONG_RESULT = "a result other than without failure"  # an empty texture among them
LEFT_ALLOCATED = "MemoryError, with memory left allocated"
OTHER_EXCEPTION = "another exception"


def sanitized():
    """Whether a sanitizer runtime is loaded into this process."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    return any(runtime in text for runtime in ("libasan", "libtsan", "libubsan"))


def failing_allocator():
    """The preloadable allocator built beside the module, or None (always in
    a sanitized process, whose allocator is the sanitizer's)."""
    if sanitized():
        return None
    path = os.environ.get("VORLUNE_FAILING_ALLOCATOR")
    if path is None:
        path = pathlib.Path(vp.__file__).resolve().parent.parent / "Tests" / "libVorluneFailingAllocator.so"
    return str(path) if os.path.exists(path) else None


def noise_texture(size=SIZE):
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, size, size, colourSpace=LINEAR))
    t.GetTextureData()[:] = np.random.default_rng(5).integers(0, 256, size * size * 4, dtype=np.uint8)
    return t


def make_files(folder):
    """A file of each container and image kind the library reads, by name."""
    noise = noise_texture()
    files = {}
    for ext in ("kel", "ktx", "ktx2", "dds"):
        files[ext] = os.path.join(folder, "noise." + ext)
        assert noise.SaveToFile(files[ext])
    for ext, fmt, quality in (("astc", vp.PixelFormat.ASTC_4x4, vp.CompressorQuality.ASTCVeryFast),
                              ("basis", vp.PixelFormat.BASISU_ETC1S, vp.CompressorQuality.BASISULowest)):
        coded = noise_texture(64)
        assert coded.Transcode(int(fmt), UNORM, LINEAR, quality)
        files[ext] = os.path.join(folder, "noise." + ext)
        assert coded.SaveToFile(files[ext])
    for ext in ("png", "jpg", "bmp", "tga", "hdr"):
        files[ext] = os.path.join(folder, "image." + ext)
        assert noise.SaveSurfaceToImageFile(files[ext])
    return files


def with_meta_data(header):
    """`header` with a meta-data block as large as the texels, so that a
    header left allocated shows."""
    header.AddMetaData(np.arange(SIZE * SIZE * 4, dtype=np.uint32).astype(np.uint8), 1)
    return header


def cases(folder):
    """{name: (setup, call)}: `setup()` makes the call's arguments, `call(*args)`
    the object under test."""
    files = make_files(folder)
    table = {}
    for kind, path in files.items():
        table[f"load {kind}"] = (lambda path=path: (path,), vp.KELTexture)
    table["load kel from bytes"] = (lambda: (np.fromfile(files["kel"], np.uint8),), vp.KELTexture)
    header = lambda: (with_meta_data(vp.KELTextureHeader(RGBA8888, SIZE, SIZE)),)
    table.update({
        "texture copy": (lambda: (noise_texture(),), vp.KELTexture),
        "texture copy.copy": (lambda: (noise_texture(),), copy.copy),
        "texture copy.deepcopy": (lambda: (noise_texture(),), copy.deepcopy),
        "texture from header": (header, vp.KELTexture),
        "texture from header and data": (lambda: (vp.KELTextureHeader(RGBA8888, SIZE, SIZE),
                                                  noise_texture().GetTextureData()), vp.KELTexture),
        "header": (lambda: (RGBA8888, SIZE, SIZE), vp.KELTextureHeader),
        "header copy": (header, vp.KELTextureHeader),
        "header copy.copy": (header, copy.copy),
        "header copy.deepcopy": (header, copy.deepcopy),
        "data view": (lambda: (noise_texture(),), lambda t: t.GetTextureData()),
    })
    # Arguments converted on the way in (an enumerator for a number, lists
    # for arrays) and results copied on the way out.
    table.update({
        "meta-data block": (header, lambda h: h.GetMetaDataBlock(1)),
        "meta-data block by enumerator": (header, lambda h: h.GetMetaDataBlock(vp.ColourSpace.sRGB)),
        "copy channels from lists": (lambda: (noise_texture(4), noise_texture(4)),
                                     lambda t, s: t.CopyChannels(s, [0, 1], [2, 3]) and t),
    })
    return table


def snapshot(result):
    """What a call gave, comparable across processes."""
    if isinstance(result, vp.KELTextureHeader):
        parts = [result.GetTextureWidth(0), result.GetTextureHeight(0), result.GetTexturePixelFormat(),
                 result.GetTextureMetaDataSize()]
        if isinstance(result, vp.KELTexture):
            parts.append(hashlib.sha256(result.GetTextureData()).hexdigest())
        return repr(parts)
    return hashlib.sha256(np.asarray(result)).hexdigest()


def sweep(case, setup, call):
    """Runs the call once per allocation it makes, failing that allocation;
    returns {what the run gave: [allocation numbers]}."""
    libc = ctypes.CDLL(None)
    arm, disarm, count = libc.vorlune_fault_arm, libc.vorlune_fault_disarm, libc.vorlune_fault_count
    arm.argtypes, count.restype = [ctypes.c_long, ctypes.c_int], ctypes.c_long

    class MallocInfo(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
    libc.mallinfo2.restype = MallocInfo

    def allocated():
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd

    args = setup()
    expected = snapshot(call(*args))
    arm(0, 0)
    call(*args)
    allocations = count()
    disarm()
    del args
    outcomes = {}
    for n in range(1, allocations + 1):
        pid = os.fork()
        if pid == 0:
            status = OTHER_EXCEPTION
            try:
                before = allocated()
                args = setup()
                arm(n, 0)
                try:
                    result = call(*args)
                except MemoryError:
                    result = MemoryError
                disarm()
                if result is not MemoryError:
                    status = AS_WITHOUT_FAILURE if snapshot(result) == expected else WRONG_RESULT
                else:
                    # Out of the handler, no traceback holds the arguments.
                    del args
                    status = MEMORY_ERROR if allocated() - before < LEFT_BEHIND else LEFT_ALLOCATED
            except BaseException:
                pass
            os._exit(list(OUTCOMES).index(status))
        status = wait_or_kill(pid, 60)
        if status is None:
            outcome = "hang"
        else:
            outcome = (f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status)
                       else list(OUTCOMES)[os.WEXITSTATUS(status)])
        outcomes.setdefault(outcome, []).append(n)
    return outcomes


OUTCOMES = [AS_WITHOUT_FAILURE, MEMORY_ERROR, WRONG_RESULT, LEFT_ALLOCATED, OTHER_EXCEPTION]


def run_sweeps(names, allocator, folder):
    """The sweeps of the cases `names`, in a fresh interpreter that has the
    allocator preloaded: {case: {outcome: [allocation numbers]}}."""
    # The interpreter's small objects come from its own pools, which ask the
    # system for memory only now and then; taken from malloc, every one of
    # them is a run.
    env = dict(os.environ, LD_PRELOAD=allocator, PYTHONMALLOC="malloc")
    result = subprocess.run([sys.executable, __file__, str(folder), *names], env=env, capture_output=True,
                            text=True, timeout=900)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


CASE_GROUPS = {
    "containers": ["load kel", "load ktx", "load ktx2", "load dds", "load astc", "load basis",
                   "load kel from bytes"],
    "images": ["load png", "load jpg", "load bmp", "load tga", "load hdr"],
    "copies": ["texture copy", "texture copy.copy", "texture copy.deepcopy", "texture from header",
               "texture from header and data", "header", "header copy", "header copy.copy",
               "header copy.deepcopy"],
    "data view": ["data view"],
    "arguments and results": ["meta-data block", "meta-data block by enumerator", "copy channels from lists"],
}


@pytest.mark.parametrize("group", CASE_GROUPS)
def test_every_failed_allocation_gives_the_result_or_memory_error(group, tmp_path):
    allocator = failing_allocator()
    if allocator is None:
        pytest.skip("the failing allocator is not built (sanitizer builds)")
    outcomes = run_sweeps(CASE_GROUPS[group], allocator, tmp_path)
    wrong = {case: {outcome: runs for outcome, runs in found.items()
                    if outcome not in (AS_WITHOUT_FAILURE, MEMORY_ERROR)}
             for case, found in outcomes.items()}
    assert not {case: found for case, found in wrong.items() if found}, outcomes
    # Each call allocates, so some run failed with MemoryError.
    assert all(found.get(MEMORY_ERROR) for found in outcomes.values()), outcomes


if __name__ == "__main__":
    folder, names = sys.argv[1], sys.argv[2:]
    table = cases(folder)
    print(json.dumps({name: sweep(name, *table[name]) for name in names}))
