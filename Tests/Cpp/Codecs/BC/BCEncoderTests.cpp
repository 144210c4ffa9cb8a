#include "Codecs/BC/BCCodec.h"
#include "Support/BCTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace keltexture;
using namespace vorlunetest;

namespace
{

constexpr PixelType BC4(VorlunePixelFormatBC4);
constexpr PixelType BC5(VorlunePixelFormatBC5);

struct ColourBlock
{
    uint16_t colour0, colour1;
    uint32_t indices;
};

ColourBlock ReadColourBlock(const uint8_t* b)
{
    return {uint16_t(b[0] | b[1] << 8), uint16_t(b[2] | b[3] << 8), uint32_t(b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24)};
}

uint32_t Index(uint32_t indices, uint32_t texel) { return indices >> (2 * texel) & 3; }

// 16 texels of one colour.
Bytes Fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    Bytes texels;
    for (int i = 0; i < 16; ++i)
        texels.insert(texels.end(), {r, g, b, a});
    return texels;
}

ColourBlock EncodeColour(const Bytes& texels, bool allowOneBitAlpha)
{
    uint8_t out[8];
    EncodeBCColourBlock(texels.data(), out, 4, allowOneBitAlpha);
    return ReadColourBlock(out);
}

Bytes Encode(const Bytes& rgba, uint32_t width, uint32_t height, PixelType format, bool isSigned = false,
             uint32_t maxThreads = 0)
{
    Bytes out(CompressBC(nullptr, nullptr, width, height, format, isSigned), 0xCD);
    EXPECT_EQ(CompressBC(rgba.data(), out.data(), width, height, format, isSigned, maxThreads), out.size());
    return out;
}

Bytes Decode(const Bytes& blocks, uint32_t width, uint32_t height, PixelType format, bool isSigned = false)
{
    const uint32_t texelBytes = format == BC4 ? 1 : format == BC5 ? 2 : 4;
    Bytes out(uint64_t(width) * height * texelBytes);
    EXPECT_EQ(DecompressBC(blocks.data(), out.data(), width, height, format, isSigned), out.size());
    return out;
}

TEST(BCEncoder, OneColourBlocks)
{
    // (200, 100, 50) is RGB565 (25, 25, 6).
    const uint16_t code = 25 << 11 | 25 << 5 | 6;
    ColourBlock b = EncodeColour(Fill(200, 100, 50), true);
    EXPECT_EQ(b.colour0, code);
    EXPECT_EQ(b.colour1, 0);
    EXPECT_EQ(b.indices, 0u);

    // Black: both codes 0, read in three-colour order, index 0 still black.
    b = EncodeColour(Fill(0, 0, 0), true);
    EXPECT_EQ(b.colour0, 0);
    EXPECT_EQ(b.colour1, 0);
    EXPECT_EQ(b.indices, 0u);

    // One texel of alpha 127 in DXT1: three-colour order, that texel
    // transparent. Alpha 128 is opaque; without one-bit alpha nothing is.
    Bytes texels = Fill(200, 100, 50);
    texels[4 * 5 + 3] = 127;
    texels[4 * 6 + 3] = 128;
    b = EncodeColour(texels, true);
    EXPECT_EQ(b.colour0, 0);
    EXPECT_EQ(b.colour1, code);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Index(b.indices, i), i == 5 ? 3u : 1u) << i;
    b = EncodeColour(texels, false);
    EXPECT_EQ(b.colour0, code);
    EXPECT_EQ(b.indices, 0u);

    // Colours that differ below RGB565 precision count as one.
    texels = Fill(8, 4, 8);
    texels[0] = 9;
    texels[4 * 3 + 1] = 7;
    b = EncodeColour(texels, false);
    EXPECT_EQ(b.colour0, 1 << 11 | 1 << 5 | 1);
    EXPECT_EQ(b.colour1, 0);
    EXPECT_EQ(b.indices, 0u);
}

