"""Scripts and the pool's workers when the address space runs short.

Operations and copies that need more than is left raise MemoryError with the
texture as it was, while Transcode answers False; the module keeps working
once memory is back.

Codecs on the pool's workers end normally too, and so do calls that start
threads with barely room for their stacks, and workers whose first task
throws with no memory left.

Each case runs in a forked child that limits its address space (RLIMIT_AS)
and then codes a texture through the module. The module is loaded with
dlopen, as every Python extension is, so these cases also cover what a C++
test binary cannot show: storage that the C library sets up for the module
lazily, on a thread's first touch, and that ends the process when it cannot.
Every child must end normally, with a right result or a clean failure that
leaves the texture as it was.

The children are forked from a fresh interpreter that runs this file as a
script. In the test process, threads that ran earlier tests hold allocator
arenas, and a forked child hands those to its new pool workers, which then
never ask the system for memory in their first task; in a fresh process, as
in a real program, they do.

Skipped in sanitizer builds: their runtimes reserve terabytes of address
space, so no limit leaves a known amount of room."""
import hashlib
import json
import mmap
import os
import resource
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import VorlunePy as vp
from child_status import CHANGED_ON_FAILURE, FAILED_CLEANLY, OTHER_EXCEPTION, SUCCEEDED, WRONG_RESULT

RGBA8888 = 0x0808080861626772
RGBA32F = 0x2020202061626772
BC4 = 12  # not among the module's PixelFormat names
BC5 = 13
UNORM = vp.VariableType.UnsignedByteNorm
LINEAR = vp.ColourSpace.Linear
Q = vp.CompressorQuality



def sanitized():
    """Whether a sanitizer runtime is loaded into this process."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    return any(runtime in text for runtime in ("libasan", "libtsan", "libubsan"))


pytestmark = pytest.mark.skipif(sanitized(), reason="sanitizers reserve huge address space")


def noise_texture(size, seed=7):
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, size, size, colourSpace=LINEAR))
    t.GetTextureData()[:] = np.random.default_rng(seed).integers(0, 256, size * size * 4, dtype=np.uint8)
    return t


def snapshot(t):
    """The texture's format and a digest of its data, taken from the module's
    view of the data without a copy, so that it also works with no room."""
    return t.GetTexturePixelFormat(), hashlib.sha256(t.GetTextureData()).digest()


def mapped_bytes():
    """The address space this process has mapped, what RLIMIT_AS counts."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


def start_pool():
    """Starts the pool's workers without giving them a task: a conversion this
    small runs on the calling thread alone, after asking the pool its size."""
    tiny = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 4, 4, colourSpace=LINEAR))
    assert tiny.Transcode(RGBA32F, vp.VariableType.SignedFloat, LINEAR)


def encoder(fmt, quality):
    return lambda t, threads: t.Transcode(int(fmt), UNORM, LINEAR, quality, maxThreads=threads)


def codec_cases(size):
    """The codecs that run on the pool's workers, each as (source, code); the
    ETC2 decode starts from an ETC2 texture."""
    noise = noise_texture(size)
    etc2 = vp.KELTexture(noise)
    assert encoder(vp.PixelFormat.ETC2_RGBA, Q.ETCFast)(etc2, 1)
    return {
        "BC1": (noise, encoder(vp.PixelFormat.BC1, Q.KELTCFastest)),
        "BC3": (noise, encoder(vp.PixelFormat.BC3, Q.KELTCFastest)),
        "BC4": (noise, encoder(BC4, Q.KELTCFastest)),
        "BC5": (noise, encoder(BC5, Q.KELTCFastest)),
        "ETC1": (noise, encoder(vp.PixelFormat.ETC1, Q.ETCFast)),
        "ETC2": (noise, encoder(vp.PixelFormat.ETC2_RGBA, Q.ETCFast)),
        "EAC": (noise, encoder(vp.PixelFormat.EAC_RG11, Q.ETCFast)),
        "ASTC 4x4": (noise, encoder(vp.PixelFormat.ASTC_4x4, Q.ASTCVeryFast)),
        "KELTC fast path": (noise, encoder(vp.PixelFormat.KELTCII_4bpp, Q.KELTCFastest)),
        "ETC2 decode": (etc2, lambda t, threads: t.Transcode(RGBA8888, UNORM, LINEAR, maxThreads=threads)),
    }


