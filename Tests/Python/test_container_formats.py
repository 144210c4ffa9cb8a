"""KTX, DDS, ASTC files and C headers saved and loaded from Python; PGM and
PPM headers read as Netpbm reads them."""
import re
import shutil
import subprocess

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


# Headers of binary PGM (P5) and PPM (P6) files of 2 x 2 texels with comments
# ('#' to the end of the line) in every place a header can hold one. Netpbm
# skips a comment right after the maximum value too, and takes the line end
# that closes it as the one character that ends the header; after whitespace
# the header has ended and the comment is texels.
PNM_COMMENT_HEADERS = {
    "none": b"P5\n2 2\n255\n",
    "after the magic number": b"P5#c\n2 2\n255\n",
    "after the magic number and a space": b"P5 # c\n2 2\n255\n",
    "right after the width": b"P5\n2#c\n2\n255\n",
    "between width and height, with digits": b"P5\n2 #7 8\n2\n255\n",
    "right after the height": b"P5\n2 2#c\n255\n",
    "on a line of its own before the maximum": b"P5\n2 2\n#c\n255\n",
    "right after the maximum": b"P5\n2 2\n255#c\n",
    "right after the maximum, empty": b"P5\n2 2\n255#\n",
    "right after the maximum, with digits": b"P5\n2 2\n255#12 34\n",
    "right after the maximum, ending in a carriage return": b"P5\n2 2\n255#c\r",
    "right after the maximum, ending in CR LF": b"P5\n2 2\n255#c\r\n",
    "right after the maximum, twice": b"P5\n2 2\n255#c\n#d\n",
    "after the maximum and a space (texels)": b"P5\n2 2\n255 #c\n",
    "after the maximum and a line feed (texels)": b"P5\n2 2\n255\n#c\n",
    "everywhere": b"P5 #a\n #b\n2#c\n 2 #d 9\n#e\n255#f 1\n",
    "PPM, right after the maximum": b"P6\n2 2\n255#c\n",
    "PPM, everywhere": b"P6#a\n2#b\n2#c\n255#d\n",
    "16-bit PGM, right after the maximum": b"P5\n2 2\n65535#c\n",
    "16-bit PPM, right after the maximum": b"P6\n2 2\n65535#c 5\r",
    "a comment the file ends in": b"P5\n2 2\n255#c",
}


def netpbm_first_image(path):
    """The channels and samples of the first image pamtopnm reads from
    `path`, or None when it reads none. Bytes left after the first image
    Netpbm takes for a second one it then refuses; the first one stands."""
    result = subprocess.run(["pamtopnm", "-plain", str(path)], capture_output=True, timeout=60)
    fields = result.stdout.split()
    if len(fields) < 4 or fields[0] not in (b"P2", b"P3"):
        return None
    channels = 3 if fields[0] == b"P3" else 1
    width, height, maxval = (int(f) for f in fields[1:4])
    count = width * height * channels
    if len(fields) < 4 + count:
        return None
    return channels, maxval, [int(f) for f in fields[4:4 + count]]


@pytest.mark.skipif(shutil.which("pamtopnm") is None, reason="Netpbm is not installed")
@pytest.mark.parametrize("header", PNM_COMMENT_HEADERS.values(), ids=PNM_COMMENT_HEADERS.keys())
def test_pgm_and_ppm_header_comments_are_read_as_netpbm_reads_them(tmp_path, header):
    # A comment right after the maximum value used to become texels, its
    # newline with it. Netpbm's pamtopnm gives the samples the texels must
    # hold (every maximum here is the full range of its depth), or refuses the
    # file as the library must.
    texels = bytes(range(65, 65 + 24))  # enough for 2 x 2 RGB of two bytes
    path = tmp_path / "comments.pnm"
    path.write_bytes(header + texels)
    expected = netpbm_first_image(path)
    texture = vp.KELTexture(str(path))
    if expected is None:
        assert texture.GetTextureDataSize() == 0
        return
    channels, maxval, samples = expected
    assert maxval in (255, 65535)
    depth = 8 if maxval == 255 else 16
    assert (texture.GetTextureWidth(0), texture.GetTextureHeight(0)) == (2, 2)
    assert texture.GetTextureChannelCount() == channels
    data = texture.GetTextureData()[:texture.GetTextureDataSize()].view(np.uint8 if depth == 8 else np.uint16)
    assert data.tolist() == samples


PLAIN_PNM = {
    "PGM": b"P2\n# plain\n3 2\n255\n0 10 20\n30 40 255\n",
    "16-bit PGM": b"P2\n2 1\n65535\n1000 65535\n",
    "PPM": b"P3\n2 1\n255\n255 0 0  0 0 255\n",
    "PPM of maximum 15": b"P3 1 1 15 1 2 3 ",
}


@pytest.mark.parametrize("text", PLAIN_PNM.values(), ids=PLAIN_PNM.keys())
def test_plain_pgm_and_ppm_give_an_empty_texture(tmp_path, text):
    # Only the binary forms (P5, P6) load; a plain one gives an empty
    # texture. Where Netpbm is installed, it shows that each file is a valid
    # one: its binary form loads.
    path = tmp_path / "plain.pnm"
    path.write_bytes(text)
    assert vp.KELTexture(str(path)).GetTextureDataSize() == 0
    if shutil.which("pamtopnm") is not None:
        binary = subprocess.run(["pamtopnm", str(path)], capture_output=True, timeout=60, check=True).stdout
        assert binary[:2] in (b"P5", b"P6")
        (tmp_path / "binary.pnm").write_bytes(binary)
        assert vp.KELTexture(str(tmp_path / "binary.pnm")).GetTextureDataSize() > 0
