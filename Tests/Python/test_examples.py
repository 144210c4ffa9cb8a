"""The example scripts run end to end against the module under test."""
import importlib.util
import os
import subprocess
import sys

import numpy as np
import pytest

import VorlunePy as vp

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Examples")


def module_env():
    """The environment with PYTHONPATH made absolute, for runs in other folders."""
    env = dict(os.environ)
    paths = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in paths)
    return env


def run_main_job(*args, cwd=None):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, "main_job.py"), *map(str, args)],
                          capture_output=True, text=True, env=module_env(), timeout=120, cwd=cwd)


def test_main_job_with_its_own_image(tmp_path, monkeypatch, capsys):
    spec = importlib.util.spec_from_file_location("main_job", os.path.join(EXAMPLES, "main_job.py"))
    main_job = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(main_job)
    monkeypatch.setattr(main_job, "PROJECT_DIR", str(tmp_path))
    assert main_job.main(["main_job.py"]) == 0
    saved = vp.KELTexture(str(tmp_path / "build" / "main_job.ktx"))
    assert (saved.GetTextureWidth(0), saved.GetTextureHeight(0)) == (64, 64)
    # The generated image is opaque: BC1, half a byte per texel.
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC1
    assert saved.GetTextureDataSize() == 64 * 64 // 2
    out = capsys.readouterr().out
    assert "generated test image" in out
    assert f"saved {tmp_path / 'build' / 'main_job.ktx'}" in out


def test_main_job_reports_an_image_it_cannot_load(tmp_path):
    output = tmp_path / "out" / "job.kel"
    result = run_main_job(tmp_path / "missing.png", output)
    assert result.returncode == 1 and "cannot load" in result.stderr and not output.exists()


@pytest.mark.parametrize("output, message", [
    pytest.param("in.png/job.dds", "cannot make the folder", id="below-a-file"),
    pytest.param("in.png/sub/job.dds", "cannot make the folder", id="deeper-below-a-file"),
    pytest.param("d" * 300 + "/job.dds", "cannot make the folder", id="folder-name-too-long"),
    pytest.param("f" * 300 + ".dds", "cannot save", id="file-name-too-long"),
    pytest.param("folder.dds", "cannot save", id="an-existing-folder"),
])
def test_main_job_reports_an_output_it_cannot_write(tmp_path, output, message):
    from PIL import Image
    source = tmp_path / "in.png"
    Image.new("RGB", (8, 8), (90, 120, 200)).save(source)
    (tmp_path / "folder.dds").mkdir()
    before = sorted(p.name for p in tmp_path.iterdir())
    image = source.read_bytes()
    result = run_main_job(source, output, cwd=tmp_path)
    # One line naming the problem, no traceback, and nothing written or changed.
    assert result.returncode == 1
    assert result.stderr.startswith("main_job: " + message) and result.stderr.count("\n") == 1, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    assert source.read_bytes() == image and not any((tmp_path / "folder.dds").iterdir())


def test_main_job_converts_an_image(tmp_path):
    pixels = np.arange(4 * 6 * 3, dtype=np.uint8).reshape(4, 6, 3)
    source = tmp_path / "in.ppm"
    source.write_bytes(b"P6\n6 4\n255\n" + pixels.tobytes())
    output = tmp_path / "out" / "job.kel"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    saved = vp.KELTexture(str(output))
    assert (saved.GetTextureWidth(0), saved.GetTextureHeight(0)) == (6, 4)
    assert saved.GetTexturePixelFormat() == vp.PixelFormat.BC1
    # Decoded again, the texels are close to the image's (BC1 colours lie on
    # one line per block: this ramp, red, green and blue apart, is a hard case).
    assert saved.Transcode(0x0008080800626772, vp.VariableType.UnsignedByte, vp.ColourSpace.sRGB)
    decoded = saved.GetTextureData().astype(int)
    assert np.abs(decoded - pixels.reshape(-1).astype(int)).mean() < 6