def expected_outcome(source, code):
    """The texture before the call and after it, without a limit. The calling
    thread codes it alone (codecs give the same bytes for any thread count),
    so that no pool worker of this process takes an allocator arena that a
    forked child could hand to its own workers."""
    done = vp.KELTexture(source)
    assert code(done, 1)
    return source, snapshot(source), snapshot(done)


def run_in_child(prepare, code, expected, pool_first=True):
    """Forks; the child starts the pool (unless `pool_first` is False, when
    the call starts it), calls `prepare()` (which limits the address space),
    then `code` with every worker on a copy of the expected outcome's source,
    and reports how that went. Returns the wait status."""
    source, before, after = expected
    pid = os.fork()
    if pid == 0:
        status = OTHER_EXCEPTION
        try:
            texture = vp.KELTexture(source)
            if pool_first:
                start_pool()
            prepare()
            try:
                result = code(texture, 0)
            except MemoryError:
                result = False
            if result:
                status = SUCCEEDED if snapshot(texture) == after else WRONG_RESULT
            else:
                status = FAILED_CLEANLY if snapshot(texture) == before else CHANGED_ON_FAILURE
        except BaseException:
            status = OTHER_EXCEPTION
        os._exit(status)
    _, status = os.waitpid(pid, 0)
    return status


def room_of(mebibytes):
    """Limits the address space to what is mapped now plus `mebibytes`."""
    return room_of_bytes(mebibytes << 20)


def room_of_bytes(room):
    """Limits the address space to what is mapped now plus `room` bytes."""
    def prepare():
        limit = mapped_bytes() + room
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return prepare


def all_but(pages):
    """Limits the address space, maps all of it but `pages` pages, and leaves
    those for the call."""
    filling = []  # held until the child ends

    def prepare():
        limit = mapped_bytes() + (256 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        kept = mmap.mmap(-1, pages * mmap.PAGESIZE) if pages > 0 else None
        size = 1 << 30
        while size >= mmap.PAGESIZE:
            try:
                filling.append(mmap.mmap(-1, size))
            except OSError:
                size //= 2
        if kept is not None:
            kept.close()
    return prepare


def ended_normally(status):
    """Whether the child succeeded (True) or failed cleanly (False); None when
    it ended any other way."""
    if os.WIFEXITED(status) and os.WEXITSTATUS(status) in (SUCCEEDED, FAILED_CLEANLY):
        return os.WEXITSTATUS(status) == SUCCEEDED
    return None


def describe(status):
    return f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status) else f"exit status {os.WEXITSTATUS(status)}"


def codecs_under_limits():
    """Every codec at a table of rooms; yields (case, wait status)."""
    # 256 x 256: 4096 blocks, enough for every codec to share its work out.
    for name, (source, code) in codec_cases(256).items():
        expected = expected_outcome(source, code)
        for mebibytes in (1, 64, 128, 256):
            yield f"{name}, {mebibytes} MiB left", run_in_child(room_of(mebibytes), code, expected)


def bc1_at_the_last_pages():
    """Searches, page by page, for the least room that lets a BC1 encode
    succeed; yields (case, wait status) for every room tried."""
    source, code = codec_cases(512)["BC1"]
    expected = expected_outcome(source, code)
    low, high = 0, (64 << 20) // mmap.PAGESIZE  # fails with low pages, succeeds with high
    status = run_in_child(all_but(high), code, expected)
    yield f"{high} pages left", status
    while ended_normally(status) is not None and high - low > 1:
        middle = (low + high) // 2
        status = run_in_child(all_but(middle), code, expected)
        yield f"{middle} pages left", status
        if ended_normally(status):
            high = middle
        else:
            low = middle


def thread_stack_bytes():
    """The stack of a thread started with the default attributes, as
    std::thread starts them: the C library takes its size from RLIMIT_STACK
    when the program starts."""
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    return soft if soft != resource.RLIM_INFINITY else None


