"""Importing the module with one allocation failed, for every allocation of
the import, and with the library's fork handlers refused as it loads.

A first run counts the allocations of a clean import, made after NumPy is
imported: the loader's opening of the module's file, the library's
initialisers that run meanwhile (its tables, the pool, the fork handlers),
the module's entry and pybind11's registration of every class and function.
Then, for every N from 1 to that count, a child forked from a parent that
has imported NumPy fails the N-th allocation (the failing allocator,
Tests/FaultInjection/FailingAllocator.c) and imports the module. The import
must give the module, which then works, or ImportError or MemoryError (or
the interpreter's RuntimeError for the import's lock, before the module's
file is opened): never an exception that leaves an initialiser
(std::terminate), a signal or a hang.

When pthread_atfork cannot register the library's fork handlers as it loads
(the allocator makes it fail as for want of memory), the module still
imports; what needs them fails cleanly, never runs unprotected, until a
later call registers them, each set once.

One crash is known and accepted: pybind11's registration of a function
(cpp_function::initialize_generic) uses the copy of a name it never checked,
and a child whose failed allocation was that copy ends by SIGSEGV there.
Such a child is told by the stack the allocator writes on a fatal signal:
its innermost frame in the module's file is initialize_generic. The cases
are listed, so that a pybind11 that checks the copy shows here.

Skipped where the allocator is not built (sanitizer builds, whose runtimes
bring their own allocators)."""
import collections
import ctypes
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

from child_status import wait_or_kill

# What a child's exit status says.
IMPORTED = 0
REFUSED = 1  # ImportError or MemoryError
# The interpreter's own report of a shortage met before the module's file is
# opened: importlib makes a lock per module imported, and the interpreter
# raises RuntimeError("can't allocate lock") when it cannot.
NO_IMPORT_LOCK = 2
OTHER_EXCEPTION = 3
BROKEN = 4  # imported, but a first call then failed although nothing was failed
CLEAN = (IMPORTED, REFUSED, NO_IMPORT_LOCK)
STATUSES = {IMPORTED: "imported", REFUSED: "ImportError or MemoryError",
            NO_IMPORT_LOCK: "RuntimeError: can't allocate lock (the import's lock)",
            OTHER_EXCEPTION: "another exception", BROKEN: "imported, but the module did not work afterwards"}

# The function of pybind11 whose crash is known (see above).
PYBIND11_REGISTRATION = "pybind11::cpp_function::initialize_generic"

STACK_HEADING = "fatal signal; the stack:"
FRAME = re.compile(r"(/\S+)\((?:[^)+]*)\+(0x[0-9a-f]+)\)\[")