TEST(BCEncoder, TwoColourBlocks)
{
    // Codes lo = (10, 20, 30) and hi = (20, 10, 5) in a checkerboard.
    const uint16_t lo = 10 << 11 | 20 << 5 | 30, hi = 20 << 11 | 10 << 5 | 5;
    Bytes texels;
    for (uint32_t i = 0; i < 16; ++i)
    {
        const bool isLo = (i + i / 4) % 2 == 0;
        texels.insert(texels.end(), {uint8_t(isLo ? 80 : 160), uint8_t(isLo ? 80 : 40), uint8_t(isLo ? 240 : 40),
                                     uint8_t(i == 3 ? 0 : 255)});
    }
    // Opaque (DXT3 colour block): four-colour order, lo texels index 1.
    ColourBlock b = EncodeColour(texels, false);
    EXPECT_EQ(b.colour0, hi);
    EXPECT_EQ(b.colour1, lo);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Index(b.indices, i), (i + i / 4) % 2 == 0 ? 1u : 0u) << i;

    // DXT1 with a transparent texel: three-colour order, hi texels index 1.
    b = EncodeColour(texels, true);
    EXPECT_EQ(b.colour0, lo);
    EXPECT_EQ(b.colour1, hi);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Index(b.indices, i), i == 3 ? 3u : (i + i / 4) % 2 == 0 ? 0u : 1u) << i;

    // Blocks of one or two colours that RGB565 holds exactly decode exactly.
    std::mt19937 random(3);
    auto exact = [&] {
        const uint32_t r = random() % 32, g = random() % 64, b5 = random() % 32;
        return std::array<uint8_t, 3>{uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b5 << 3 | b5 >> 2)};
    };
    for (int trial = 0; trial < 200; ++trial)
    {
        const auto first = exact(), second = exact();
        const uint32_t pattern = random();
        Bytes rgba;
        for (uint32_t i = 0; i < 16; ++i)
        {
            const auto& c = (pattern >> i & 1) ? first : second;
            rgba.insert(rgba.end(), {c[0], c[1], c[2], uint8_t(pattern >> (16 + i % 16) & 1 ? 255 : 0)});
        }
        for (PixelType format : {PixelType(DXT1), PixelType(DXT5)})
        {
            const Bytes decoded = Decode(Encode(rgba, 4, 4, format), 4, 4, format);
            for (uint32_t i = 0; i < 16; ++i)
            {
                // DXT1 turns alpha below 128 into transparent black and the
                // rest opaque; DXT5 keeps alpha 0 and 255 exactly.
                Bytes expected(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 4);
                if (format == DXT1)
                    expected = expected[3] < 128 ? Bytes{0, 0, 0, 0} : Bytes{expected[0], expected[1], expected[2], 255};
                ASSERT_EQ(Bytes(decoded.begin() + 4 * i, decoded.begin() + 4 * i + 4), expected)
                    << "trial " << trial << " texel " << i;
            }
        }
    }
}

TEST(BCEncoder, PrincipalAxisFit)
{
    // A grey ramp 6, 22, ..., 246: the axis is the grey line, the end points
    // 246 -> (30, 61, 30) and 6 -> (0, 1, 0); colour0 is the larger code and
    // each texel takes the nearest of the four positions from it.
    Bytes ramp;
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint8_t v = uint8_t(6 + 16 * i);
        ramp.insert(ramp.end(), {v, v, v, 255});
    }
    const uint16_t high = 30 << 11 | 61 << 5 | 30, low = 1 << 5;
    ColourBlock b = EncodeColour(ramp, true);
    EXPECT_EQ(b.colour0, high);
    EXPECT_EQ(b.colour1, low);
    // Texel i lies at (15 - i) / 15 of the way from colour0 to colour1.
    const uint32_t fourColour[16] = {1, 1, 1, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 0, 0, 0};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Index(b.indices, i), fourColour[i]) << i;

    // Texel 0 transparent: three-colour order from the smaller code.
    ramp[3] = 0;
    b = EncodeColour(ramp, true);
    EXPECT_EQ(b.colour0, low);
    EXPECT_EQ(b.colour1, high);
    const uint32_t threeColour[16] = {3, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Index(b.indices, i), threeColour[i]) << i;
}

TEST(BCEncoder, ColoursVaryingAcrossTheGreyLineKeepTheirContrast)
{
    // Red against green with blue constant: every centred colour is at right
    // angles to (1, 1, 1). The fit must still find the red-green axis.
    Bytes texels;
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint8_t d = uint8_t(i % 4 * 40);
        texels.insert(texels.end(), {uint8_t(60 + d), uint8_t(180 - d), 100, 255});
    }
    const Bytes decoded = Decode(Encode(texels, 4, 4, DXT1), 4, 4, DXT1);
    double squared = 0;
    for (uint32_t i = 0; i < 64; ++i)
        squared += std::pow(double(texels[i]) - decoded[i], 2);
    EXPECT_LT(std::sqrt(squared / 48), 12.0) << "the block collapsed towards its mean colour";
}