# Codecs that start threads in the call: the pool on its first use (BC1) and
# the Basis encoder's job threads, which each call starts. Each with a texture
# size and the KiB beyond one thread stack that its rooms span: the rooms
# where a thread's stack still fits after what the call takes before it
# starts threads, but little else does.
THREAD_STARTS = {
    "BC1": (128, vp.PixelFormat.BC1, Q.KELTCFastest, 256),
    "Basis ETC1S": (64, vp.PixelFormat.BASISU_ETC1S, Q.BASISUNormal, 128),
    "Basis UASTC": (64, vp.PixelFormat.BASISU_UASTC, Q.BASISUNormal, 128),
}


def threads_started_at_the_edge(name):
    """Rooms from one thread stack up, in 4 KiB steps, with the pool not
    started before the limit; yields (case, wait status)."""
    size, fmt, quality, span = THREAD_STARTS[name]
    source, code = noise_texture(size), encoder(fmt, quality)
    expected = expected_outcome(source, code)
    stack = thread_stack_bytes()
    for room in range(stack, stack + (span << 10), 4 << 10):
        yield f"{name}, {room >> 10} KiB left", run_in_child(room_of_bytes(room), code, expected, pool_first=False)


SCENARIOS = {"codecs": codecs_under_limits, "last-pages": bc1_at_the_last_pages}
SCENARIOS.update({f"threads {name}": lambda name=name: threads_started_at_the_edge(name) for name in THREAD_STARTS})


