"""Environment maps through the module: an equirectangular panorama made in
NumPy becomes a cube map whose faces look where the panorama says."""
import numpy as np
import pytest

import VorlunePy as vp


def test_equirect_nearest_faces_copy_the_panorama_along_their_axes():
    width, height = 40, 20
    t = vp.KELTexture(vp.KELTextureHeader(vp.CreatePixelFormatID([(vp.Red, 8), (vp.Green, 8)]), width, height))
    data = t.GetTextureData().reshape(height, width, 2)
    data[:, :, 0] = np.arange(width, dtype=np.uint8)[None, :]
    data[:, :, 1] = np.arange(height, dtype=np.uint8)[:, None]
    assert t.EquiRectToCubeMap(vp.ResizeMode.Nearest) is True
    assert (t.GetTextureWidth(0), t.GetTextureHeight(0), t.GetTextureNumFaces()) == (10, 10, 6)
    faces = t.GetTextureData().reshape(6, 10, 10, 2)
    # Even face size: the four centre texels straddle the axis.
    centre = faces[:, 4:6, 4:6, :]
    assert set(centre[4, :, :, 0].ravel()) <= {19, 20}   # +Z looks along the centre column
    assert set(centre[1, :, :, 0].ravel()) <= {9, 10}    # -X at a quarter
    assert set(centre[0, :, :, 0].ravel()) <= {29, 30}   # +X at three quarters
    assert set(centre[2, :, :, 1].ravel()) <= {0, 1}     # +Y at the top rows
    assert set(centre[3, :, :, 1].ravel()) <= {18, 19}   # -Y at the bottom rows


@pytest.mark.parametrize("width, height, mode", [(40, 21, vp.ResizeMode.Linear), (30, 30, vp.ResizeMode.Nearest)])
def test_equirect_refuses_other_shapes_and_leaves_the_texture(width, height, mode):
    t = vp.KELTexture(vp.KELTextureHeader(vp.CreatePixelFormatID((vp.Red, 8)), width, height))
    t.GetTextureData()[:] = np.arange(width * height, dtype=np.uint64).astype(np.uint8)
    before = t.GetTextureData().copy()
    assert t.EquiRectToCubeMap(mode) is False
    assert t.GetTextureWidth(0) == width and np.array_equal(t.GetTextureData(), before)
