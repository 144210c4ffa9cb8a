"""Importing the module when the address space is nearly used up.

A program that imports NumPy and then the module under an address-space limit
(RLIMIT_AS, `ulimit -v`) gets the module or a clean ImportError or MemoryError
at every limit: never a signal, an abort or the C library's exit status 127
(a thread-local storage it could not allocate). The band where it matters
lies between the limit at which the module's shared library first loads and
the one at which the whole import first fits; both depend on the machine and
on what the library does as it loads, so they are measured here, with a
coarse search, each limit in a fresh interpreter. The import is then run in
25 KiB steps across each end of the band: the first, where the library's
static initialisers and the C++ runtime's set-up meet the shortage, and the
second, where the registration just fits. Between the two the module refuses
the import before it registers anything, so larger steps cover that part.

Skipped in sanitizer builds: their runtimes reserve terabytes of address
space, so no limit leaves a known amount of room."""
import concurrent.futures
import os
import signal
import subprocess
import textwrap

import pytest

import VorlunePy as vp


def sanitized():
    """Whether a sanitizer runtime is loaded into this process."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    return any(runtime in text for runtime in ("libasan", "libtsan", "libubsan"))


pytestmark = pytest.mark.skipif(sanitized(), reason="sanitizers reserve huge address space")

MODULE_FILE = os.path.realpath(vp.__file__)

# What the child's exit status says.
IMPORTED = 0
REFUSED_BEFORE_LOAD = 1  # ImportError or MemoryError; the module's file was never mapped
REFUSED_AFTER_LOAD = 2  # ImportError or MemoryError raised once the file was loaded
NO_NUMPY = 3  # NumPy itself did not fit: says nothing of the module
CLEAN = (IMPORTED, REFUSED_BEFORE_LOAD, REFUSED_AFTER_LOAD, NO_NUMPY)

# The child: imports NumPy, then the module, and tells how that ended. A
# failed import leaves a loaded shared library mapped (the interpreter never
# unloads it), which tells a refusal by the loader from one by the module.
CHILD = textwrap.dedent(
    """
    import os, sys
    sys.path.insert(0, os.path.dirname(sys.argv[1]))
    try:
        import numpy
    except BaseException:
        os._exit(3)
    try:
        import VorlunePy
    except (ImportError, MemoryError):
        with open("/proc/self/maps") as maps:
            loaded = sys.argv[1] in maps.read()
        os._exit(2 if loaded else 1)
    os._exit(0)
    """
)

STEP_KIB = 25
# How far the fine steps go below and above the first load, and around the
# first import.
LOAD_BELOW_KIB, LOAD_ABOVE_KIB, AROUND_FIT_KIB = 200, 500, 250
# The steps between the two ends.
MIDDLE_STEP_KIB = 250


# The C library's settings the import runs under. By default its heap keeps
# some slack and a loaded library's thread-local storage usually fits in the
# room kept for it beside each thread, so a shortage seldom meets the few
# allocations that end the process. The second keeps no slack in the heap
# and allocates the thread-local storage of loaded libraries on each thread's
# first touch, as where the room beside the threads has been used by other
# libraries: there the shortage meets them at every limit of the band.
SETTINGS = {
    "default": None,
    "tight heap, lazy thread-local storage": "glibc.malloc.top_pad=0:glibc.rtld.optional_static_tls=0",
}


def import_at(limit_kib, tunables=None):
    """(exit status, or minus the signal; the end of the child's standard
    error) of the import in a fresh interpreter under `limit_kib`."""
    environment = dict(os.environ)
    if tunables:
        environment["GLIBC_TUNABLES"] = tunables
    try:
        # The limit is set before the interpreter starts, as `ulimit -v` sets it.
        child = subprocess.run(["bash", "-c", 'ulimit -v "$1" && exec /usr/bin/python3 -c "$2" "$3"', "bash",
                                str(limit_kib), CHILD, MODULE_FILE], env=environment, capture_output=True,
                               text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "timed out", ""
    return child.returncode, child.stderr[-400:]


def first_limit(fits, low, high, tunables, workers):
    """About the lowest limit (KiB, to 100 KiB) at which fits(status) holds,
    between `low` and `high`, where it does: each round tries three limits
    spread over the range at once and keeps a quarter of it. Near the ends of
    the band an outcome may differ from run to run; the fine steps around
    the limit found cover that."""
    assert fits(import_at(high, tunables)[0]), f"the import does not get that far at {high} KiB"
    while high - low > 100:
        tried = [low + (high - low) * i // 4 for i in (1, 2, 3)]
        holds = list(workers.map(lambda limit: fits(import_at(limit, tunables)[0]), tried))
        below = [limit for limit, held in zip(tried, holds) if not held]
        above = [limit for limit, held in zip(tried, holds) if held]
        low = max(below, default=low)
        high = min([limit for limit in above if limit > low], default=high)
    return high


def describe(status):
    if isinstance(status, int) and status < 0:
        return f"signal {signal.Signals(-status).name}"
    return f"exit status {status}"


@pytest.mark.parametrize("tunables", SETTINGS.values(), ids=SETTINGS.keys())
def test_the_import_succeeds_or_fails_cleanly_at_every_limit_where_it_starts_to_fit(tunables):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as workers:
        loads = first_limit(lambda status: status in (IMPORTED, REFUSED_AFTER_LOAD), 16 * 1024, 256 * 1024,
                            tunables, workers)
        fits = first_limit(lambda status: status == IMPORTED, loads - 100, loads + 16 * 1024, tunables, workers)
        limits = set(range(loads - LOAD_BELOW_KIB - loads % STEP_KIB, loads + LOAD_ABOVE_KIB, STEP_KIB))
        limits.update(range(fits - AROUND_FIT_KIB - fits % STEP_KIB, fits + AROUND_FIT_KIB, STEP_KIB))
        limits.update(range(min(loads, fits), max(loads, fits), MIDDLE_STEP_KIB))
        limits = sorted(limits)
        results = dict(zip(limits, workers.map(lambda limit: import_at(limit, tunables), limits)))
    faults = [f"{limit} KiB: {describe(status)}: {error.strip()[-200:]}"
              for limit, (status, error) in results.items() if status not in CLEAN]
    band = f"the module first loads at about {loads} KiB and first imports at about {fits} KiB"
    assert not faults, band + "; the import ended the process:\n" + "\n".join(faults)
    # The steps covered the band: both ends of it were met.
    statuses = {status for status, _ in results.values()}
    assert IMPORTED in statuses, band
    assert statuses & {REFUSED_BEFORE_LOAD, REFUSED_AFTER_LOAD}, band