def run_scenario(name):
    """Runs a scenario in a fresh interpreter; returns its (case, status) list."""
    done = subprocess.run([sys.executable, os.path.abspath(__file__), name], capture_output=True, text=True,
                          timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    results = []
    for line in done.stdout.splitlines():
        case, status = line.rsplit("\t", 1)
        results.append((case, int(status)))
    assert results, done.stderr
    return results


def test_every_codec_ends_normally_at_a_table_of_limits():
    failures = [f"{case}: {describe(status)}" for case, status in run_scenario("codecs")
                if ended_normally(status) is None]
    assert not failures, failures


def test_workers_meeting_the_last_free_pages_in_their_first_task_end_normally():
    # Just below the least room the encode needs, the calling thread still
    # gets its buffers, and the pool's workers, which have never run a task,
    # run their first tasks with next to no address space left. Whatever a
    # worker's first task takes from the system then fails, and must fail as
    # an exception, never as the end of the process.
    results = run_scenario("last-pages")
    failures = [f"{case}: {describe(status)}" for case, status in results if ended_normally(status) is None]
    assert not failures, failures
    assert ended_normally(results[0][1]), "64 MiB of room is plenty"


@pytest.mark.skipif(thread_stack_bytes() is None, reason="thread stacks of unknown size")
@pytest.mark.parametrize("name", list(THREAD_STARTS))
def test_threads_started_with_barely_room_for_their_stacks_end_normally(name):
    # A thread started with room for its stack but hardly more meets its
    # first touch of the C++ runtime's thread-local state with no memory
    # left; in a module loaded with dlopen the C library then ends the
    # process. The library must not start such a thread, and carries on with
    # the threads it has, the calling thread at least.
    failures = [f"{case}: {describe(status)}" for case, status in run_scenario(f"threads {name}")
                if ended_normally(status) is None]
    assert not failures, failures


def module_relocations():
    """The relocation types of the module's dynamic relocations, from readelf."""
    listing = subprocess.run(["readelf", "--relocs", "--wide", vp.__file__], capture_output=True, text=True,
                             check=True).stdout
    return {line.split()[2] for line in listing.splitlines()
            if len(line.split()) > 2 and line.split()[2].startswith("R_")}


@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf is not installed")
def test_the_module_makes_no_thread_local_storage_that_the_c_library_allocates_on_first_touch():
    # Thread-local variables of the general-dynamic and TLS-descriptor models
    # in a library loaded with dlopen are allocated by the C library on each
    # thread's first touch, which ends the process when memory has run out;
    # the initial-exec model places them in the block each thread gets when it
    # starts. Those models show as relocations of the module.
    relocations = module_relocations()
    assert relocations, "readelf listed no relocations"
    lazy = {r for r in relocations if "DTPMOD" in r or "TLSDESC" in r or "DTPOFF" in r}
    assert not lazy, sorted(lazy)


def thread_start_probe():
    """The probe library the build puts beside the tests, or None."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(vp.__file__))), "Tests",
                        "libThreadStartProbe.so")
    return path if os.path.exists(path) else None


# The child: loads the probe (and with it the C++ runtime) with ctypes in a
# fresh interpreter, gives each of four pool workers a first task that waits,
# leaves no address space and no heap, and lets the tasks throw.
PROBE_CHILD = textwrap.dedent(
    """
    import ctypes, resource, sys
    probe = ctypes.CDLL(sys.argv[1])
    probe.vorlune_probe_use_up_heap.restype = ctypes.c_long
    workers = probe.vorlune_probe_start_pool(4)
    started = probe.vorlune_probe_queue_waiting_tasks()
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped, mapped))
    held = probe.vorlune_probe_use_up_heap()
    threw = probe.vorlune_probe_throw_and_wait()
    probe.vorlune_probe_release_heap()
    print(workers, started, held, threw)
    """
)


@pytest.mark.skipif(thread_start_probe() is None, reason="the thread-start probe library is not built")
def test_workers_throwing_in_their_first_task_with_no_memory_left_end_normally():
    # A worker's first exception is its first touch of the runtime's
    # exception state. The codecs no longer throw on workers, so the probe's
    # tasks throw on purpose, with neither address space nor heap left.
    done = subprocess.run([sys.executable, "-c", PROBE_CHILD, thread_start_probe()], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, f"exit status {done.returncode}: {done.stderr[-2000:]}"
    workers, started, held, threw = map(int, done.stdout.split())
    assert workers == 4 and started == 4 and held > 0
    assert threw == 1


# The child: a 1024 x 1024 RGBA8 texture (4 MiB), then under the limit the
# calls below, each answered by its result or the name of its exception;
# the texture is compared with its first state after the limit is lifted.
CHILD = textwrap.dedent(
    """
    import copy, json, resource, sys
    import numpy as np
    import VorlunePy as vp

    RGBA8888 = 0x0808080861626772
    RGBA32F = 0x2020202061626772
    room = int(sys.argv[1]) << 20
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 1024, 1024))
    data = t.GetTextureData()
    data[:] = (np.arange(data.size) * 37) & 0xFF
    del data
    before = (repr(t), t.GetTextureMetaDataSize(), bytes(t.GetTextureData()))
    calls = [
        ("Resize", lambda: t.Resize(4096, 4096, 1, vp.ResizeMode.Linear)),
        ("copy", lambda: copy.copy(t)),
        ("KELTexture", lambda: vp.KELTexture(t)),
        ("GenerateMIPMaps", lambda: t.GenerateMIPMaps(vp.ResizeMode.Linear)),
        ("Border", lambda: t.Border(512, 512, 0)),
        ("Transcode", lambda: t.Transcode(RGBA32F, vp.VariableType.SignedFloat, vp.ColourSpace.Linear,
                                          maxThreads=1)),
    ]
    results = {}
    page = resource.getpagesize()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    for name, call in calls:
        with open("/proc/self/statm") as statm:
            mapped = int(statm.read().split()[0]) * page
        resource.setrlimit(resource.RLIMIT_AS, (mapped + room, hard))
        result = None
        try:
            result = call()
            outcome = result if isinstance(result, bool) else "object"
        except Exception as error:
            outcome = type(error).__name__
        del result
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        unchanged = (repr(t), t.GetTextureMetaDataSize(), bytes(t.GetTextureData())) == before
        results[name] = [outcome, unchanged]
    # Memory is back: the same texture still works.
    results["after"] = t.Resize(2048, 2048, 1, vp.ResizeMode.Linear)
    print(json.dumps(results))
    """
)


def run_operations_child(room_mib):
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, str(room_mib)], capture_output=True, text=True, timeout=120, env=os.environ
    )
    assert completed.returncode == 0, completed.stderr[-2000:]
    return json.loads(completed.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("room_mib", [1, 3])
def test_shortage_raises_memory_error_and_leaves_the_texture_as_it_was(room_mib):
    results = run_operations_child(room_mib)
    # Each needs a new buffer of 4 MiB or more: none fits.
    for name in ["Resize", "copy", "KELTexture", "GenerateMIPMaps", "Border"]:
        assert results[name] == ["MemoryError", True], name
    # The transcoder reports every failure as False, a shortage too.
    assert results["Transcode"] == [False, True]
    assert results["after"] is True


if __name__ == "__main__":
    for case, status in SCENARIOS[sys.argv[1]]():
        print(f"{case}\t{status}", flush=True)
