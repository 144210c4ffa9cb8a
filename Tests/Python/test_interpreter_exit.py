"""Interpreter exit while daemon threads are inside the library: the process
ends as the interpreter ends it, with the status of its main thread, and no
thread uses what the exit frees.

Each run is a small script in a child interpreter: daemon threads make one
kind of call over and over, and the main thread returns. The exit meets the
daemon threads at three places:
  - inside a call (large inputs: the main thread returns as soon as the
    threads are about to make their first call), where the process must
    neither wait for the call nor let its thread use what the exit frees;
  - taking the interpreter lock back after a call (small inputs, many calls),
    where the interpreter ends such a thread and the process used to abort;
  - waiting, without the interpreter lock, for an object that another
    thread's call holds (header calls on a texture being saved), after which
    the thread takes the interpreter lock back in the same way.
A further run ends the process through the C library's exit() instead, as a
C program's main function does when it returns, with the threads still
making calls while the exit handlers run and for half a second after the
module's handlers: whatever those handlers destroyed, a call meets.
In the sanitizer build (the module built with AddressSanitizer and
UndefinedBehaviorSanitizer, their runtimes preloaded into the interpreter) a
use of freed memory or undefined behaviour at any of these places is
reported on stderr, and so fails the run, whatever the exit status; in the
other builds such a use may end the process by a signal.
"""
import os
import subprocess
import sys
import time

import pytest

CHILD = r"""
import ctypes, os, sys, threading, time

size, linger, folder, descriptions = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
libc = ctypes.CDLL(None)
if linger.startswith("exit"):
    # The exit handlers of the C library run the other way round from their
    # registration: this one, made before the module is loaded, runs after
    # every handler of the module, and gives the threads time to make calls
    # after those handlers.
    @ctypes.CFUNCTYPE(None, ctypes.c_void_p)
    def after_the_module_exit_handlers(_):
        time.sleep(0.5)

    libc.__cxa_atexit(after_the_module_exit_handlers, None, None)

import numpy as np
import VorlunePy as vp

RGBA8888 = 0x0808080861626772
UNORM, LINEAR = vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear


def transcode(fmt, quality, maxThreads="0"):
    fmt, quality, maxThreads = int(getattr(vp.PixelFormat, fmt)), getattr(vp.CompressorQuality, quality), int(maxThreads)
    return lambda t, path: vp.KELTexture(t).Transcode(fmt, UNORM, LINEAR, quality, maxThreads=maxThreads)


# One thread's call, by the name in its description "name:argument:...";
# it gets the thread's texture and the path, less extension, of its files.
CALLS = {
    "Transcode": transcode,
    "GenerateMIPMaps": lambda: lambda t, path: vp.KELTexture(t).GenerateMIPMaps(vp.ResizeMode.Linear),
    "create": lambda: lambda t, path: vp.KELTexture(t, t.GetTextureData()),
    "load": lambda extension: lambda t, path: vp.KELTexture(path + extension),
    "save": lambda extension: lambda t, path: t.SaveToFile(path + extension),
    "SaveSurfaceToImageFile": lambda: lambda t, path: t.SaveSurfaceToImageFile(path + ".png"),
    "irradiance": lambda: lambda t, path: vp.KELTexture(t).GenerateDiffuseIrradianceCubeMap(64, 32),
    # A short call on the first thread's texture, which that thread's own
    # calls hold most of the time: it mostly waits for the texture.
    "header": lambda: lambda t, path: textures[0].GetTextureWidth(0),
}
entering = threading.Semaphore(0)


def cpu_ticks(thread):
    with open(f"/proc/self/task/{thread}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # user and system time


# Waits until a thread not in `known`, one the library started for its pool,
# has run for a while: a task of the pool is under way. Ends the process with
# status 3 when none has after a minute.
def wait_for_a_pool_task(known):
    for _ in range(6000):
        others = [int(thread) for thread in os.listdir("/proc/self/task") if int(thread) not in known]
        if any(cpu_ticks(thread) > 5 for thread in others):
            return
        time.sleep(0.01)
    os._exit(3)


def repeat(call, texture, path):
    entering.release()
    while True:
        call(texture, path)


textures, threads = [], []
for n, description in enumerate(descriptions):
    name, *arguments = description.split(":")
    path = os.path.join(folder, str(n))
    width = 2 * size if name == "irradiance" else size
    header = vp.KELTextureHeader(RGBA8888, width, size, colourSpace=LINEAR)
    texture = vp.KELTexture(header, np.random.default_rng(n).integers(0, 256, width * size * 4, dtype=np.uint8))
    if name == "irradiance":
        assert texture.EquiRectToCubeMap(vp.ResizeMode.Linear)
    if name == "load":
        assert texture.SaveToFile(path + arguments[0])
    textures.append(texture)
    threads.append(threading.Thread(target=repeat, args=(CALLS[name](*arguments), texture, path), daemon=True))
known = {int(thread) for thread in os.listdir("/proc/self/task")}
for thread in threads:
    thread.start()
    known.add(thread.native_id)
for thread in threads:
    entering.acquire()
if linger == "pool task":
    wait_for_a_pool_task(known)
elif linger.startswith("exit"):
    # The process ends as a C program's does when its main function returns
    # while other threads are in calls: the interpreter is not finalized, and
    # the daemon threads go on (ctypes lets go of the interpreter lock for
    # the call) while the C library runs its exit handlers.
    time.sleep(float(linger.split()[1]))
    libc.exit(0)
else:
    time.sleep(float(linger))
"""

