// .basis fixtures made at test time by the basisu peer from small synthetic
// PNG images, and the PNG images basisu unpacks them to.
#pragma once

#include "Support/BasisPeerSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

// A width x height RGBA8 image of smooth gradients, hard edges and noise;
// `seed` varies it, `alpha` gives it a varying alpha channel.
inline keltexture::CKELTexture FixtureImage(uint32_t width, uint32_t height, uint32_t seed, bool alpha)
{
    using namespace keltexture;
    CKELTexture image(TextureHeader(StandardPixelTypeRGBA8, height, width, 1, 1, 1, 1, sRGB));
    uint8_t* p = image.GetData();
    uint32_t state = 2463534242u + seed * 7919u;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x, p += 4)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const uint32_t noise = state % 24;
            p[0] = uint8_t((x * 255 / std::max(1u, width - 1) + seed * 40 + noise) & 0xFF);
            p[1] = uint8_t((y * 255 / std::max(1u, height - 1) + noise) & 0xFF);
            p[2] = uint8_t(((x / 5 + y / 3 + seed) % 2) * 180 + noise);
            p[3] = alpha ? uint8_t((x * 17 + y * 5 + seed * 60) & 0xFF) : 255;
        }
    return image;
}

// Saves the PNG images of `images` as <prefix><n>.png in `folder` and runs
// basisu on them with `options`, writing `output`; false when it fails.
inline bool MakeBasisFixture(const TempFolder& folder, const std::vector<keltexture::CKELTexture>& images,
                             const std::string& options, const std::string& output, const std::string& prefix = "in")
{
    std::string files;
    for (size_t n = 0; n < images.size(); ++n)
    {
        const std::string name = prefix + std::to_string(n) + ".png";
        if (!images[n].SaveSurfaceToImageFile(folder.File(name)))
            return false;
        files += " -file " + name;
    }
    std::string log;
    const bool made = RunBasisTool(folder, options + files + " -output_file " + output, &log);
    EXPECT_TRUE(made) << log;
    return made;
}

// The PNG `basisu -unpack` writes for part "rgb" or "a" of image `image` at
// MIP level `level` of the file <stem>.basis.
inline std::string UnpackedName(const std::string& stem, const char* part, uint32_t level, uint32_t image)
{
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "_unpacked_%s_RGBA32_%u_%04u.png", part, level, image);
    return stem + suffix;
}

// The RGBA texels of a PNG basisu unpacked (RGB, palette or grey; missing
// alpha reads 255), or an empty vector.
inline std::vector<uint8_t> ReadUnpackedPNG(const std::string& path, uint32_t& width, uint32_t& height)
{
    using namespace keltexture;
    const CKELTexture image(path);
    std::vector<uint8_t> rgba;
    if (image.IsEmpty() || image.pixelFormat.PixelTypeID <= 0xFFFFFFFFull)
        return rgba;
    width = image.width;
    height = image.height;
    const uint32_t channels = GetChannelCount(image.pixelFormat);
    const uint8_t* p = image.GetData();
    rgba.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < size_t(width) * height; ++i, p += channels)
    {
        const bool grey = channels <= 2;
        rgba[i * 4 + 0] = p[0];
        rgba[i * 4 + 1] = grey ? p[0] : p[1];
        rgba[i * 4 + 2] = grey ? p[0] : p[2];
        rgba[i * 4 + 3] = channels == 4 ? p[3] : channels == 2 ? p[1] : 255;
    }
    return rgba;
}

// Whether the width x height RGBA8 texels at `ours` are exactly image
// `image` at MIP level `level` of <stem>.basis as `basisu -unpack` wrote it
// in `folder`: R, G and B as its "rgb" PNG, and A as the red of its "a" PNG
// where the file has one. On failure, what differs.
inline testing::AssertionResult MatchesUnpackedImage(const TempFolder& folder, const std::string& stem,
                                                     uint32_t level, uint32_t image, const uint8_t* ours,
                                                     uint32_t width, uint32_t height)
{
    uint32_t w = 0, h = 0, aw = 0, ah = 0;
    const auto rgb = ReadUnpackedPNG(folder.File(UnpackedName(stem, "rgb", level, image)), w, h);
    const auto alpha = ReadUnpackedPNG(folder.File(UnpackedName(stem, "a", level, image)), aw, ah);
    if (w != width || h != height)
        return testing::AssertionFailure() << "unpacked rgb is " << w << "x" << h << ", not " << width << "x"
                                           << height;
    if (!alpha.empty() && (aw != width || ah != height))
        return testing::AssertionFailure() << "unpacked alpha is " << aw << "x" << ah << ", not " << width << "x"
                                           << height;
    size_t differences = 0;
    for (size_t t = 0; t < size_t(width) * height; ++t)
    {
        for (int ch = 0; ch < 3; ++ch)
            differences += ours[4 * t + ch] != rgb[4 * t + ch];
        if (!alpha.empty())
            differences += ours[4 * t + 3] != alpha[4 * t];
    }
    if (differences != 0)
        return testing::AssertionFailure() << differences << " channel values differ";
    return testing::AssertionSuccess();
}

} // namespace testsupport