def sanitized():
    """Whether a sanitizer runtime is loaded into this process."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    return any(runtime in text for runtime in ("libasan", "libtsan", "libubsan"))


def module_dir():
    """The folder of the module this run tests (the first on the path that has it)."""
    for folder in sys.path:
        if folder and os.path.isdir(folder) and any(name.startswith("VorlunePy") and name.endswith(".so")
                                                    for name in os.listdir(folder)):
            return os.path.abspath(folder)
    raise RuntimeError("the module is not on the path")


def failing_allocator(folder):
    """The preloadable allocator built beside the module, or None."""
    path = os.environ.get("VORLUNE_FAILING_ALLOCATOR")
    if path is None:
        path = os.path.join(os.path.dirname(folder), "Tests", "libVorluneFailingAllocator.so")
    return path if os.path.exists(path) else None


def use_module():
    """A first call of what the library makes as it loads (tables, the pool,
    the kept-memory registry): a small texture transcoded to BC1 and back."""
    import VorlunePy as vp
    texture = vp.KELTexture(vp.KELTextureHeader(0x0808080861626772, 8, 8))
    texture.GetTextureData()[:] = 7
    return (texture.Transcode(int(vp.PixelFormat.DXT1), vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear) and
            texture.Transcode(0x0808080861626772, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear))


def child(n, error_file):
    """In a forked child: fails allocation `n` of the import (0 fails none and
    only counts) and ends with what the import did."""
    status = OTHER_EXCEPTION
    try:
        os.dup2(error_file, 2)
        libc = ctypes.CDLL(None)
        libc.vorlune_fault_arm.argtypes = [ctypes.c_long, ctypes.c_int]
        libc.vorlune_fault_arm(n, 0)
        try:
            import VorlunePy  # noqa: F401
            status = IMPORTED
        except (ImportError, MemoryError):
            status = REFUSED
        except RuntimeError as error:
            if str(error) != "can't allocate lock":
                raise
            status = NO_IMPORT_LOCK
        libc.vorlune_fault_disarm()
        if n == 0:
            libc.vorlune_fault_count.restype = ctypes.c_long
            os.write(error_file, b"count %d\n" % libc.vorlune_fault_count())
        if status == IMPORTED and not use_module():
            status = BROKEN
    except BaseException:
        status = OTHER_EXCEPTION
    os._exit(status)


def run_children(ns, jobs, timeout=120):
    """Forks one child per N of `ns`, `jobs` at a time; returns {N: (exit
    status or minus the signal or "hang", its standard error)}."""
    results = {}
    pending = list(reversed(ns))
    running = {}  # pid: (n, error file, start)
    while pending or running:
        while pending and len(running) < jobs:
            n = pending.pop()
            error_file = tempfile.TemporaryFile()
            pid = os.fork()
            if pid == 0:
                child(n, error_file.fileno())
            running[pid] = (n, error_file, time.monotonic())
        pid, status = os.waitpid(-1, os.WNOHANG)
        if pid == 0:
            for pid, (n, error_file, started) in list(running.items()):
                if time.monotonic() - started > timeout:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    results[n] = ("hang", "")
                    del running[pid]
            select.select([], [], [], 0.002)
            continue
        n, error_file, _ = running.pop(pid)
        error_file.seek(0)
        error = error_file.read().decode(errors="replace")
        error_file.close()
        results[n] = (-os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status), error)
    return results


def raw_stack(error):
    """The frames of the stack a child wrote on a fatal signal, innermost
    first, each as (file, offset in it)."""
    if STACK_HEADING not in error:
        return []
    return [match.groups() for match in map(FRAME.match, error.split(STACK_HEADING, 1)[1].splitlines()) if match]


def name_frames(stacks):
    """{(file, offset): function} for every frame of `stacks`, by addr2line,
    run once per file."""
    offsets = collections.defaultdict(set)
    for frames in stacks:
        for path, offset in frames:
            offsets[path].add(offset)
    names = {}
    for path, wanted in offsets.items():
        wanted = sorted(wanted)
        # Two lines per address with -f: the function, then its file and line.
        output = subprocess.run(["addr2line", "-f", "-C", "-e", path, *wanted], capture_output=True,
                                text=True).stdout.splitlines()
        names.update(((path, offset), function) for offset, function in zip(wanted, output[0::2]))
    return names


def in_pybind11_registration(frames, module_file):
    """Whether the innermost frame of the module's own code (the standard
    library's code compiled into the module left out) is pybind11's
    registration of a function."""
    for path, function in frames:
        if os.path.realpath(path) == module_file and not function.startswith("std::"):
            return function.startswith(PYBIND11_REGISTRATION)
    return False


def describe(status):
    if status == "hang":
        return "no end within the time allowed"
    if status < 0:
        return f"signal {signal.Signals(-status).name}"
    return STATUSES.get(status, f"exit status {status}")


def sweep(jobs, ns=None):
    """{"count", "outcomes": {outcome: [N]}, "pybind11": {N: stack},
    "faults": {N: (outcome, stack text)}}"""
    import numpy  # noqa: F401  (imported once, by the parent of every child)
    module_file = os.path.realpath([os.path.join(module_dir(), name) for name in os.listdir(module_dir())
                                    if name.startswith("VorlunePy") and name.endswith(".so")][0])
    status, error = run_children([0], 1)[0]
    counted = re.search(r"^count (\d+)$", error, re.M)
    assert status == IMPORTED and counted, f"the import without a failure: {describe(status)}\n{error}"
    count = int(counted.group(1))
    results = run_children(ns or list(range(1, count + 1)), jobs)
    outcomes = collections.defaultdict(list)
    pybind11 = {}
    faults = {}
    stacks = {n: raw_stack(error) for n, (status, error) in results.items() if status not in CLEAN}
    names = name_frames(stacks.values())
    for n, (status, error) in sorted(results.items()):
        outcomes[describe(status)].append(n)
        if status in CLEAN:
            continue
        frames = [(path, names.get((path, offset), "??")) for path, offset in stacks[n]]
        text = "\n".join(f"{os.path.basename(path)}: {function}" for path, function in frames)
        if status == -signal.SIGSEGV and in_pybind11_registration(frames, module_file):
            pybind11[n] = text
        else:
            faults[n] = (describe(status), (error.split(STACK_HEADING)[0].strip()[-600:] + "\n" + text).strip())
    return {"count": count, "outcomes": dict(outcomes), "pybind11": pybind11, "faults": faults}


def fork_handlers_missing_at_load():
    """In a child forked from a parent that has imported NumPy, the library's
    fork handlers cannot be registered as the module loads (pthread_atfork
    fails, as for want of memory): the module imports, calls that need them
    fail cleanly while registering still fails, and once it passes they are
    registered, each once, and the calls work, in a forked child too. Returns
    what was found: {step: value}."""
    import json
    found = {}
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            libc = ctypes.CDLL(None)
            for name in ("vorlune_fault_fork_handlers_failed", "vorlune_fault_fork_handlers_passed"):
                getattr(libc, name).restype = ctypes.c_long
            libc.vorlune_fault_fork_handlers(1)
            import VorlunePy as vp
            found["failed at load"] = libc.vorlune_fault_fork_handlers_failed()
            rgba = 0x0808080861626772

            def calls():
                """What the calls that need the handlers gave: a pool's
                tasks, an ASTC context kept and taken, a texture buffer
                held for reuse when freed."""
                given = []
                for size, target in ((8, int(vp.PixelFormat.DXT1)), (256, int(vp.PixelFormat.ASTC_4x4)),
                                     (1024, None)):
                    try:
                        texture = vp.KELTexture(vp.KELTextureHeader(rgba, size, size))
                        texture.GetTextureData()[:] = 7
                        given.append(target is None or bool(texture.Transcode(
                            target, vp.VariableType.UnsignedByteNorm, vp.ColourSpace.Linear)))
                        del texture
                    except MemoryError:
                        given.append("MemoryError")
                return given

            found["calls while registering fails"] = calls()
            found["registered meanwhile"] = libc.vorlune_fault_fork_handlers_passed()
            libc.vorlune_fault_fork_handlers(0)
            found["calls once registering passes"] = calls() + calls()
            found["registered then"] = libc.vorlune_fault_fork_handlers_passed()
            grandchild = os.fork()
            if grandchild == 0:
                os._exit(0 if calls() == [True, True, True] else 1)
            status = wait_or_kill(grandchild, 60)
            found["calls in a forked child"] = "hang" if status is None else os.waitstatus_to_exitcode(status)
        except BaseException as error:
            found["exception"] = repr(error)
        os.write(write, json.dumps(found).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        text = pipe.read()
    _, status = os.waitpid(pid, 0)
    return json.loads(text) if text else {"child": describe(-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                                                             else os.WEXITSTATUS(status))}


def run_sweep(allocator, jobs, ns=None):
    """The sweep, in a fresh interpreter that has the allocator preloaded."""
    import json
    env = dict(os.environ, LD_PRELOAD=allocator)
    command = [sys.executable, __file__, "--jobs", str(jobs)] + (["--n", ",".join(map(str, ns))] if ns else [])
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=1800)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def allocator_or_skip():
    import pytest
    if sanitized():
        pytest.skip("the failing allocator is not built (sanitizer builds)")
    allocator = failing_allocator(module_dir())
    if allocator is None:
        pytest.skip("the failing allocator is not built")
    return allocator


# The library's fork handlers: the pool's registry, the texture buffers held
# for reuse, the kept memory's locks, the ASTC contexts kept for reuse.
FORK_HANDLER_SETS = 4


def test_fork_handlers_missing_at_load_are_registered_once_by_a_later_call():
    env = dict(os.environ, LD_PRELOAD=allocator_or_skip())
    result = subprocess.run([sys.executable, __file__, "--fork-handlers"], env=env, capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    import json
    found = json.loads(result.stdout)
    assert found.get("failed at load") == FORK_HANDLER_SETS, found
    # Without the handlers, no pool is made and no large buffer allocated.
    assert found["calls while registering fails"] == [False, "MemoryError", "MemoryError"], found
    assert found["registered meanwhile"] == 0, found
    assert found["calls once registering passes"] == [True] * 6, found
    assert found["registered then"] == FORK_HANDLER_SETS, found
    assert found["calls in a forked child"] == 0, found


def test_every_failed_allocation_of_the_import_gives_the_module_or_a_clean_refusal():
    allocator = allocator_or_skip()
    result = run_sweep(allocator, jobs=int(os.environ.get("VORLUNE_TEST_JOBS", "2")))
    outcomes = result["outcomes"]
    summary = (f"a clean import makes {result['count']} allocations; "
               + "; ".join(f"{outcome}: {len(ns)}" for outcome, ns in sorted(outcomes.items())))
    known = sorted(map(int, result["pybind11"]))
    if known:
        first = result["pybind11"][str(known[0])]
        print(f"{summary}\nN that crash in pybind11's registration ({PYBIND11_REGISTRATION}): {known}\n"
              f"the stack of N={known[0]}:\n{first}")
    faults = "\n".join(f"N={n}: {outcome}\n    " + text.replace("\n", "\n    ")
                       for n, (outcome, text) in sorted(result["faults"].items(), key=lambda item: int(item[0])))
    assert not faults, summary + "\n" + faults
    # Both ends were met: failures the import refused, and failures it
    # survived (an allocation that a later one makes up for).
    assert outcomes.get(STATUSES[REFUSED]) and outcomes.get(STATUSES[IMPORTED]), summary


if __name__ == "__main__":
    import argparse
    import json
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--n", type=lambda text: [int(v) for v in text.split(",")], default=None)
    parser.add_argument("--fork-handlers", action="store_true")
    arguments = parser.parse_args()
    if arguments.fork_handlers:
        import numpy  # noqa: F401
        print(json.dumps(fork_handlers_missing_at_load()))
    else:
        print(json.dumps(sweep(arguments.jobs, arguments.n)))