TEST(BCEncoder, InterpolatedAlphaBlocks)
{
    auto alphaBlock = [](const Bytes& values, uint32_t channel, bool isSigned) {
        Bytes texels(64, 0);
        for (uint32_t i = 0; i < 16; ++i)
            texels[4 * i + (channel >= 1 && channel <= 3 ? channel - 1 : 3)] = values[i];
        Bytes out(8);
        EncodeBCAlphaBlock(texels.data(), out.data(), 4, channel, isSigned);
        return out;
    };
    auto indexOf = [](const Bytes& block, uint32_t texel) {
        uint64_t bits = 0;
        for (int i = 5; i >= 0; --i)
            bits = bits << 8 | block[2 + i];
        return uint32_t(bits >> (3 * texel) & 7);
    };

    // Constant: both end points the value, every index 0.
    EXPECT_EQ(alphaBlock(Bytes(16, 77), 4, false), (Bytes{77, 77, 0, 0, 0, 0, 0, 0}));
    // 0 and 255: 255 index 0, 0 index 1.
    Bytes values(16, 255);
    values[2] = 0;
    Bytes b = alphaBlock(values, 4, false);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[1], 0);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(indexOf(b, i), i == 2 ? 1u : 0u);

    // Range 10..80 in steps of 10 hits every position; 14 rounds down to the
    // minimum and 15 (exactly half a step) up to the next position.
    values = {10, 20, 30, 40, 50, 60, 70, 80, 14, 15, 75, 76, 10, 10, 10, 10};
    const uint32_t expected[16] = {1, 7, 6, 5, 4, 3, 2, 0, 1, 7, 0, 0, 1, 1, 1, 1};
    for (uint32_t channel : {1u, 2u, 3u, 4u})
    {
        b = alphaBlock(values, channel, false);
        EXPECT_EQ(b[0], 80);
        EXPECT_EQ(b[1], 10);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(indexOf(b, i), expected[i]) << "channel " << channel << " texel " << i;
    }

    // Signed: ordered as two's complement (50 > -100); -128 keeps its code
    // as the low end point (it means -1.0, like -127).
    values = Bytes(16, 50);
    values[0] = uint8_t(-100);
    b = alphaBlock(values, 1, true);
    EXPECT_EQ(b[0], 50);
    EXPECT_EQ(b[1], uint8_t(-100));
    EXPECT_EQ(indexOf(b, 0), 1u);
    EXPECT_EQ(indexOf(b, 1), 0u);
    values[1] = 0x80;
    values[2] = 127;
    b = alphaBlock(values, 1, true);
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(b[1], 0x80);
}

TEST(BCEncoder, ExplicitAlphaTruncatesToFourBits)
{
    Bytes rgba = Fill(10, 20, 30);
    const uint8_t alphas[16] = {0, 15, 16, 31, 32, 127, 128, 240, 255, 254, 17, 47, 48, 200, 100, 1};
    for (uint32_t i = 0; i < 16; ++i)
        rgba[4 * i + 3] = alphas[i];
    const Bytes out = Encode(rgba, 4, 4, DXT3);
    for (uint32_t y = 0; y < 4; ++y)
    {
        const uint32_t word = out[2 * y] | out[2 * y + 1] << 8;
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(word >> (4 * x) & 15, alphas[4 * y + x] >> 4u);
    }
    // DXT2 is coded exactly like DXT3, DXT4 like DXT5.
    EXPECT_EQ(Encode(rgba, 4, 4, DXT2), out);
    EXPECT_EQ(Encode(rgba, 4, 4, DXT4), Encode(rgba, 4, 4, DXT5));
}

