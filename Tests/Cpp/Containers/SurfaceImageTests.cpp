#include "Support/FileTestSupport.h"
#include "Containers/ImageFile.h"
#include "Texture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

using namespace keltexture;
using testsupport::ReadFileBytes;
using testsupport::TempFolder;

namespace
{
// Decodes an image with Pillow into raw interleaved bytes ("RGB" or "RGBA").
std::vector<uint8_t> DecodeWithPillow(const std::string& image, const std::string& mode, const TempFolder& folder)
{
    const std::string raw = folder.File("decoded.raw");
    const std::string command = std::string(VORLUNE_TEST_PYTHON) +
                                " -c \"import sys; from PIL import Image; "
                                "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('" + mode +
                                "').tobytes())\" '" + image + "' '" + raw + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    return ReadFileBytes(raw);
}

CKELTexture Gradient(PixelType format, uint32_t width, uint32_t height, uint32_t colourSpace, uint32_t levels = 1)
{
    CKELTexture texture(TextureHeader(format, height, width, 1, levels, 1, 1, colourSpace, UnsignedByteNorm));
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t((i * 37) ^ (i >> 3));
    return texture;
}

std::vector<uint8_t> Level(const CKELTexture& texture, uint32_t level)
{
    const uint8_t* first = texture.GetDataPointer(level);
    return std::vector<uint8_t>(first, first + texture.GetDataSize(int32_t(level), false, false));
}
} // namespace

TEST(SurfaceImage, LosslessFormatsReadBackExactly)
{
    TempFolder folder;
    CKELTexture rgba = Gradient(StandardPixelTypeRGBA8, 13, 7, sRGB, 2);
    for (const char* name : {"out.png", "out.bmp", "out.tga", "out", "OUT.PNG"})
    {
        SCOPED_TRACE(name);
        const std::string path = folder.File(name);
        ASSERT_TRUE(rgba.SaveSurfaceToImageFile(path, 0, 0, 0, 0));
        EXPECT_EQ(DecodeWithPillow(path, "RGBA", folder), Level(rgba, 0));
    }
    // Level 1 of 13 x 7 is 6 x 3.
    const std::string level1 = folder.File("level1.png");
    ASSERT_TRUE(rgba.SaveSurfaceToImageFile(level1, 1, 0, 0, 0));
    EXPECT_EQ(DecodeWithPillow(level1, "RGBA", folder), Level(rgba, 1));

    CKELTexture rgb = Gradient(PixelType('r', 'g', 'b', 0, 8, 8, 8, 0), 5, 4, sRGB);
    ASSERT_TRUE(rgb.SaveSurfaceToImageFile(folder.File("rgb.png")));
    EXPECT_EQ(DecodeWithPillow(folder.File("rgb.png"), "RGB", folder), Level(rgb, 0));
}

TEST(SurfaceImage, ConvertsOtherLayoutsFirst)
{
    TempFolder folder;
    // Linear RGBA8 goes through sRGB: the image equals the converted texture.
    CKELTexture linear = Gradient(StandardPixelTypeRGBA8, 8, 8, Linear);
    ASSERT_TRUE(linear.SaveSurfaceToImageFile(folder.File("linear.png")));
    CKELTexture expected(linear);
    TranscoderOptions toSRGB;
    toSRGB.pixelFormat = StandardPixelTypeRGBA8;
    toSRGB.channelType = {UnsignedByte, UnsignedByte, UnsignedByte, UnsignedByte};
    toSRGB.colourSpace = sRGB;
    ASSERT_TRUE(expected.Transcode(toSRGB));
    EXPECT_EQ(DecodeWithPillow(folder.File("linear.png"), "RGBA", folder), Level(expected, 0));
    EXPECT_NE(Level(expected, 0), Level(linear, 0));

    // DXT1 has no alpha: an RGB image; the saved JPEG is close to the texels.
    CKELTexture dxt1 = Gradient(StandardPixelTypeRGBA8, 16, 16, sRGB);
    for (uint64_t i = 3; i < dxt1.GetBufferSize(); i += 4)
        dxt1.GetData()[i] = 255;
    TranscoderOptions toDXT1;
    toDXT1.pixelFormat = PixelType(DXT1);
    ASSERT_TRUE(dxt1.Transcode(toDXT1));
    ASSERT_TRUE(dxt1.SaveSurfaceToImageFile(folder.File("dxt1.jpg")));
    CKELTexture decoded(dxt1);
    toSRGB.pixelFormat = PixelType('r', 'g', 'b', 0, 8, 8, 8, 0);
    ASSERT_TRUE(decoded.Transcode(toSRGB));
    const std::vector<uint8_t> jpeg = DecodeWithPillow(folder.File("dxt1.jpg"), "RGB", folder);
    const std::vector<uint8_t> texels = Level(decoded, 0);
    ASSERT_EQ(jpeg.size(), texels.size());
    double squared = 0;
    for (size_t i = 0; i < jpeg.size(); ++i)
        squared += (double(jpeg[i]) - texels[i]) * (double(jpeg[i]) - texels[i]);
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / double(jpeg.size()) + 1e-9));
    EXPECT_GT(psnr, 30.0);
}

