"""Threads: long calls run without the interpreter lock, calls on one
texture from several threads take turns instead of racing, and a child forked
beside a busy thread can use the library."""
import multiprocessing
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import VorlunePy as vp

RGBA8888 = 0x0808080861626772
RGBA32F = 0x2020202061626772
UNORM = vp.VariableType.UnsignedByteNorm
FLOAT = vp.VariableType.SignedFloat
LINEAR = vp.ColourSpace.Linear


def noise_texture(size=256, seed=1):
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, size, size, colourSpace=LINEAR))
    t.GetTextureData()[:] = np.random.default_rng(seed).integers(0, 256, size * size * 4, dtype=np.uint8)
    return t


def runs_without_gil(call):
    """Whether another Python thread ran while `call` was inside the library.

    The other thread counts, giving the lock up after each step. With a
    switch interval far beyond the test's length the interpreter never takes
    the lock from the calling thread, so the count can only move while the
    call has given the lock up by itself. The call is repeated (up to a
    bound) until the other thread has been scheduled in one of its releases."""
    count = [0]
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            count[0] += 1
            time.sleep(0)

    thread = threading.Thread(target=counter)
    thread.start()
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        before = count[0]
        for _ in range(50):
            call()
            if count[0] != before:
                break
        moved = count[0] != before
    finally:
        sys.setswitchinterval(old)
        stop.set()
        thread.join()
    return moved


@pytest.mark.parametrize("name", ["Transcode", "SaveToFile", "load", "copy"])
def test_long_calls_release_the_interpreter_lock(tmp_path, name):
    t = noise_texture(2048)
    path = str(tmp_path / "t.kel")
    assert t.SaveToFile(path)

    def transcode():
        # Back and forth, so that every repetition converts.
        if t.GetTexturePixelFormat() == RGBA8888:
            return t.Transcode(RGBA32F, FLOAT, LINEAR)
        return t.Transcode(RGBA8888, UNORM, LINEAR)

    calls = {
        "Transcode": transcode,
        "SaveToFile": lambda: t.SaveToFile(path),
        "load": lambda: vp.KELTexture(path),
        "copy": lambda: vp.KELTexture(t),
    }
    assert runs_without_gil(calls[name])


def test_short_calls_keep_the_interpreter_lock():
    # The control for the check above: a getter does not let other threads in.
    t = noise_texture(8)
    assert not runs_without_gil(lambda: t.GetTextureWidth(0))


