"""KTX, DDS, ASTC files and C headers saved and loaded from Python."""
import re

import numpy as np
import pytest

import VorlunePy as vp

RGBA8888 = 0x0808080861626772
ASTC_4x4 = 27


def texture(pixel_format=RGBA8888, width=8, height=4, **kwargs):
    t = vp.KELTexture(vp.KELTextureHeader(pixel_format, width, height, **kwargs))
    data = t.GetTextureData()
    data[:] = np.arange(data.size, dtype=np.uint64) * 7 % 251
    return t


@pytest.mark.parametrize("name, make", [
    ("t.ktx", lambda: texture(numMipMaps=3, numFaces=6)),
    ("t.ktx2", lambda: texture(numMipMaps=3, numArrayMembers=2)),
    ("cube.KTX2", lambda: texture(width=4, numMipMaps=3, numFaces=6)),
    ("t.dds", lambda: texture(numMipMaps=2, numArrayMembers=3)),
    ("t.astc", lambda: texture(ASTC_4x4, 12, 8)),
])
def test_files_round_trip(tmp_path, name, make):
    t = make()
    path = str(tmp_path / name)
    assert t.SaveToFile(path) is True
    back = vp.KELTexture(path)
    assert repr(back) == repr(t)
    assert np.array_equal(back.GetTextureData(), t.GetTextureData())


def test_pillow_reads_our_dds(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    t = texture()
    path = tmp_path / "rgba.dds"
    assert t.SaveToFile(str(path))
    with Image.open(path) as image:
        assert image.mode == "RGBA" and image.size == (8, 4)
        assert np.array_equal(np.asarray(image).reshape(-1), t.GetTextureData())


def test_c_header_holds_the_container(tmp_path):
    t = texture(numMipMaps=2)
    assert t.SaveToFile(str(tmp_path / "my-texture.v2.h"))
    text = (tmp_path / "my-texture.v2.h").read_text()
    assert "A8BIT my_texture[] = {" in text
    body = text[text.index("{") + 1:text.rindex("}")]
    data = bytes(int(v, 16) for v in re.findall(r"0x([0-9a-f]{2}),", body))
    assert t.SaveToFile(str(tmp_path / "same.kel"))
    assert data == (tmp_path / "same.kel").read_bytes()
    assert repr(vp.KELTexture(np.frombuffer(data, np.uint8))) == repr(t)


def test_bad_files_give_empty_textures(tmp_path):
    for name in ("bad.ktx", "bad.dds", "bad.astc"):
        path = tmp_path / name
        path.write_bytes(b"\xabKTX 11\xbb\r\n\x1a\nDDS \x13\xab\xa1\x5c" + bytes(200))
        assert vp.KELTexture(str(path)).GetTextureDataSize() == 0
    (tmp_path / "bad.ktx2").write_bytes(b"\xabKTX 20\xbb\r\n\x1a\n" + bytes(200))
    assert vp.KELTexture(str(tmp_path / "bad.ktx2")).GetTextureDataSize() == 0
    # An ASTC file of an RGBA8 texture cannot be written; nothing is left behind.
    assert texture().SaveToFile(str(tmp_path / "rgba.astc")) is False
    assert not (tmp_path / "rgba.astc").exists()