TEST(BCEncoder, PaddingRepeatsTheTexelsBeforeTheEdge)
{
    std::mt19937 random(5);
    auto randomImage = [&](uint32_t w, uint32_t h) {
        Bytes rgba(uint64_t(w) * h * 4);
        for (uint8_t& v : rgba)
            v = uint8_t(random());
        return rgba;
    };
    // 6x5 padded to 8x8: columns 6, 7 repeat 4, 5; rows 5, 6, 7 repeat 2, 3, 4.
    const Bytes image = randomImage(6, 5);
    Bytes padded(8 * 8 * 4);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            const uint32_t sx = x < 6 ? x : x - 2, sy = y < 5 ? y : y - 3;
            std::memcpy(&padded[(y * 8 + x) * 4], &image[(sy * 6 + sx) * 4], 4);
        }
    for (PixelType format : {PixelType(DXT1), PixelType(DXT3), PixelType(DXT5), BC4, BC5})
        EXPECT_EQ(Encode(image, 6, 5, format), Encode(padded, 8, 8, format)) << format.PixelTypeID;
    EXPECT_EQ(Encode(image, 6, 5, DXT1).size(), 32u);

    // Axes shorter than a block tile by modulo and read nothing outside the
    // source (each image is exactly its size, for the address sanitizer).
    for (auto [w, h] : {std::pair{1u, 1u}, {2u, 1u}, {3u, 3u}, {1u, 7u}, {5u, 2u}})
    {
        const Bytes small = randomImage(w, h);
        const uint32_t pw = (w + 3) / 4 * 4, ph = (h + 3) / 4 * 4;
        Bytes tiled(uint64_t(pw) * ph * 4);
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x)
            {
                const uint32_t sx = x < w ? x : w < 4 ? x % w : x - (pw - w);
                const uint32_t sy = y < h ? y : h < 4 ? y % h : y - (ph - h);
                std::memcpy(&tiled[(uint64_t(y) * pw + x) * 4], &small[(uint64_t(sy) * w + sx) * 4], 4);
            }
        for (PixelType format : {PixelType(DXT1), PixelType(DXT5), BC5})
            EXPECT_EQ(Encode(small, w, h, format), Encode(tiled, pw, ph, format)) << w << "x" << h;
    }
}

TEST(BCEncoder, SizesAndInvalidFormats)
{
    uint8_t in[64] = {}, out[16];
    // Null pointers give the count, without looking at the format.
    EXPECT_EQ(CompressBC(nullptr, out, 6, 5, DXT1, false), 32u);
    EXPECT_EQ(CompressBC(in, nullptr, 6, 5, BC4, false), 32u);
    EXPECT_EQ(CompressBC(nullptr, nullptr, 6, 5, DXT5, false), 64u);
    EXPECT_EQ(CompressBC(nullptr, nullptr, 6, 5, BC5, false), 64u);
    EXPECT_EQ(CompressBC(nullptr, nullptr, 6, 5, ETC1, false), 64u);
    EXPECT_EQ(CompressBC(nullptr, nullptr, 1, 1, DXT1, false), 8u);
    EXPECT_EQ(CompressBC(nullptr, nullptr, 1u << 17, 1u << 17, DXT5, false), 0u) << "count beyond 32 bits";
    // Formats the codec does not hold write nothing.
    for (uint64_t format : {uint64_t(ETC1), uint64_t(14), uint64_t(15), uint64_t(6), StandardPixelTypeRGBA8.PixelTypeID})
    {
        std::memset(out, 0xAB, sizeof(out));
        EXPECT_EQ(CompressBC(in, out, 4, 4, format, false), 0u) << format;
        EXPECT_EQ(out[0], 0xAB);
    }
    EXPECT_EQ(CompressBC(in, out, 0, 4, DXT1, false), 0u);
}

TEST(BCEncoder, BC4AndBC5AreAlphaBlocksOfRedAndGreen)
{
    std::mt19937 random(9);
    Bytes rgba(12 * 8 * 4);
    for (uint8_t& v : rgba)
        v = uint8_t(random() % 64 + 100);
    Bytes asAlpha = rgba;
    for (uint64_t i = 0; i < asAlpha.size(); i += 4)
        asAlpha[i + 3] = rgba[i];
    const Bytes bc4 = Encode(rgba, 12, 8, BC4), dxt5 = Encode(asAlpha, 12, 8, DXT5);
    const Bytes bc5 = Encode(rgba, 12, 8, BC5);
    for (uint32_t block = 0; block < 6; ++block)
    {
        EXPECT_EQ(Bytes(bc4.begin() + 8 * block, bc4.begin() + 8 * block + 8),
                  Bytes(dxt5.begin() + 16 * block, dxt5.begin() + 16 * block + 8));
        EXPECT_EQ(Bytes(bc5.begin() + 16 * block, bc5.begin() + 16 * block + 8),
                  Bytes(bc4.begin() + 8 * block, bc4.begin() + 8 * block + 8));
    }
    // Values below 128 are the same numbers signed or not.
    Bytes low = rgba;
    for (uint64_t i = 0; i < low.size(); ++i)
        low[i] = uint8_t(low[i] - 100);
    EXPECT_EQ(Encode(low, 12, 8, BC5, true), Encode(low, 12, 8, BC5, false));
}