TEST(SurfaceImage, HDRWritesFloatRGB)
{
    TempFolder folder;
    CKELTexture floats(TextureHeader(PixelType('r', 'g', 'b', 'a', 32, 32, 32, 32), 3, 4, 1, 1, 1, 1, Linear, SignedFloat));
    float* texels = reinterpret_cast<float*>(floats.GetData());
    for (int i = 0; i < 48; ++i)
        texels[i] = 0.25f * float(i % 9);
    const std::string path = folder.File("out.hdr");
    ASSERT_TRUE(floats.SaveSurfaceToImageFile(path));
    CKELTexture loaded(path);
    ASSERT_FALSE(loaded.IsEmpty());
    ASSERT_EQ(loaded.pixelFormat, PixelType('r', 'g', 'b', 0, 32, 32, 32, 0));
    const float* back = reinterpret_cast<const float*>(loaded.GetData());
    for (int t = 0; t < 12; ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[t * 3 + c], texels[t * 4 + c], 0.02f) << t;
}

// Radiance HDR holds non-negative values below 2^128 only: the others are
// written as the nearest value it can hold, not as bytes out of range.
TEST(SurfaceImage, HDRWritesValuesItCannotHoldAsTheNearestItCan)
{
    TempFolder folder;
    const float inf = INFINITY;
    const float values[][3] = {{NAN, 2.0f, 0.5f}, {-1.0f, -inf, 4.0f}, {inf, 1.0f, 0.0f}, {3.0e38f, 8.0f, -0.0f}};
    CKELTexture floats(TextureHeader(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), 1, 4, 1, 1, 1, 1, Linear, SignedFloat));
    std::memcpy(floats.GetData(), values, sizeof(values));
    const std::string path = folder.File("out.hdr");
    ASSERT_TRUE(floats.SaveSurfaceToImageFile(path));
    CKELTexture loaded(path);
    ASSERT_EQ(loaded.GetBufferSize(), sizeof(values));
    const float* back = reinterpret_cast<const float*>(loaded.GetData());
    const float expected[][3] = {{0.0f, 2.0f, 0.5f}, {0.0f, 0.0f, 4.0f}, {1.7e38f, 0.0f, 0.0f}, {1.7e38f, 0.0f, 0.0f}};
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[t * 3 + c], expected[t][c], std::abs(expected[t][c]) * 0.01f) << t << " " << c;
}

