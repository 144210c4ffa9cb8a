// Equirectangular panorama to cube map: shapes, refusals that leave the
// texture as it was, where the faces look, and nearest and linear sampling
// against the mapping computed here in double precision.
#include "Environment/EnvironmentMaps.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace keltexture;
using namespace testsupport;

namespace
{

constexpr double Pi = 3.141592653589793;

PixelType RGBA8() { return FormatOf("rgba", 8); }
PixelType R32() { return FormatOf("r", 32); }

float FloatAt(const CKELTexture& texture, uint32_t face, uint32_t index)
{
    return reinterpret_cast<const float*>(texture.GetDataPointer(0, 0, face, 0))[index];
}

} // namespace

namespace
{

// A panorama whose texels hold their own column and row.
CKELTexture MakeIndexPanorama(uint32_t width, uint32_t height)
{
    CKELTexture texture(TextureHeader(FormatOf("rg", 16), height, width, 1, 1, 1, 1, Linear, UnsignedShort));
    uint16_t* texels = reinterpret_cast<uint16_t*>(texture.GetData());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            texels[2 * (y * width + x)] = uint16_t(x);
            texels[2 * (y * width + x) + 1] = uint16_t(y);
        }
    return texture;
}

std::pair<uint32_t, uint32_t> IndexAt(const CKELTexture& cube, uint32_t face, uint32_t x, uint32_t y)
{
    const uint16_t* texels = reinterpret_cast<const uint16_t*>(cube.GetDataPointer(0, 0, face, 0));
    const uint32_t i = y * cube.width + x;
    return {texels[2 * i], texels[2 * i + 1]};
}

} // namespace

TEST(EquiRectToCubeMap, ShapesAndRefusals)
{
    CKELTexture panorama = MakeFilledTexture(RGBA8(), UnsignedByteNorm, 512, 256, 1, 1, 1, 1, [](uint64_t i) { return i; });
    panorama.SetBorder(4, 4, 0);
    ASSERT_TRUE(panorama.UpdateMetaDataSize());
    panorama.colourSpace = sRGB;
    CKELTexture cube = panorama;
    ASSERT_EQ(EquiRectToCubeMapTexture(cube, VorluneResizeMode::Linear), OperationFailure::None);
    EXPECT_EQ(cube.width, 128u);
    EXPECT_EQ(cube.height, 128u);
    EXPECT_EQ(cube.numFaces, 6u);
    EXPECT_EQ(cube.numMipMaps, 1u);
    EXPECT_EQ(cube.colourSpace, uint32_t(sRGB));
    EXPECT_TRUE(cube.HasMetaData(VorluneFourCC, BorderData));

    struct Case
    {
        uint32_t width, height;
        int filter;
        OperationFailure reason;
    };
    const Case refused[] = {{512, 255, int(VorluneResizeMode::Linear), OperationFailure::BadArgument},
                            {256, 256, int(VorluneResizeMode::Nearest), OperationFailure::BadArgument},
                            {64, 32, 3, OperationFailure::BadMode},
                            {64, 32, -1, OperationFailure::BadMode}};
    for (const Case& c : refused)
    {
        CKELTexture t = MakeFilledTexture(RGBA8(), UnsignedByteNorm, c.width, c.height, 1, 1, 1, 1, [](uint64_t i) { return i; });
        const TextureSnapshot before(t);
        EXPECT_EQ(EquiRectToCubeMapTexture(t, VorluneResizeMode(c.filter)), c.reason) << c.width << "x" << c.height;
        EXPECT_TRUE(before.Matches(t));
    }

    // 2 x 1 gives faces of size 0; so does a texture with no MIP levels.
    CKELTexture tiny = MakeIndexPanorama(2, 1);
    ASSERT_EQ(EquiRectToCubeMapTexture(tiny, VorluneResizeMode::Nearest), OperationFailure::None);
    EXPECT_EQ(tiny.width, 0u);
    EXPECT_EQ(tiny.numFaces, 6u);
    CKELTexture levelless(TextureHeader(RGBA8(), 4, 8, 1, 0, 1, 1, Linear, UnsignedByteNorm));
    ASSERT_EQ(EquiRectToCubeMapTexture(levelless, VorluneResizeMode::Linear), OperationFailure::None);
    EXPECT_EQ(levelless.width, 0u);
}