def test_main_job_help_prints_usage(tmp_path):
    for flag in ("--help", "-h"):
        result = run_main_job(flag, cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert result.stdout.startswith("The main job") and "Usage:" in result.stdout
        assert list(tmp_path.iterdir()) == []  # nothing loaded, nothing written


@pytest.mark.parametrize("alpha, expected", [
    (255, vp.PixelFormat.BC1),   # four channels, alpha unused
    (128, vp.PixelFormat.BC3),   # alpha used
])
def test_main_job_picks_bc3_only_for_alpha(tmp_path, alpha, expected):
    from PIL import Image
    pixels = np.zeros((8, 8, 4), np.uint8)
    pixels[..., 0] = np.arange(8) * 30
    pixels[..., 3] = 255
    pixels[2:5, 2:5, 3] = alpha
    source = tmp_path / "in.png"
    Image.fromarray(pixels, "RGBA").save(source)
    output = tmp_path / "job.dds"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    saved = vp.KELTexture(str(output))
    assert saved.GetTexturePixelFormat() == expected


@pytest.mark.parametrize("name, written", [
    ("job.bin", "job.bin.kel"),       # unknown extensions get the .kel container, ".kel" appended
    ("job", "job.kel"),
    ("job.KTX2", "job.KTX2"),
    ("job.h", "job.h"),
])
def test_main_job_names_the_file_it_wrote(tmp_path, name, written):
    pixels = np.full((4, 4, 3), 90, np.uint8)
    source = tmp_path / "in.ppm"
    source.write_bytes(b"P6\n4 4\n255\n" + pixels.tobytes())
    result = run_main_job(source, tmp_path / name)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / written).is_file()
    assert result.stdout.strip().endswith(f"saved {tmp_path / written}")


def test_main_job_lists_only_outputs_that_hold_bc_blocks(tmp_path):
    spec = importlib.util.spec_from_file_location("main_job", os.path.join(EXAMPLES, "main_job.py"))
    main_job = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(main_job)
    assert ".astc" not in main_job.__doc__
    bc1 = vp.KELTexture(vp.KELTextureHeader(vp.PixelFormat.BC1, 4, 4))
    for extension in main_job.BLOCK_CONTAINERS:
        assert extension in main_job.__doc__
        assert bc1.SaveToFile(str(tmp_path / ("job" + extension))), extension
    assert not bc1.SaveToFile(str(tmp_path / "job.astc"))


@pytest.mark.parametrize("mode, expected", [
    ("L", vp.PixelFormat.BC1),    # grey: one channel, loaded as red
    ("LA", vp.PixelFormat.BC3),   # grey + alpha: loaded as red and green
    ("I;16", vp.PixelFormat.BC1), # 16-bit grey
])
def test_main_job_keeps_grey_images_grey(tmp_path, mode, expected):
    from PIL import Image
    # A smooth grey ramp (blocks of BC1 hold it well) with a half-transparent
    # square in the grey + alpha image.
    y, x = np.mgrid[0:16, 0:16]
    grey = (x * 4 + y * 2 + 60).astype(np.uint8)
    alpha = np.full((16, 16), 255, np.uint8)
    alpha[4:12, 4:12] = 96
    if mode == "L":
        image = Image.fromarray(grey, "L")
    elif mode == "LA":
        image = Image.fromarray(np.stack([grey, alpha], axis=-1), "LA")
    else:
        image = Image.fromarray(grey.astype(np.uint16) * 257).convert("I;16")
    source = tmp_path / "grey.png"
    image.save(source)
    output = tmp_path / "grey.dds"
    result = run_main_job(source, output)
    assert result.returncode == 0, result.stderr
    assert vp.KELTexture(str(output)).GetTexturePixelFormat() == expected
    # Read back by an independent DDS decoder: red, green and blue all carry
    # the grey, and the alpha survives.
    decoded = np.asarray(Image.open(output).convert("RGBA")).astype(int)
    for channel in range(3):
        assert np.abs(decoded[..., channel] - grey).mean() < 4, channel
    if mode == "LA":
        assert np.abs(decoded[..., 3] - alpha).max() <= 8
    else:
        assert (decoded[..., 3] == 255).all()
