// KELTC drivers, the second generation's one-pass 4 bpp coder and the HDR
// formats: size queries and padding, quality routing, exact one- and
// two-colour blocks, transparency, PSNR on the committed photos, HDR layer
// texels and round trips, Transcode, and the largest second-generation sides.
#include "Codecs/KELTC/HighQuality/HighQualityCompressor.h"
#include "Codecs/KELTC/KELTCClassCompressor.h"
#include "Support/KELTCTestSupport.h"
#include "Support/OperationTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

using namespace keltexture;
using namespace vorlunetest;

namespace
{
constexpr uint64_t LDRFormats[] = {KELTCI_2bpp_RGB, KELTCI_2bpp_RGBA, KELTCI_4bpp_RGB,
                                   KELTCI_4bpp_RGBA, KELTCII_2bpp,     KELTCII_4bpp};

Bytes Compress(const Bytes& texels, uint32_t width, uint32_t height, uint64_t format, uint32_t quality,
               KELTCError* error = nullptr)
{
    Bytes blocks(CompressKELTC(nullptr, nullptr, width, height, format, quality, 0), 0xEE);
    if (CompressKELTC(texels.data(), blocks.data(), width, height, format, quality, 0, error) != blocks.size())
        return {};
    return blocks;
}

Bytes RandomTexels(std::mt19937& random, uint32_t width, uint32_t height)
{
    Bytes texels(size_t(width) * height * 4);
    for (uint8_t& b : texels)
        b = uint8_t(random());
    return texels;
}

uint8_t Expand5(uint32_t x) { return uint8_t(x << 3 | x >> 2); }

// An opaque colour as the second generation keeps colour A (blue in 4 bits)
// or colour B (all 5 bits).
KELTCColour AsColourA(const KELTCColour& c)
{
    const uint32_t blue = c[2] >> 4;
    return {Expand5(c[0] >> 3), Expand5(c[1] >> 3), Expand5(blue << 1 | blue >> 3), 255};
}
KELTCColour AsColourB(const KELTCColour& c) { return {Expand5(c[0] >> 3), Expand5(c[1] >> 3), Expand5(c[2] >> 3), 255}; }

KELTCColour TexelAt(const Bytes& image, uint32_t width, uint32_t x, uint32_t y)
{
    const uint8_t* p = &image[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void SetTexel(Bytes& image, uint32_t width, uint32_t x, uint32_t y, const KELTCColour& c)
{
    std::memcpy(&image[(size_t(y) * width + x) * 4], c.data(), 4);
}

CKELTexture FloatTexture(uint32_t width, uint32_t height, const std::vector<float>& rgb)
{
    CKELTexture texture(TextureHeader(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), height, width, 1, 1, 1, 1, Linear,
                                      SignedFloat));
    std::memcpy(texture.GetData(), rgb.data(), rgb.size() * 4);
    return texture;
}

TranscoderOptions Target(PixelType format, uint32_t quality = 0)
{
    TranscoderOptions options;
    options.pixelFormat = format;
    options.channelType = {UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm};
    options.quality = quality;
    return options;
}
} // namespace

TEST(KELTCDrivers, SizeQueriesAndPadding)
{
    std::mt19937 random(3);
    // Size queries round each side up to whole blocks.
    EXPECT_EQ(CompressKELTC(nullptr, nullptr, 12, 6, KELTCII_2bpp, 0, 0), 32u);
    EXPECT_EQ(CompressKELTC(nullptr, nullptr, 12, 6, KELTCI_2bpp_RGB, 0, 0), 32u);
    EXPECT_EQ(CompressKELTC(nullptr, nullptr, 6, 6, KELTCII_4bpp, 5, 0), 32u);
    EXPECT_EQ(CompressKELTC(nullptr, nullptr, 4, 4, KELTCII_HDR_8bpp, 0, 0), 0u);

    // The first generation refuses sizes off the block grid and writes
    // nothing.
    const Bytes texels = RandomTexels(random, 12, 8);
    Bytes blocks(32, 0xEE);
    KELTCError error = KELTCError::None;
    EXPECT_EQ(CompressKELTC(texels.data(), blocks.data(), 12, 8, KELTCI_2bpp_RGBA, 0, 0, &error), 0u);
    EXPECT_EQ(error, KELTCError::OffBlockGrid);
    EXPECT_EQ(blocks, Bytes(32, 0xEE));

    // The second generation pads by repeating the last columns and rows as a
    // block: a 6 x 6 surface codes like its 8 x 8 padding by hand, where
    // columns 6, 7 copy 4, 5 and rows 6, 7 copy 4, 5. A surface narrower than
    // the padding tiles.
    struct Case
    {
        uint32_t width, height, paddedWidth, paddedHeight;
        uint64_t format;
    };
    for (const Case& c : {Case{6, 6, 8, 8, KELTCII_4bpp}, Case{6, 6, 8, 8, KELTCII_2bpp}, Case{3, 4, 8, 4, KELTCII_2bpp}})
        for (const uint32_t quality : {0u, 1u})
        {
            const Bytes surface = RandomTexels(random, c.width, c.height);
            Bytes padded(size_t(c.paddedWidth) * c.paddedHeight * 4);
            auto from = [](uint32_t v, uint32_t size, uint32_t paddedSize) {
                return v < size ? v : size >= paddedSize - size ? v - (paddedSize - size) : v % size;
            };
            for (uint32_t y = 0; y < c.paddedHeight; ++y)
                for (uint32_t x = 0; x < c.paddedWidth; ++x)
                    SetTexel(padded, c.paddedWidth, x, y,
                             TexelAt(surface, c.width, from(x, c.width, c.paddedWidth), from(y, c.height, c.paddedHeight)));
            EXPECT_EQ(Compress(surface, c.width, c.height, c.format, quality),
                      Compress(padded, c.paddedWidth, c.paddedHeight, c.format, quality))
                << c.width << "x" << c.height << " format " << c.format << " quality " << quality;
        }
}

TEST(KELTCDrivers, QualitiesRouteToTheirCompressors)
{
    EXPECT_EQ(GetHighQualityLevel(uint32_t(VorluneCompressorQuality::KELTCLow)), 0u);
    EXPECT_EQ(GetHighQualityLevel(uint32_t(VorluneCompressorQuality::KELTCBest)), 5u);
    EXPECT_EQ(GetHighQualityLevel(9), 7u);
    std::mt19937 random(5);
    const uint32_t width = 32, height = 16;
    Bytes texels = RandomTexels(random, width, height);
    for (const uint64_t format : LDRFormats)
    {
        const bool is2bpp = IsKELTC2bpp(format), secondGeneration = format >= KELTCII_2bpp;
        for (const uint32_t quality : {0u, 1u})
        {
            Bytes direct(GetKELTCGridBytes(width, height, is2bpp));
            const uint32_t iterations = quality == 0 ? 0 : 8;
            if (secondGeneration && !is2bpp && quality == 0)
                ASSERT_TRUE(CompressKELTCII4bppFastest(texels.data(), direct.data(), width, height));
            else if (secondGeneration)
                CompressKELTCIIFast(texels.data(), direct.data(), width, height, is2bpp, iterations, 0);
            else
                CompressKELTCIFast(texels.data(), direct.data(), width, height, is2bpp, iterations, 0);
            EXPECT_EQ(Compress(texels, width, height, format, quality), direct) << format << " quality " << quality;
        }
        // KELTCLow and above: the high-quality compressor at level
        // quality - 2 (levels above 6 run as 6, which the pass tables check),
        // raster block order for the second generation.
        const uint32_t smallWidth = is2bpp ? 16 : 8, smallHeight = 8;
        const Bytes small(texels.begin(), texels.begin() + smallWidth * smallHeight * 4);
        for (const uint32_t quality : {2u, 3u})
        {
            Bytes direct(GetKELTCGridBytes(smallWidth, smallHeight, is2bpp));
            HighQualitySettings settings;
            settings.pixels = small.data();
            settings.width = smallWidth;
            settings.height = smallHeight;
            settings.output = direct.data();
            settings.level = quality - 2;
            settings.bitsPerPixel = is2bpp ? 2 : 4;
            settings.secondGeneration = secondGeneration;
            settings.linearOrder = secondGeneration;
            ASSERT_EQ(CompressKELTCHighQuality(settings), 0);
            EXPECT_EQ(Compress(small, smallWidth, smallHeight, format, quality), direct)
                << format << " quality " << quality;
        }
    }
}

TEST(KELTCFastPath, OneAndTwoColourBlocksDecodeExactly)
{
    // 3 x 3 blocks, each of one or two random opaque colours in a random
    // pattern; the first texel's colour is colour A, the other colour B.
    std::mt19937 random(11);
    const uint32_t width = 12, height = 12;
    for (uint32_t round = 0; round < 20; ++round)
    {
        Bytes texels(size_t(width) * height * 4);
        Bytes expected(texels.size());
        for (uint32_t by = 0; by < 3; ++by)
            for (uint32_t bx = 0; bx < 3; ++bx)
            {
                const KELTCColour first{uint8_t(random()), uint8_t(random()), uint8_t(random()), 255};
                const KELTCColour second{uint8_t(random()), uint8_t(random()), uint8_t(random()), 255};
                const bool twoColours = random() % 2 == 0;
                for (uint32_t k = 0; k < 16; ++k)
                {
                    const bool isSecond = twoColours && k > 0 && random() % 2 == 0;
                    SetTexel(texels, width, bx * 4 + k % 4, by * 4 + k / 4, isSecond ? second : first);
                    SetTexel(expected, width, bx * 4 + k % 4, by * 4 + k / 4,
                             isSecond ? AsColourB(second) : AsColourA(first));
                }
            }
        EXPECT_EQ(DecodeKELTC(Compress(texels, width, height, KELTCII_4bpp, 0), width, height, KELTCII_4bpp), expected)
            << "round " << round;
    }
    // White read first is colour A, whatever the brightness.
    Bytes pair(16 * 4, 255);
    for (uint32_t k = 8; k < 16; ++k)
        SetTexel(pair, 4, k % 4, k / 4, {0, 0, 0, 255});
    const Bytes block = Compress(pair, 4, 4, KELTCII_4bpp, 0);
    EXPECT_EQ(block[5] >> 2 & 31, 31); // colour A's red: bits 10-14 of the colour word
    EXPECT_EQ(DecodeKELTC(block, 4, 4, KELTCII_4bpp), pair);
}

TEST(KELTCFastPath, MergedColoursNullAxesAndTransparentBlocks)
{
    // An opaque texel and a transparent one of the same RGB count as one
    // colour, which is opaque: the opaque texels stay opaque.
    Bytes merged(16 * 4);
    for (uint32_t k = 0; k < 16; ++k)
        SetTexel(merged, 4, k % 4, k / 4, {10, 20, 30, uint8_t(k == 0 ? 0 : 255)});
    const Bytes mergedOut = DecodeKELTC(Compress(merged, 4, 4, KELTCII_4bpp, 0), 4, 4, KELTCII_4bpp);
    EXPECT_EQ(TexelAt(mergedOut, 4, 0, 0)[3], 0);
    // Index 1 weighs A (blue 30 in 4 bits: 16) and B (5 bits: 24) alike.
    for (uint32_t k = 1; k < 16; ++k)
        EXPECT_EQ(TexelAt(mergedOut, 4, k % 4, k / 4), (KELTCColour{8, 16, 20, 255})) << k;

    // Three colours whose covariance sends (1, 1, 1, 1) to zero: the axis
    // search starts again and the block still codes its three colours.
    const KELTCColour line[3] = {{100, 100, 0, 255}, {110, 90, 0, 255}, {120, 80, 0, 255}};
    Bytes nullAxis(16 * 4);
    for (uint32_t k = 0; k < 16; ++k)
        SetTexel(nullAxis, 4, k % 4, k / 4, line[k % 3]);
    const Bytes nullOut = DecodeKELTC(Compress(nullAxis, 4, 4, KELTCII_4bpp, 0), 4, 4, KELTCII_4bpp);
    for (uint32_t k = 0; k < 16; ++k)
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(nullOut[k * 4 + c], line[k % 3][c], 8) << k;

    // A transparent block inside opaque ones: its texels decode in the quads
    // of its left, upper and upper-left neighbours too, so they must stay
    // transparent there.
    std::mt19937 random(13);
    const uint32_t width = 12, height = 12;
    Bytes texels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const bool centre = x >= 4 && x < 8 && y >= 4 && y < 8;
            const uint8_t grey = uint8_t(random() % 3 == 0 ? 40 : random() % 2 == 0 ? 200 : 120);
            SetTexel(texels, width, x, y, {grey, grey, uint8_t(x * 20), uint8_t(centre ? 0 : 255)});
        }
    const Bytes blocks = Compress(texels, width, height, KELTCII_4bpp, 0);
    const Bytes out = DecodeKELTC(blocks, width, height, KELTCII_4bpp);
    for (uint32_t y = 4; y < 8; ++y)
        for (uint32_t x = 4; x < 8; ++x)
            EXPECT_EQ(TexelAt(out, width, x, y)[3], 0) << x << "," << y;
    // Only the centre block and its left, upper and upper-left neighbours
    // lose the hard-transition flag.
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ((blocks[k * 8 + 5] >> 7) & 1, k == 0 || k == 1 || k == 3 || k == 4 ? 0 : 1) << k;
}

