"""Threads: long calls run without the interpreter lock, and calls on one
texture from several threads take turns instead of racing."""
import os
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