TEST(SurfaceImage, RefusalsWriteNothing)
{
    TempFolder folder;
    CKELTexture rgba = Gradient(StandardPixelTypeRGBA8, 4, 4, sRGB, 2);
    EXPECT_FALSE(rgba.SaveSurfaceToImageFile(folder.File("a.png"), 2, 0, 0, 0));
    EXPECT_FALSE(rgba.SaveSurfaceToImageFile(folder.File("b.png"), 0, 1, 0, 0));
    EXPECT_FALSE(rgba.SaveSurfaceToImageFile(folder.File("c.png"), 0, 0, 1, 0));
    EXPECT_FALSE(rgba.SaveSurfaceToImageFile(folder.File("d.png"), 0, 0, 0, 1));
    EXPECT_FALSE(rgba.SaveSurfaceToImageFile(folder.File("e.webp")));
    EXPECT_FALSE(CKELTexture().SaveSurfaceToImageFile(folder.File("f.png")));
    // A signed 8-bit texture is converted, not written raw.
    CKELTexture signedTexels(TextureHeader(StandardPixelTypeRGBA8, 1, 1, 1, 1, 1, 1, sRGB, SignedByteNorm));
    std::memset(signedTexels.GetData(), 0xFF, 4); // -1 in every channel
    ASSERT_TRUE(signedTexels.SaveSurfaceToImageFile(folder.File("signed.png")));
    EXPECT_EQ(DecodeWithPillow(folder.File("signed.png"), "RGBA", folder), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(folder.List(), std::vector<std::string>({"decoded.raw", "signed.png"}));

    // A failed save into a missing folder leaves nothing behind.
    EXPECT_FALSE(rgba.SaveSurfaceToImageFile(folder.File("missing/x.png")));
    // An existing file is replaced only by a complete image.
    const std::string existing = folder.File("keep.png");
    testsupport::WriteFileBytes(existing, {1, 2, 3});
    EXPECT_FALSE(rgba.SaveSurfaceToImageFile(existing, 5, 0, 0, 0));
    EXPECT_EQ(ReadFileBytes(existing), (std::vector<uint8_t>{1, 2, 3}));
}

// TGA and JPEG files keep each side in 16 bits: a wider or taller surface
// used to be written with its size wrapped (70000 read back as 4464, 65536 as
// 0). Such saves fail and leave no file; the other formats hold these sizes
// and write images an independent reader opens with every texel.
TEST(SurfaceImage, SidesTheFileCannotHoldAreRefused)
{
    TempFolder folder;
    const struct
    {
        uint32_t width, height;
    } sizes[] = {{70000, 1}, {16, 65536}, {65536, 2}};
    const struct
    {
        const char* extension;
        bool holds;
    } formats[] = {{"tga", false}, {"jpg", false}, {"jpeg", false}, {"bmp", true}, {"png", true}, {"hdr", true}};
    for (const auto& size : sizes)
    {
        CKELTexture rgba = Gradient(StandardPixelTypeRGBA8, size.width, size.height, sRGB);
        // Grey quarters, which Radiance files store exactly.
        CKELTexture floats(TextureHeader(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), size.height, size.width, 1, 1, 1,
                                         1, Linear, SignedFloat));
        float* texels = reinterpret_cast<float*>(floats.GetData());
        for (uint64_t i = 0; i < uint64_t(size.width) * size.height * 3; ++i)
            texels[i] = 0.25f * float((i / 3) % 7);
        for (const auto& format : formats)
        {
            const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + "." +
                                     format.extension;
            SCOPED_TRACE(name);
            const std::string path = folder.File(name);
            const bool isHDR = std::string(format.extension) == "hdr";
            const CKELTexture& source = isHDR ? floats : rgba;
            ASSERT_EQ(source.SaveSurfaceToImageFile(path), format.holds);
            EXPECT_EQ(std::filesystem::exists(path), format.holds);
            if (!format.holds)
                continue;
            // Pillow does not read Radiance files; the library's own decoder
            // (stb_image) does.
            if (isHDR)
            {
                const CKELTexture loaded(path);
                ASSERT_EQ(loaded.width, size.width);
                ASSERT_EQ(loaded.height, size.height);
                ASSERT_EQ(loaded.GetBufferSize(), floats.GetBufferSize());
                EXPECT_EQ(0, std::memcmp(loaded.GetData(), floats.GetData(), floats.GetBufferSize()));
            }
            else
                EXPECT_EQ(DecodeWithPillow(path, "RGBA", folder), Level(rgba, 0));
            std::filesystem::remove(path);
        }
    }
    EXPECT_EQ(folder.List(), std::vector<std::string>({"decoded.raw"}));
}