TEST(KELTCFastPath, PSNROnPhotographs)
{
    for (const std::string& name : TestPhotos())
    {
        const RGBAImage& photo = LoadPhoto(name);
        ASSERT_GT(photo.width, 0u) << name;
        // The driver pads the sides that are off the block grid.
        const Bytes blocks = Compress(photo.rgba, photo.width, photo.height, KELTCII_4bpp, 0);
        const double psnr = RGBPSNR(DecodeKELTC(blocks, photo.width, photo.height, KELTCII_4bpp), photo.rgba);
        // The detailed astronaut photo reaches 29.89 dB in this build.
        EXPECT_GE(psnr, name.rfind("astronaut", 0) == 0 ? 29.6 : 31.0) << name;
        std::printf("[ PSNR     ] %-20s KELTCII 4 bpp  quality 0: %.2f dB\n", name.c_str(), psnr);
    }
}

TEST(KELTCHDR, LayerTexels)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float rgb[3];
        KELTCColour base;
    };
    // h = (16 log2 L + 255) / 2 with L = R/4 + G/2 + B/4, stored as
    // (floor h, ceil h), limited to 0-255.
    const Case cases[] = {
        {"grey 1", {1, 1, 1}, {127, 128, 0, 255}},
        {"black", {0, 0, 0}, {0, 0, 0, 255}},
        {"L = 2", {2, 2, 2}, {135, 136, 0, 255}},
        {"above the range", {1e6f, 1e6f, 1e6f}, {255, 255, 0, 255}},
        {"negative counts as 0: L = 1/2", {-5, 1, 0}, {119, 120, 0, 255}},
        {"NaN counts as 0", {nan, 1, 0}, {119, 120, 0, 255}},
        {"infinity", {inf, 0, 0}, {255, 255, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeKELTCHDRLuminance(c.rgb), c.base) << c.name;
    // The extra layer at L = 1: round(63.75) = 64, round(127.5) = 128.
    const float grey[3] = {1, 1, 1};
    EXPECT_EQ(EncodeKELTCHDRColour(grey, 1.0f), (KELTCColour{64, 128, 64, 255}));
    const float odd[3] = {nan, -inf, inf};
    EXPECT_EQ(EncodeKELTCHDRColour(odd, 1.0f), (KELTCColour{0, 0, 255, 255}));
    const uint8_t base[2] = {127, 128};
    EXPECT_EQ(DecodeKELTCHDRLuminance(base), 1.0f);
}

TEST(KELTCHDR, RoundTrips)
{
    struct Format
    {
        const char* name;
        bool is6bpp, secondGeneration;
        uint64_t format;
    };
    const Format formats[] = {{"KELTCI_HDR_6bpp", true, false, KELTCI_HDR_6bpp},
                              {"KELTCI_HDR_8bpp", false, false, KELTCI_HDR_8bpp},
                              {"KELTCII_HDR_6bpp", true, true, KELTCII_HDR_6bpp},
                              {"KELTCII_HDR_8bpp", false, true, KELTCII_HDR_8bpp}};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // A grey luminance ramp from 1e-3 to 1e4 over 64 x 8 texels, rows alike.
    const uint32_t width = 64, height = 8;
    std::vector<float> ramp(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                ramp[(size_t(y) * width + x) * 3 + c] = std::pow(10.0f, -3.0f + 7.0f * float(x) / float(width - 1));
    // Quality 2 runs both layers through the high-quality compressor.
    for (const Format& f : formats)
        for (const uint32_t quality : {0u, 1u, 2u})
        {
            SCOPED_TRACE(std::string(f.name) + " quality " + std::to_string(quality));
            const KELTCHDRLayers layers = GetKELTCHDRLayers(width, height, f.is6bpp, f.secondGeneration);
            ASSERT_EQ(layers.GetBaseBytes() + layers.GetExtraBytes(), GetKELTCHDRDataSize(width, height, f.format));
            Bytes data(GetKELTCHDRDataSize(width, height, f.format));
            ASSERT_TRUE(EncodeKELTCHDRSurface(ramp.data(), data.data(), width, height, quality, f.is6bpp,
                                              f.secondGeneration, 0));
            std::vector<float> out(ramp.size());
            ASSERT_TRUE(DecompressKELTCHDR(data.data(), data.size(), out.data(), width, height, f.is6bpp,
                                           f.secondGeneration));
            std::vector<float> errors;
            for (size_t i = 0; i < out.size(); ++i)
                errors.push_back(std::fabs(out[i] - ramp[i]) / ramp[i]);
            std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
            const double median = errors[errors.size() / 2];
            // Within a few percent (grey alone decodes 3.5 % high: the extra
            // layer's 64 and 128 keep 5 bits, 66 and 132 of 255).
            EXPECT_LT(median, f.is6bpp ? 0.07 : 0.06);
            std::printf("[ HDR      ] %-17s quality %u: median relative error %.4f\n", f.name, quality, median);

            // Black round-trips to 0, and odd inputs give finite output.
            const uint32_t small = 4;
            std::vector<float> odd(small * small * 3, 0.0f);
            const float odds[] = {nan, inf, -inf, -1.0f, 3e38f};
            for (uint32_t i = 16 * 3 / 2; i < odd.size(); ++i)
                odd[i] = odds[i % 5];
            Bytes smallData(GetKELTCHDRDataSize(small, small, f.format));
            ASSERT_TRUE(EncodeKELTCHDRSurface(odd.data(), smallData.data(), small, small, quality, f.is6bpp,
                                              f.secondGeneration, 0));
            std::vector<float> oddOut(odd.size());
            ASSERT_TRUE(DecompressKELTCHDR(smallData.data(), smallData.size(), oddOut.data(), small, small, f.is6bpp,
                                           f.secondGeneration));
            for (const float v : oddOut)
                EXPECT_TRUE(std::isfinite(v) && v >= 0.0f);
            std::vector<float> black(odd.size(), 0.0f);
            ASSERT_TRUE(EncodeKELTCHDRSurface(black.data(), smallData.data(), small, small, quality, f.is6bpp,
                                              f.secondGeneration, 0));
            ASSERT_TRUE(DecompressKELTCHDR(smallData.data(), smallData.size(), oddOut.data(), small, small, f.is6bpp,
                                           f.secondGeneration));
            EXPECT_EQ(oddOut, black);
            // Too short a surface is refused.
            EXPECT_FALSE(DecompressKELTCHDR(smallData.data(), smallData.size() - 1, oddOut.data(), small, small,
                                            f.is6bpp, f.secondGeneration));
        }
}

TEST(KELTCTranscode, EncodesEveryFormatAndHDR)
{
    std::mt19937 random(17);
    // Every LDR format at qualities 0 and 1, a texture with small levels;
    // the RGB formats are coded opaque.
    for (const uint64_t format : LDRFormats)
        for (const uint32_t quality : {0u, 1u})
        {
            CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 16, 16, 1, 5));
            for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
                texture.GetData()[i] = uint8_t(i % 4 == 3 ? 0 : random());
            ASSERT_TRUE(texture.Transcode(Target(PixelType(format), quality))) << format << " quality " << quality;
            EXPECT_EQ(texture.pixelFormat, PixelType(format));
            ASSERT_TRUE(texture.Transcode(Target(StandardPixelTypeRGBA8)));
            if (format == KELTCI_2bpp_RGB || format == KELTCI_4bpp_RGB)
            {
                for (uint64_t i = 3; i < texture.GetBufferSize(); i += 4)
                    ASSERT_EQ(texture.GetData()[i], 255);
            }
        }
    // KELTCNormal, the transcoder's default, runs the high-quality
    // compressor on every level.
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 8, 8, 1, 4));
    std::fill_n(texture.GetData(), texture.GetBufferSize(), uint8_t(90));
    ASSERT_TRUE(texture.Transcode(Target(PixelType(KELTCII_4bpp), 3)));
    EXPECT_EQ(texture.pixelFormat, PixelType(KELTCII_4bpp));

    // HDR: a 12 x 8 level is not a power of two, which the first generation
    // refuses and the second takes; sizes follow the HDR size rule.
    // One hue at a brightness that varies smoothly from 0.5 to 12.
    std::vector<float> rgb(12 * 8 * 3);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 12; ++x)
        {
            const float brightness = 0.5f + float(std::min(x, 12 - x)) + float(std::min(y, 8 - y));
            float* p = &rgb[(size_t(y) * 12 + x) * 3];
            p[0] = brightness, p[1] = 0.8f * brightness, p[2] = 0.6f * brightness;
        }
    CKELTexture first = FloatTexture(12, 8, rgb);
    EXPECT_FALSE(first.Transcode(Target(PixelType(KELTCI_HDR_8bpp))));
    EXPECT_EQ(first.pixelFormat, PixelType('r', 'g', 'b', 0, 32, 32, 32, 0));
    for (const uint64_t format : {uint64_t(KELTCII_HDR_6bpp), uint64_t(KELTCII_HDR_8bpp)})
    {
        CKELTexture hdr = FloatTexture(12, 8, rgb);
        ASSERT_TRUE(hdr.Transcode(Target(PixelType(format)))) << format;
        EXPECT_EQ(hdr.GetBufferSize(), GetKELTCHDRDataSize(12, 8, format));
        TranscoderOptions back = Target(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0));
        back.channelType = {SignedFloat, SignedFloat, SignedFloat, SignedFloat};
        ASSERT_TRUE(hdr.Transcode(back)) << format;
        ASSERT_EQ(hdr.GetBufferSize(), rgb.size() * 4);
        const float* out = reinterpret_cast<const float*>(hdr.GetData());
        double error = 0.0;
        for (size_t i = 0; i < rgb.size(); ++i)
            error += std::fabs(out[i] - rgb[i]) / rgb[i];
        // The base layer keeps 5 bits of each half of h, so the extra layer
        // makes up for luminance errors of up to about a factor 1.8, which
        // the 2 bpp layer follows less closely (this build: 0.160 and 0.086).
        EXPECT_LT(error / double(rgb.size()), format == KELTCII_HDR_6bpp ? 0.2 : 0.11) << format;
    }
    // A 4 x 4 KELTCI_HDR_6bpp level: 8 x 8 base and 16 x 8 extra layers,
    // 64 bytes; 2 x 2 and 1 x 1 levels decode from their own padded layers.
    CKELTexture small(TextureHeader(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), 4, 4, 1, 3, 1, 1, Linear, SignedFloat));
    for (uint32_t i = 0; i < small.GetBufferSize() / 4; ++i)
        reinterpret_cast<float*>(small.GetData())[i] = 1.0f;
    ASSERT_TRUE(small.Transcode(Target(PixelType(KELTCI_HDR_6bpp))));
    EXPECT_EQ(small.GetDataSize(0), 64u);
    TranscoderOptions back = Target(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0));
    back.channelType = {SignedFloat, SignedFloat, SignedFloat, SignedFloat};
    ASSERT_TRUE(small.Transcode(back));
    for (uint32_t i = 0; i < small.GetBufferSize() / 4; ++i)
        EXPECT_NEAR(reinterpret_cast<const float*>(small.GetData())[i], 1.0f, 0.05f) << i;
}

