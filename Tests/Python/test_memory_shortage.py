"""A script that runs short of memory gets MemoryError from the operations and
copies that need more than is left, with the texture as it was, while
Transcode answers False; the module keeps working once memory is back.

Each case runs in a child interpreter whose address space is limited
(RLIMIT_AS, as `ulimit -v` does) a given amount above what it has mapped.
Skipped under the sanitizers, whose own mappings do not suffer a limit."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

SANITIZED = "LD_PRELOAD" in os.environ and "san" in os.environ["LD_PRELOAD"]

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


def run_child(room_mib):
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, str(room_mib)], capture_output=True, text=True, timeout=120, env=os.environ
    )
    assert completed.returncode == 0, completed.stderr[-2000:]
    return json.loads(completed.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' own mappings do not suffer an address-space limit")
@pytest.mark.parametrize("room_mib", [1, 3])
def test_shortage_raises_memory_error_and_leaves_the_texture_as_it_was(room_mib):
    results = run_child(room_mib)
    # Each needs a new buffer of 4 MiB or more: none fits.
    for name in ["Resize", "copy", "KELTexture", "GenerateMIPMaps", "Border"]:
        assert results[name] == ["MemoryError", True], name
    # The transcoder reports every failure as False, a shortage too.
    assert results["Transcode"] == [False, True]
    assert results["after"] is True
