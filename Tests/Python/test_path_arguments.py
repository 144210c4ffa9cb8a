"""Path arguments take what Python's open() takes for a path: a str (file
names that are not UTF-8 arrive as a str with surrogate escapes), bytes and
an os.PathLike such as pathlib.Path. The file touched is the one whose name
has the bytes os.fsencode gives."""
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import VorlunePy as vp

RGBA8888 = 0x0808080861626772
EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "Examples")
# A Latin-1 name: not UTF-8, so Python shows it as 'lat\udce9'.
LATIN1 = b"lat\xe9"


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# Each form of a name, given its bytes.
FORMS = {
    "str": os.fsdecode,
    "bytes": lambda name: name,
    "pathlib.Path": lambda name: pathlib.Path(os.fsdecode(name)),
    "os.PathLike giving bytes": BytesPath,
}


def noise_texture(size=8):
    t = vp.KELTexture(vp.KELTextureHeader(RGBA8888, size, size))
    t.GetTextureData()[:] = np.random.default_rng(3).integers(0, 256, size * size * 4, dtype=np.uint8)
    return t


def texels(t):
    return bytes(t.GetTextureData()[:t.GetTextureDataSize()])


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("stem", [LATIN1, b"plain"])
def test_saves_and_loads_through_every_form_of_a_name(tmp_path, form, stem):
    folder = os.fsencode(tmp_path)
    source = noise_texture()
    name = folder + b"/" + stem
    as_form = FORMS[form]

    assert source.SaveToFile(as_form(name + b".ktx"))
    assert source.SaveToFile(as_form(name + b"-legacy.kel"), vp.LegacyApi.OGL)
    assert source.SaveSurfaceToImageFile(as_form(name + b".png"))
    # Exactly these names, byte for byte.
    assert sorted(os.listdir(folder)) == sorted([stem + b".ktx", stem + b"-legacy.kel", stem + b".png"])
    for saved in (b".ktx", b"-legacy.kel", b".png"):
        assert texels(vp.KELTexture(as_form(name + saved))) == texels(source), saved


@pytest.mark.parametrize("form", FORMS)
def test_refuses_a_name_with_a_nul_character(tmp_path, form):
    name = os.fsencode(tmp_path) + b"/cut\0short.ktx"
    with pytest.raises(ValueError, match="embedded null character"):
        vp.KELTexture(FORMS[form](name))
    with pytest.raises(ValueError, match="embedded null character"):
        noise_texture().SaveToFile(FORMS[form](name))
    assert os.listdir(tmp_path) == []


def test_a_str_that_names_no_bytes_raises_as_open_does(tmp_path):
    # A lone surrogate that is no escaped byte has no encoding.
    name = str(tmp_path / "\ud800.ktx")
    with pytest.raises(UnicodeEncodeError):
        open(name, "wb")
    with pytest.raises(UnicodeEncodeError):
        noise_texture().SaveToFile(name)
    assert os.listdir(tmp_path) == []


def test_arguments_that_are_no_path_choose_the_other_constructors(tmp_path):
    source = noise_texture()
    path = tmp_path / "noise.kel"
    assert source.SaveToFile(path)
    # The bytes of a file as a NumPy array are a file image, not a path.
    assert texels(vp.KELTexture(np.fromfile(path, np.uint8))) == texels(source)
    for not_a_path in (None, ["noise.kel"], object()):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            vp.KELTexture(not_a_path)


def test_main_job_with_names_that_are_not_utf8(tmp_path):
    folder = os.fsencode(tmp_path)
    source, output = folder + b"/" + LATIN1 + b".png", folder + b"/sortie-" + LATIN1 + b".ktx"
    assert noise_texture(16).SaveSurfaceToImageFile(source)
    # Standard output strict about its encoding, as under a UTF-8 locale
    # other than C.UTF-8.
    result = subprocess.run([sys.executable, os.path.join(EXAMPLES, "main_job.py"), source, output],
                            capture_output=True, env=dict(os.environ, PYTHONIOENCODING="utf-8:strict"))
    assert result.returncode == 0 and result.stderr == b"", result.stderr
    # The job names the files with the bytes they have.
    assert b"loaded " + source + b": 16 x 16" in result.stdout, result.stdout
    assert result.stdout.endswith(b"saved " + output + b"\n"), result.stdout
    assert vp.KELTexture(output).GetTextureWidth(0) == 16


def tree(folder):
    """Every entry under `folder`, with the bytes of each file."""
    entries = {}
    for root, folders, files in os.walk(folder):
        for name in folders:
            entries[os.path.join(root, name)] = None
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                entries[os.path.join(root, name)] = f.read()
    return entries


# A texture each container can hold, by the extension that chooses it.
def savable_texture(extension):
    if extension == ".astc":
        t = vp.KELTexture(vp.KELTextureHeader(int(vp.PixelFormat.ASTC_4x4), 8, 8))
    elif extension == ".basis":
        t = vp.KELTexture(vp.KELTextureHeader(int(vp.PixelFormat.BASISU_UASTC), 8, 8))
    else:
        return noise_texture()
    t.GetTextureData()[:] = np.random.default_rng(5).integers(0, 256, t.GetTextureDataSize(), dtype=np.uint8)
    return t


# Every save entry, each with the texture it is given.
SAVES = {
    "SaveToFile": lambda t, path: t.SaveToFile(path),
    "SaveToFile legacy": lambda t, path: t.SaveToFile(path, vp.LegacyApi.OGL),
    "SaveSurfaceToImageFile": lambda t, path: t.SaveSurfaceToImageFile(path),
}
EXTENSIONS = ["", ".kel", ".ktx", ".ktx2", ".dds", ".astc", ".basis", ".h", ".png", ".tga"]


@pytest.mark.parametrize("extension", EXTENSIONS)
def test_every_save_refuses_a_path_that_names_no_file(tmp_path, monkeypatch, extension):
    # A folder's path used to be saved under with ".kel" appended: "folder/"
    # gave a hidden file "folder/.kel", an existing folder "folder" a file
    # "folder.kel" beside it, and "" a file ".kel" in the working folder.
    # Each path that names no file is refused by every save, with nothing
    # written anywhere.
    monkeypatch.chdir(tmp_path)
    folder = tmp_path / ("out" + extension)
    folder.mkdir()
    (folder / "kept.bin").write_bytes(b"kept")
    os.symlink(folder, tmp_path / ("link" + extension))
    texture = savable_texture(extension)
    # The same texture saves under a file's name (as the entries take it).
    for name, save in SAVES.items():
        control = tmp_path / "control" / name
        control.mkdir(parents=True)
        if save(texture, str(control / ("file" + extension))):
            break
    else:
        pytest.fail(f"no entry saves a {extension!r} file")
    shutil.rmtree(tmp_path / "control")
    before = tree(tmp_path)
    paths = ["", str(folder), str(folder) + "/", str(folder) + "//", str(folder) + "/.", str(folder) + "/..",
             str(tmp_path / ("link" + extension)), str(tmp_path / ("link" + extension)) + "/",
             os.path.relpath(folder) + "/", ".", ".."]
    for path in paths:
        for name, save in SAVES.items():
            for form in (path, os.fsencode(path), pathlib.Path(path) if path else path):
                assert save(texture, form) is False, (name, path)
    assert tree(tmp_path) == before