// The second generation is decoded through the unpacker, which takes sides of
// at most KELTCMaxImageSide; every quality refuses a wider or taller surface,
// before the compressor runs, and Transcode leaves the texture as it was. A
// side of exactly KELTCMaxImageSide codes and decodes.
TEST(KELTCTranscode, SecondGenerationSidesAboveTheDecoderLimitFail)
{
    constexpr uint32_t tooLong = 16400;
    static_assert(tooLong > KELTCMaxImageSide);
    struct Size
    {
        uint32_t width, height;
    };
    std::mt19937 random(29);
    for (const uint64_t format : {uint64_t(KELTCII_2bpp), uint64_t(KELTCII_4bpp)})
        for (const Size size : {Size{tooLong, 4}, Size{4, tooLong}})
        {
            CKELTexture source(TextureHeader(StandardPixelTypeRGBA8, size.height, size.width));
            const Bytes texels = RandomTexels(random, size.width, size.height);
            std::copy(texels.begin(), texels.end(), source.GetData());
            for (uint32_t quality = 0; quality <= uint32_t(VorluneCompressorQuality::KELTCBest); ++quality)
            {
                KELTCError error = KELTCError::None;
                Bytes blocks(CompressKELTC(nullptr, nullptr, size.width, size.height, format, quality, 0), 0xEE);
                EXPECT_EQ(CompressKELTC(source.GetData(), blocks.data(), size.width, size.height, format, quality, 0,
                                        &error),
                          0u);
                EXPECT_EQ(error, KELTCError::SurfaceTooLarge);

                CKELTexture texture = source;
                const testsupport::TextureSnapshot before(texture);
                EXPECT_FALSE(texture.Transcode(Target(PixelType(format), quality)));
                EXPECT_TRUE(before.Matches(texture))
                    << format << " " << size.width << "x" << size.height << " quality " << quality;
            }
        }

    for (const uint64_t format : {uint64_t(KELTCII_2bpp), uint64_t(KELTCII_4bpp)})
    {
        const uint32_t width = KELTCMaxImageSide, height = 4;
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, height, width));
        std::fill_n(texture.GetData(), texture.GetBufferSize(), uint8_t(255));
        ASSERT_TRUE(texture.Transcode(Target(PixelType(format), 0))) << format;
        EXPECT_EQ(texture.GetBufferSize(), GetKELTCGridBytes(width, height, IsKELTC2bpp(format)));
        ASSERT_TRUE(texture.Transcode(Target(StandardPixelTypeRGBA8))) << format;
        // Opaque white codes exactly at either rate.
        EXPECT_EQ(Bytes(texture.GetData(), texture.GetData() + texture.GetBufferSize()),
                  Bytes(size_t(width) * height * 4, 255))
            << format;
    }
}