def test_threads_on_one_texture_take_turns(tmp_path):
    # Several threads transcode one texture back and forth, save it, copy it
    # and read its header and data while the others work. Every saved file
    # and every copy must be a whole texture in one of the two layouts with
    # the values the round trip keeps.
    t = noise_texture(128)
    reference = t.GetTextureData().copy()
    errors = []
    rounds = 6

    def transcoder():
        for _ in range(rounds):
            if not t.Transcode(RGBA32F, FLOAT, LINEAR) or not t.Transcode(RGBA8888, UNORM, LINEAR):
                errors.append("transcode failed")

    def check(texture, where):
        fmt = texture.GetTexturePixelFormat()
        data = texture.GetTextureData()
        if fmt == RGBA8888:
            good = data.size == reference.size and np.array_equal(data, reference)
        else:
            good = fmt == RGBA32F and np.array_equal(np.rint(data.view(np.float32) * 255).astype(np.uint8), reference)
        if not good:
            errors.append(f"{where}: format {fmt:#x}, {data.size} bytes")

    def saver(index):
        for n in range(rounds):
            path = str(tmp_path / f"s{index}-{n}.kel")
            if not t.SaveToFile(path):
                errors.append("save failed")
                continue
            check(vp.KELTexture(path), "saved file")

    def reader():
        for _ in range(rounds * 4):
            check(vp.KELTexture(t), "copy")
            view = t.GetTextureData()
            if view.size not in (reference.size, reference.size * 4):
                errors.append(f"view of {view.size} bytes")
            t.GetTextureWidth(0)
            repr(t)

    threads = [threading.Thread(target=transcoder), threading.Thread(target=transcoder)]
    threads += [threading.Thread(target=saver, args=(i,)) for i in range(2)]
    threads += [threading.Thread(target=reader) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    check(t, "texture")


def test_views_keep_their_buffer_while_another_thread_transcodes():
    # A view handed out before a transcode keeps reading the buffer it holds,
    # whatever another thread installs meanwhile.
    t = noise_texture(256)
    view = t.GetTextureData()
    before = view.copy()
    done = threading.Event()

    def work():
        for _ in range(4):
            t.Transcode(RGBA32F, FLOAT, LINEAR)
            t.Transcode(RGBA8888, UNORM, LINEAR)
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    while not done.is_set():
        assert np.array_equal(view, before)
    worker.join()
    assert np.array_equal(view, before)


# More block sizes than the four idle contexts kept for reuse: each call makes
# a new context, as the parent's thread does below.
ASTC_CYCLE = [vp.PixelFormat.ASTC_4x4, vp.PixelFormat.ASTC_5x5, vp.PixelFormat.ASTC_6x6, vp.PixelFormat.ASTC_8x8,
              vp.PixelFormat.ASTC_10x10, vp.PixelFormat.ASTC_12x12]


def transcode_to_astc_nonstop(stop):
    source = noise_texture(32)
    for n in range(10 ** 9):
        if stop.is_set():
            return
        vp.KELTexture(source).Transcode(int(ASTC_CYCLE[n % len(ASTC_CYCLE)]), UNORM, LINEAR, maxThreads=1)


# 5 MiB of RGBA8: above the 4 MiB from which texture buffers are mapped and,
# once freed, held for reuse by the next large buffer.
MAPPED_WIDTH, MAPPED_HEIGHT = 1280, 1024


def make_textures_nonstop(stop):
    # Each round frees two mapped buffers into the list of those held for
    # reuse, and the copy, made with the interpreter lock released, takes one
    # back out of it.
    while not stop.is_set():
        vp.KELTexture(vp.KELTexture(vp.KELTextureHeader(RGBA8888, MAPPED_WIDTH, MAPPED_HEIGHT)))


def use_the_library():
    """What a forked child does: a 1 MiB texture, a 5 MiB one freed into the
    list of mapped buffers held for reuse and a copy that takes it back, an
    ASTC transcode that makes a new context (a block size the parent never
    uses) shared with a pool worker, and a MIP chain.
    Returns the child's exit code, 0 when all of it worked."""
    if vp.KELTexture(vp.KELTextureHeader(RGBA8888, 512, 512)).GetTextureData().size != 512 * 512 * 4:
        return 1
    mapped = vp.KELTexture(vp.KELTexture(vp.KELTextureHeader(RGBA8888, MAPPED_WIDTH, MAPPED_HEIGHT)))
    if mapped.GetTextureData().size != MAPPED_WIDTH * MAPPED_HEIGHT * 4:
        return 1
    if not noise_texture(32).Transcode(int(vp.PixelFormat.ASTC_6x5), UNORM, LINEAR, maxThreads=2):
        return 2
    return 0 if noise_texture(256).GenerateMIPMaps(vp.ResizeMode.Linear) else 3


def child_of_multiprocessing():
    sys.exit(use_the_library())


def fork_with_multiprocessing():
    """Runs use_the_library in a child of the fork start method; returns its
    exit code, or None when it had not ended after a minute (a hang)."""
    child = multiprocessing.get_context("fork").Process(target=child_of_multiprocessing)
    child.start()
    child.join(60)
    if child.is_alive():
        child.kill()
        child.join()
        return None
    return child.exitcode


def fork_with_os_fork():
    pid = os.fork()
    if pid == 0:
        code = 4
        try:
            code = use_the_library()
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def address_sanitizer_loaded():
    """Whether AddressSanitizer's runtime is loaded into this process."""
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


# AddressSanitizer brings its own allocator, and GCC 12's runtime installs no
# fork handler for that allocator's lock: a child forked while another thread
# allocates can wait for it for ever, whatever the library does (the C++ fork
# tests skip there for the same reason).
@pytest.mark.skipif(address_sanitizer_loaded(), reason="a forked child may hang in AddressSanitizer's own allocator")
@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # Python 3.12 warns of forking beside threads
@pytest.mark.parametrize("busy", [transcode_to_astc_nonstop, make_textures_nonstop])
@pytest.mark.parametrize("fork", [fork_with_multiprocessing, fork_with_os_fork])
def test_a_child_forked_beside_a_busy_thread_can_use_the_library(busy, fork):
    # The fork catches the busy thread at any point of its calls, the locks
    # of new ASTC contexts and of the mapped buffers held for reuse among them;
    # no child may hang or fail. (Either lock is held for a moment only, so a
    # fork seldom finds one taken; the C++ fork tests hold each through the
    # fork.)
    stop = threading.Event()
    thread = threading.Thread(target=busy, args=(stop,))
    thread.start()
    try:
        time.sleep(0.05)
        codes = [fork() for _ in range(12)]
    finally:
        stop.set()
        thread.join()
    assert codes == [0] * 12, "None: a child hung; 1: the texture, 2: the ASTC transcode, 3: the MIP chain failed"