TEST(BCEncoder, SignedBC5RoundTrip)
{
    // Signed gradients across zero, from -128 up: each decoded value within
    // half an interpolation step of its source (-128 counts as -127).
    Bytes rgba(16 * 16 * 4, 0);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            rgba[(y * 16 + x) * 4 + 0] = uint8_t(int8_t(-128 + int(x) * 17));
            rgba[(y * 16 + x) * 4 + 1] = uint8_t(int8_t(120 - int(y) * 15 - int(x)));
        }
    const Bytes decoded = Decode(Encode(rgba, 16, 16, BC5, true), 16, 16, BC5, true);
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t c = 0; c < 2; ++c)
        {
            const int source = std::max(int(int8_t(rgba[4 * i + c])), -127);
            // Blocks span at most 4 x 17 = 68 (red) or 4 x 16 (green): a
            // seventh of that, halved, plus one for rounding.
            EXPECT_LE(std::abs(int(int8_t(decoded[2 * i + c])) - source), 6) << "texel " << i << " channel " << c;
        }

    // -128 and -127 are both -1.0: a block's -128 stays the code 0x80 as its
    // low end point, and both decode to that end point.
    Bytes edge(16 * 4, 0x7F);
    edge[0] = 0x80;
    edge[4] = 0x81;
    const Bytes bc4 = Encode(edge, 4, 4, BC4, true);
    EXPECT_EQ(bc4[0], 0x7F);
    EXPECT_EQ(bc4[1], 0x80);
    const Bytes edgeDecoded = Decode(bc4, 4, 4, BC4, true);
    EXPECT_EQ(edgeDecoded[0], 0x80);
    EXPECT_EQ(edgeDecoded[1], 0x80);
    for (uint32_t i = 2; i < 16; ++i)
        EXPECT_EQ(edgeDecoded[i], 0x7F) << i;
}

TEST(BCEncoder, ThreadsGiveTheSameBytes)
{
    const RGBAImage image = LoadTestImage("astronaut-256.png");
    ASSERT_FALSE(image.rgba.empty());
    // A larger surface with ragged edges, so that rows are shared out.
    const uint32_t width = 509, height = 262;
    Bytes rgba(uint64_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(&rgba[(uint64_t(y) * width + x) * 4],
                        &image.rgba[((y % image.height) * image.width + x % image.width) * 4], 4);
    for (PixelType format : {PixelType(DXT1), PixelType(DXT5), BC5})
    {
        const Bytes single = Encode(rgba, width, height, format, false, 1);
        EXPECT_EQ(Encode(rgba, width, height, format, false, 0), single);
        EXPECT_EQ(Encode(rgba, width, height, format, false, 3), single);
    }
}

// PSNR of Pillow's decoding of our blocks against the source, over the
// channels [first, first + count).
double PillowPSNR(const RGBAImage& image, const Bytes& blocks, PixelType format, const char* fourCC, uint32_t first,
                  uint32_t count)
{
    uint32_t channels = 0;
    const Bytes decoded = DecodeWithPillow(MakeDDS(blocks, image.width, image.height, fourCC), channels);
    const uint64_t texels = uint64_t(image.width) * image.height;
    EXPECT_EQ(decoded.size(), texels * channels) << "Pillow could not decode " << fourCC;
    if (decoded.size() != texels * channels)
        return 0;
    // Pillow shows BC4 as L: its one channel is our red.
    const uint32_t pillowFirst = format == BC4 ? 0 : first;
    double sum = 0;
    for (uint64_t i = 0; i < texels; ++i)
        for (uint32_t c = 0; c < count; ++c)
        {
            const double d = double(image.rgba[i * 4 + first + c]) - decoded[i * channels + pillowFirst + c];
            sum += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 * double(texels * count) / sum);
}

TEST(BCEncoderQuality, PSNRFloorsOnPhotographs)
{
    struct Floors
    {
        const char* image;
        double dxt1, dxt3, dxt5, alpha, bc4, bc5;
    };
    // Each floor sits a little below what this encoder reaches; a lower
    // figure means the fit got worse.
    const Floors floors[] = {{"astronaut-256.png", 30.5, 30.5, 30.5, 39.3, 39.3, 39.1},
                             {"chelsea-250x170.png", 34.0, 34.0, 34.0, 43.0, 43.0, 43.3},
                             {"coffee-256x192.png", 32.5, 32.5, 32.5, 42.6, 42.6, 42.0}};
    for (const Floors& f : floors)
    {
        SCOPED_TRACE(f.image);
        RGBAImage image = LoadTestImage(f.image);
        ASSERT_FALSE(image.rgba.empty());
        // Alpha from the red channel, so the alpha blocks see real detail.
        for (uint64_t i = 0; i < image.rgba.size(); i += 4)
            image.rgba[i + 3] = image.rgba[i];
        const auto psnr = [&](PixelType format, const char* fourCC, uint32_t first, uint32_t count) {
            return PillowPSNR(image, Encode(image.rgba, image.width, image.height, format), format, fourCC, first, count);
        };
        // DXT1 with alpha below 128 would turn texels transparent: opaque copy.
        RGBAImage opaque = image;
        for (uint64_t i = 0; i < opaque.rgba.size(); i += 4)
            opaque.rgba[i + 3] = 255;
        EXPECT_GE(PillowPSNR(opaque, Encode(opaque.rgba, image.width, image.height, DXT1), DXT1, "DXT1", 0, 3), f.dxt1);
        EXPECT_GE(psnr(DXT3, "DXT3", 0, 3), f.dxt3);
        EXPECT_GE(psnr(DXT5, "DXT5", 0, 3), f.dxt5);
        EXPECT_GE(psnr(DXT5, "DXT5", 3, 1), f.alpha);
        EXPECT_GE(psnr(BC4, "ATI1", 0, 1), f.bc4);
        EXPECT_GE(psnr(BC5, "ATI2", 0, 2), f.bc5);
    }
}

} // namespace

