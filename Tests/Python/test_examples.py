"""The example scripts run end to end against the module under test."""
import importlib.util
import os
import subprocess
import sys

import numpy as np

import VorlunePy as vp

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Examples")


def run_main_job(*args):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, "main_job.py"), *map(str, args)],
                          capture_output=True, text=True, env=dict(os.environ), timeout=120)


def test_main_job_with_its_own_image(tmp_path, monkeypatch, capsys):
    spec = importlib.util.spec_from_file_location("main_job", os.path.join(EXAMPLES, "main_job.py"))
    main_job = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(main_job)
    monkeypatch.setattr(main_job, "PROJECT_DIR", str(tmp_path))
    assert main_job.main(["main_job.py"]) == 0
    saved = vp.KELTexture(str(tmp_path / "build" / "main_job.ktx"))
    assert (saved.GetTextureWidth(0), saved.GetTextureHeight(0)) == (64, 64)
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC3
    assert saved.GetTextureDataSize() == 64 * 64
    assert "generated test image" in capsys.readouterr().out


def test_main_job_reports_an_image_it_cannot_load(tmp_path):
    output = tmp_path / "out" / "job.kel"
    result = run_main_job(tmp_path / "missing.png", output)
    assert result.returncode == 1 and "cannot load" in result.stderr and not output.exists()


def test_main_job_converts_an_image(tmp_path):
    pixels = np.arange(4 * 6 * 3, dtype=np.uint8).reshape(4, 6, 3)
    source = tmp_path / "in.ppm"
    source.write_bytes(b"P6\n6 4\n255\n" + pixels.tobytes())
    output = tmp_path / "out" / "job.kel"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    saved = vp.KELTexture(str(output))
    assert (saved.GetTextureWidth(0), saved.GetTextureHeight(0)) == (6, 4)
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC3
    # Decoded again, the texels are close to the image's (BC1 colours lie on
    # one line per block: this ramp, red, green and blue apart, is a hard case).
    assert saved.Transcode(0x0008080800626772, vp.VariableType.UnsignedByte, vp.ColourSpace.sRGB)
    decoded = saved.GetTextureData().astype(int)
    assert np.abs(decoded - pixels.reshape(-1).astype(int)).mean() < 6