// Where the faces look: the panorama's top row is straight up (face 2), its
// bottom row straight down (face 3), its centre column along +Z (face 4),
// its edges along -Z (face 5), column W/4 along -X and 3W/4 along +X.
TEST(EquiRectToCubeMap, NearestFaceCentresLandOnTheirLongitudeAndLatitude)
{
    CKELTexture cube = MakeIndexPanorama(6, 3);
    ASSERT_EQ(EquiRectToCubeMapTexture(cube, VorluneResizeMode::Nearest), OperationFailure::None);
    EXPECT_EQ(IndexAt(cube, 4, 0, 0), std::make_pair(3u, 1u));
    EXPECT_EQ(IndexAt(cube, 5, 0, 0), std::make_pair(5u, 1u));
    EXPECT_EQ(IndexAt(cube, 2, 0, 0).second, 0u);
    EXPECT_EQ(IndexAt(cube, 3, 0, 0).second, 2u);

    // Odd face size: the centre texels of faces 2 and 3 look straight up and down.
    const uint32_t F = 5; // from a 20 x 10 panorama
    CKELTexture odd = MakeIndexPanorama(20, 10);
    ASSERT_EQ(EquiRectToCubeMapTexture(odd, VorluneResizeMode::Nearest), OperationFailure::None);
    ASSERT_EQ(odd.width, F);
    EXPECT_EQ(IndexAt(odd, 2, 2, 2), std::make_pair(10u, 0u));
    EXPECT_EQ(IndexAt(odd, 3, 2, 2), std::make_pair(10u, 9u));
    EXPECT_EQ(IndexAt(odd, 4, 2, 2), std::make_pair(10u, 5u));
    EXPECT_EQ(IndexAt(odd, 1, 2, 2), std::make_pair(5u, 5u));
    EXPECT_EQ(IndexAt(odd, 0, 2, 2), std::make_pair(15u, 5u));
    EXPECT_EQ(IndexAt(odd, 5, 2, 2).second, 5u);
    EXPECT_TRUE(IndexAt(odd, 5, 2, 2).first == 0u || IndexAt(odd, 5, 2, 2).first == 19u);
}

// Nearest against the mapping computed here in double precision, every
// texel of every face (ties on a texel boundary may go either way).
TEST(EquiRectToCubeMap, NearestAndLinearFollowTheMapping)
{
    const uint32_t W = 64, H = 32, F = W / 4;
    CKELTexture nearest = MakeIndexPanorama(W, H);
    ASSERT_EQ(EquiRectToCubeMapTexture(nearest, VorluneResizeMode::Nearest), OperationFailure::None);
    // A panorama that is linear in the column: linear sampling reproduces sx
    // inside the panorama.
    CKELTexture ramp(TextureHeader(R32(), H, W, 1, 1, 1, 1, Linear, SignedFloat));
    for (uint32_t i = 0; i < W * H; ++i)
        reinterpret_cast<float*>(ramp.GetData())[i] = float(i % W);
    ASSERT_EQ(EquiRectToCubeMapTexture(ramp, VorluneResizeMode::Linear), OperationFailure::None);

    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t r = 0; r < F; ++r)
            for (uint32_t c = 0; c < F; ++c)
            {
                const double u = (c + 0.5) * 2.0 / F, v = (r + 0.5) * 2.0 / F;
                const double dirs[6][3] = {{1 - u, 1, 1 - v}, {u - 1, -1, 1 - v}, {v - 1, u - 1, 1},
                                           {1 - v, u - 1, -1}, {1, u - 1, 1 - v}, {-1, 1 - u, 1 - v}};
                const double* d = dirs[face];
                const double sx = (std::atan2(d[1], d[0]) + Pi) * (W * 0.5) / Pi;
                const double sy = (Pi / 2 - std::atan2(d[2], std::hypot(d[0], d[1]))) * (W * 0.5) / Pi;
                const auto [x, y] = IndexAt(nearest, face, c, r);
                if (std::fabs(sx - std::round(sx)) > 1e-4)
                {
                    EXPECT_EQ(x, std::min<uint32_t>(W - 1, uint32_t(std::floor(sx)))) << face << " " << c << " " << r;
                }
                if (std::fabs(sy - std::round(sy)) > 1e-4)
                {
                    EXPECT_EQ(y, std::min<uint32_t>(H - 1, uint32_t(std::floor(sy)))) << face << " " << c << " " << r;
                }
                if (sx <= W - 1)
                {
                    EXPECT_NEAR(FloatAt(ramp, face, r * F + c), sx, 1e-3) << face << " " << c << " " << r;
                }
            }
}
