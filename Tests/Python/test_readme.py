"""The README's Python passages on saving images run as written and do what
they say, checked with Pillow's reader and values computed here."""
import os
import re

import numpy as np
import pytest
from PIL import Image

import VorlunePy as vp

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def python_block(marker):
    """The one ```python block of the README that holds `marker`."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"^```python\n(.*?)^```", f.read(), re.MULTILINE | re.DOTALL)
    found = [block for block in blocks if marker in block]
    assert len(found) == 1, f"{len(found)} Python blocks of the README hold {marker!r}"
    return found[0]


def run_block(marker, folder, monkeypatch):
    """Runs the README block in `folder`, as a reader would, with `vp` imported."""
    monkeypatch.chdir(folder)
    exec(compile(python_block(marker), "README.md", "exec"), {"vp": vp})


def srgb_to_linear(codes):
    c = codes / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def test_a_grey_image_saved_as_the_readme_says(tmp_path, monkeypatch):
    # Without the README's step a grey image is saved red, and grey with
    # alpha as (grey, alpha, 0) without its alpha.
    rng = np.random.default_rng(3)
    grey = rng.integers(0, 256, (6, 5), dtype=np.uint8)
    alpha = rng.integers(0, 256, (6, 5), dtype=np.uint8)
    for mode, pixels in (("L", grey), ("LA", np.stack([grey, alpha], axis=-1))):
        Image.fromarray(pixels, mode).save(tmp_path / "grey.png")
        vp.KELTexture(str(tmp_path / "grey.png")).SaveSurfaceToImageFile(str(tmp_path / "plain.png"))
        with Image.open(tmp_path / "plain.png") as plain:
            plain = np.asarray(plain.convert("RGBA"))
        assert (plain[..., 0] == grey).all() and (plain[..., 2] == 0).all()
        assert (plain[..., 1] == (0 if mode == "L" else alpha)).all()
        assert (plain[..., 3] == 255).all()

        run_block("grey-check.png", tmp_path, monkeypatch)
        with Image.open(tmp_path / "grey-check.png") as saved:
            saved = np.asarray(saved.convert("RGBA"))
        assert (saved[..., :3] == grey[..., None]).all(), mode
        assert (saved[..., 3] == (255 if mode == "L" else alpha)).all(), mode


def test_a_16_bit_grey_image_saved_as_the_readme_says(tmp_path, monkeypatch):
    grey = np.arange(0, 65536, 4369, dtype=np.uint16).reshape(4, 4)  # 0, 4369, ... 65535: multiples of 257
    Image.fromarray(grey.astype(np.int32), "I").convert("I;16").save(tmp_path / "grey.png")
    assert vp.KELTexture(str(tmp_path / "grey.png")).GetTextureBitsPerPixel() == 16
    run_block("grey-check.png", tmp_path, monkeypatch)
    with Image.open(tmp_path / "grey-check.png") as saved:
        saved = np.asarray(saved.convert("RGB"))
    assert (saved == (grey // 257)[..., None]).all()


def test_an_hdr_file_saved_as_the_readme_says_holds_radiance(tmp_path, monkeypatch):
    codes = np.random.default_rng(5).integers(0, 256, (8, 9, 3), dtype=np.uint8)
    Image.fromarray(codes, "RGB").save(tmp_path / "photo.png")

    # Straight from the sRGB texture the codes go in as they are.
    vp.KELTexture(str(tmp_path / "photo.png")).SaveSurfaceToImageFile(str(tmp_path / "codes.hdr"))
    stored = vp.KELTexture(str(tmp_path / "codes.hdr"))
    values = stored.GetTextureData()[:stored.GetTextureDataSize()].view(np.float32).reshape(codes.shape)
    # Radiance files keep 8 bits of mantissa, shared by a texel's channels.
    assert (np.abs(values - codes / 255.0) <= codes.max(axis=-1, keepdims=True) / 255 / 128).all()

    run_block("photo.hdr", tmp_path, monkeypatch)
    radiance = vp.KELTexture(str(tmp_path / "photo.hdr"))
    assert radiance.GetColourSpace() == vp.ColourSpace.Linear
    values = radiance.GetTextureData()[:radiance.GetTextureDataSize()].view(np.float32).reshape(codes.shape)
    expected = srgb_to_linear(codes)
    assert (np.abs(values - expected) <= expected.max(axis=-1, keepdims=True) / 128).all()
    # Back to PNG it is the picture it was: each texel's brightest channel
    # within a code, the others as close as the shared exponent allows.
    radiance.SaveSurfaceToImageFile(str(tmp_path / "again.png"))
    with Image.open(tmp_path / "again.png") as again:
        again = np.asarray(again.convert("RGB")).astype(int)
    brightest = codes.argmax(axis=-1)[..., None]
    assert np.abs(np.take_along_axis(again, brightest, -1) - np.take_along_axis(codes, brightest, -1)).max() <= 1
    assert np.abs(again - codes).mean() < 1.5
    # Which the codes written as they are do not give.
    stored.SaveSurfaceToImageFile(str(tmp_path / "washed-out.png"))
    with Image.open(tmp_path / "washed-out.png") as washed_out:
        washed_out = np.asarray(washed_out.convert("RGB")).astype(int)
    assert np.abs(washed_out - codes).mean() > 20