#include "Texture.h"
#include "TranscoderOptions.h"

namespace
{

TranscoderOptions TranscodeTarget(PixelType format, uint32_t type)
{
    TranscoderOptions options;
    options.pixelFormat = format;
    options.channelType = {type, type, type, type};
    return options;
}

TEST(BCTranscode, SignedRGThroughBC5KeepsItsSigns)
{
    // Signed RG8 values across zero, 13x7 so that blocks are padded.
    const PixelType rg8('r', 'g', 0, 0, 8, 8, 0, 0);
    CKELTexture texture(TextureHeader(rg8, 7, 13, 1, 1, 1, 1, Linear, SignedByteNorm));
    ASSERT_FALSE(texture.IsEmpty());
    std::vector<int8_t> source;
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 13; ++x)
            source.insert(source.end(), {int8_t(-120 + int(x) * 20), int8_t(100 - int(y) * 33)});
    std::memcpy(texture.GetData(), source.data(), source.size());

    ASSERT_TRUE(texture.Transcode(TranscodeTarget(PixelType(VorlunePixelFormatBC5), SignedByteNorm)));
    EXPECT_EQ(texture.pixelFormat, PixelType(VorlunePixelFormatBC5));
    ASSERT_TRUE(texture.Transcode(TranscodeTarget(rg8, SignedByteNorm)));
    ASSERT_EQ(texture.GetBufferSize(), source.size());
    for (size_t i = 0; i < source.size(); ++i)
    {
        // Blocks span at most 3 x 33 = 99: half a seventh of that, plus one.
        const int decoded = int8_t(texture.GetData()[i]);
        EXPECT_LE(std::abs(decoded - source[i]), 8) << "value " << i << " was " << int(source[i]);
    }
}

TEST(BCTranscode, PhotographThroughDXT5)
{
    const RGBAImage image = LoadTestImage("chelsea-250x170.png");
    ASSERT_FALSE(image.rgba.empty());
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, image.height, image.width));
    ASSERT_FALSE(texture.IsEmpty());
    std::memcpy(texture.GetData(), image.rgba.data(), image.rgba.size());
    ASSERT_TRUE(texture.Transcode(TranscodeTarget(PixelType(DXT5), UnsignedByteNorm)));
    // The texture holds exactly what the codec writes for the surface.
    EXPECT_EQ(Bytes(texture.GetData(), texture.GetData() + texture.GetBufferSize()),
              Encode(image.rgba, image.width, image.height, DXT5));
    ASSERT_TRUE(texture.Transcode(TranscodeTarget(StandardPixelTypeRGBA8, UnsignedByteNorm)));
    EXPECT_EQ(Bytes(texture.GetData(), texture.GetData() + texture.GetBufferSize()),
              Decode(Encode(image.rgba, image.width, image.height, DXT5), image.width, image.height, DXT5));
}

} // namespace