CONTAINERS = [".kel", ".ktx", ".ktx2", ".dds"]
# The calls of each kind's threads, a size whose calls last well beyond the
# main thread's exit, and a size whose calls are short.
KINDS = {
    "ASTC": (["Transcode:ASTC_4x4:ASTCMedium"] * 2, 128, 16),
    "BC1": (["Transcode:BC1:KELTCNormal"] * 2, 512, 16),
    "KELTC high quality": (["Transcode:KELTCII_4bpp:KELTCHigh"] * 2, 64, 16),
    "UASTC": (["Transcode:BASISU_UASTC:BASISUNormal"] * 2, 256, 16),
    "ETC1S": (["Transcode:BASISU_ETC1S:BASISUNormal"] * 2, 256, 16),
    "GenerateMIPMaps": (["GenerateMIPMaps"] * 2, 1024, 16),
    "create": (["create"] * 2, 1024, 16),
    "load": (["load:" + extension for extension in CONTAINERS], 1024, 16),
    "save": (["save:" + extension for extension in CONTAINERS], 1024, 16),
    "SaveSurfaceToImageFile": (["SaveSurfaceToImageFile"] * 2, 512, 16),
    "irradiance": (["irradiance"] * 2, 128, 64),
    "header": (["save:.kel", "header", "header"], 1024, 16),
}
RUNS = 2
# A hang detector only: a run ends within seconds of its start. The runs of
# one call of exit_statuses share it.
TIMEOUT = 120
# What the C++ runtime prints when it ends the process (std::terminate), and
# what the sanitizers print with each report.
REPORTS = ("terminate", "runtime error", "Sanitizer")


def exit_statuses(tmp_path, runs):
    """Starts every run at once; returns the exit status of each (None when
    it hung) and what it wrote to stderr. A run is (size, how the main thread
    ends, the descriptions of the threads' calls). Once its threads are about
    to make their first call, the main thread returns after the given
    seconds, after "pool task": once a task of the library's thread pool is
    under way, after "exit <seconds>": by calling the C library's exit()."""
    children = []
    for i, (size, linger, descriptions) in enumerate(runs):
        folder = tmp_path / str(i)
        folder.mkdir()
        children.append(subprocess.Popen([sys.executable, "-c", CHILD, str(size), str(linger), str(folder), *descriptions],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=dict(os.environ)))
    results = []
    deadline = time.monotonic() + TIMEOUT
    try:
        for child in children:
            try:
                _, stderr = child.communicate(timeout=max(deadline - time.monotonic(), 0))
                results.append((child.returncode, stderr.decode(errors="replace")))
            except subprocess.TimeoutExpired:
                child.kill()
                results.append((None, child.communicate()[1].decode(errors="replace")))
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
    return results


def assert_ended_as_the_interpreter_ends(runs, results):
    """Each run ended with status 0 and wrote no report."""
    failures = []
    for run, (status, stderr) in zip(runs, results):
        found = [report for report in REPORTS if report in stderr]
        if status != 0 or found:
            start = min([stderr.index(report) for report in found], default=len(stderr))
            failures.append(f"{run}: exit status {status}, {found}:\n{stderr[max(start - 500, 0):][:3000]}")
    if failures:
        pytest.fail("\n\n".join(failures), pytrace=False)


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_exit_with_daemon_threads_in_library_calls_ends_as_the_interpreter_does(tmp_path, kind):
    # Inside a call: the main thread returns at once. Taking the lock back,
    # and the C library's exit: the threads make short calls for a while
    # first.
    descriptions, long, short = KINDS[kind]
    runs = [(long, 0.0, descriptions)] * RUNS + [(short, 0.2, descriptions)] * RUNS
    runs += [(short, "exit 0.2", descriptions)]
    assert_ended_as_the_interpreter_ends(runs, exit_statuses(tmp_path, runs))


def test_exit_does_not_wait_for_the_thread_pool_tasks_of_a_daemon_thread(tmp_path):
    # Exhaustive ASTC of a large texture on two threads, one of them a task
    # of the library's thread pool, takes minutes: the exit must neither wait
    # for that task nor free what the call still uses. The main thread
    # returns at once (the call has most likely not queued its task yet),
    # after a while, and once the task is under way.
    runs = [(2048, linger, ["Transcode:ASTC_4x4:ASTCExhaustive:2"]) for linger in (0.0, 0.5, "pool task")]
    assert_ended_as_the_interpreter_ends(runs, exit_statuses(tmp_path, runs))
