"""Calls spread over the pool's workers when one allocation fails.

Each case runs the call in forked children of a fresh interpreter that has a
malloc preloaded which fails one chosen allocation (built beside the tests
as libVorluneFailingAllocator.so): first a child counts the call's
allocations, then for every N up to that count a child fails the N-th, on
whichever thread makes it, and then makes the same call again with nothing
failing. Every child must end normally, with the result the call gives
without a failure or a clean failure that leaves the texture as it was, and
the same result from the second call; a signal, another exit status or a
child still running after a while fails the case.

Skipped in sanitizer builds, which bring allocators of their own."""
import ctypes
import hashlib
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import VorlunePy as vp
from child_status import CHANGED_ON_FAILURE, FAILED_CLEANLY, OTHER_EXCEPTION, SUCCEEDED, WRONG_RESULT

RGBA8888 = 0x0808080861626772
RGBA32F = 0x2020202061626772
UNORM = vp.VariableType.UnsignedByteNorm
LINEAR = vp.ColourSpace.Linear
Q = vp.CompressorQuality

HUNG = -1  # still running after CHILD_SECONDS

CHILD_SECONDS = 30


def sanitized():
    """Whether a sanitizer runtime is loaded into this process."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    return any(runtime in text for runtime in ("libasan", "libtsan", "libubsan"))


def failing_allocator():
    """The preloadable failing malloc the build puts beside the tests, or None."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(vp.__file__))), "Tests",
                        "libVorluneFailingAllocator.so")
    return path if os.path.exists(path) else None


pytestmark = [
    pytest.mark.skipif(sanitized(), reason="sanitizers bring allocators of their own"),
    pytest.mark.skipif(failing_allocator() is None, reason="the failing allocator is not built"),
]


def noise_texture(size, seed=7):
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, size, size, colourSpace=LINEAR))
    t.GetTextureData()[:] = np.random.default_rng(seed).integers(0, 256, size * size * 4, dtype=np.uint8)
    return t


def snapshot(t):
    return t.GetTexturePixelFormat(), hashlib.sha256(t.GetTextureData()).digest()


def encoder(fmt, quality):
    return lambda t, threads: t.Transcode(int(fmt), UNORM, LINEAR, quality, maxThreads=threads)


# Each case: a texture size and the call, given the texture and maxThreads.
# Every one is large enough to be shared out over the pool's workers.
CASES = {
    "RGBA32F": (256, lambda t, threads: t.Transcode(RGBA32F, vp.VariableType.SignedFloat, LINEAR,
                                                      maxThreads=threads)),
    "ETC1": (128, encoder(vp.PixelFormat.ETC1, Q.ETCFast)),
    "BC1": (128, encoder(vp.PixelFormat.BC1, Q.KELTCFastest)),
}


def start_pool():
    """Starts the pool's workers: a conversion this small runs on the calling
    thread alone, after asking the pool its size."""
    tiny = vp.KELTexture(vp.KELTextureHeader(RGBA8888, 4, 4, colourSpace=LINEAR))
    assert tiny.Transcode(RGBA32F, vp.VariableType.SignedFloat, LINEAR)


def run_child(body):
    """Forks a child that runs body() and exits with what it returns (or
    OTHER_EXCEPTION); returns the wait status, or HUNG after killing it."""
    pid = os.fork()
    if pid == 0:
        status = OTHER_EXCEPTION
        try:
            status = body()
        except BaseException:
            pass
        os._exit(status)
    deadline = time.monotonic() + CHILD_SECONDS
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.002)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return HUNG


def failing_each_allocation(name):
    """Yields (case, wait status) for every allocation of the call failed."""
    fault = ctypes.CDLL(None)
    fault.vorlune_fault_count.restype = ctypes.c_long
    size, code = CASES[name]
    source = noise_texture(size)
    done = vp.KELTexture(source)
    assert code(done, 1)
    before, after = snapshot(source), snapshot(done)

    def call(n):
        texture = vp.KELTexture(source)
        start_pool()
        fault.vorlune_fault_arm(ctypes.c_long(n), 0)
        try:
            result = code(texture, 0)
        except MemoryError:
            result = False
        fault.vorlune_fault_disarm()
        if result:
            status = SUCCEEDED if snapshot(texture) == after else WRONG_RESULT
        else:
            status = FAILED_CLEANLY if snapshot(texture) == before else CHANGED_ON_FAILURE
        # The pool keeps working: the same call again gives the same bytes.
        again = vp.KELTexture(source)
        if not code(again, 0) or snapshot(again) != after:
            status = WRONG_RESULT
        return status

    # The count goes out through a pipe: it may not fit an exit status.
    read_end, write_end = os.pipe()

    def count():
        call(0)
        os.write(write_end, str(fault.vorlune_fault_count()).encode())
        return SUCCEEDED

    assert run_child(count) == 0
    os.close(write_end)
    allocations = int(os.read(read_end, 64))
    assert allocations > 0
    for n in range(1, allocations + 1):
        yield f"{name}, allocation {n} of {allocations}", run_child(lambda: call(n))


def run_scenario(name):
    """Runs a case in a fresh interpreter with the failing allocator
    preloaded; returns its (case, status) list."""
    environment = dict(os.environ, LD_PRELOAD=failing_allocator())
    done = subprocess.run([sys.executable, os.path.abspath(__file__), name], capture_output=True, text=True,
                          timeout=600, env=environment)
    assert done.returncode == 0, done.stdout + done.stderr
    results = [(case, int(status)) for case, status in (line.rsplit("\t", 1) for line in done.stdout.splitlines())]
    assert results, done.stderr
    return results


def describe(status):
    if status == HUNG:
        return "still running"
    return f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status) else f"exit status {os.WEXITSTATUS(status)}"


@pytest.mark.parametrize("name", list(CASES))
def test_pooled_calls_end_normally_whichever_allocation_fails(name):
    # A failure while tasks are being queued must leave no task queued that
    # the caller does not wait for: such a task would run on a worker over
    # the caller's finished frame.
    failures = [f"{case}: {describe(status)}" for case, status in run_scenario(name)
                if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) in (SUCCEEDED, FAILED_CLEANLY))]
    assert not failures, failures


if __name__ == "__main__":
    for case, status in failing_each_allocation(sys.argv[1]):
        print(f"{case}\t{status}", flush=True)
