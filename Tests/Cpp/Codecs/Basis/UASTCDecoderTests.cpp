// UASTC decoding: blocks assembled by hand bit by bit against texels worked
// out from the format's rules, and the codec contract (size query, cropping,
// refusal of the reserved mode).
#include "Codecs/Basis/UASTCDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace keltexture;

namespace
{
// Writes fields into a 128-bit block, least significant bit of byte 0 first.
struct BlockWriter
{
    std::array<uint8_t, 16> bytes{};
    uint32_t at = 0;

    BlockWriter& Put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i, ++at)
            if ((value >> i) & 1)
                bytes[at / 8] |= uint8_t(1u << (at % 8));
        return *this;
    }
};

std::array<uint8_t, 64> Decode(const std::array<uint8_t, 16>& block, UASTCBlockError expected = UASTCBlockError::None)
{
    std::array<uint8_t, 64> texels{};
    EXPECT_EQ(DecodeUASTCBlock(block.data(), texels.data()), expected);
    return texels;
}
} // namespace

TEST(UASTCDecoder, SolidColourBlockFillsEveryTexel)
{
    BlockWriter w;
    w.Put(0x17, 5).Put(12, 8).Put(200, 8).Put(77, 8).Put(131, 8);
    const auto texels = Decode(w.bytes);
    for (uint32_t t = 0; t < 16; ++t)
    {
        EXPECT_EQ(texels[4 * t + 0], 12);
        EXPECT_EQ(texels[4 * t + 1], 200);
        EXPECT_EQ(texels[4 * t + 2], 77);
        EXPECT_EQ(texels[4 * t + 3], 131);
    }
}

TEST(UASTCDecoder, RGBModeInterpolatesWithASTCWeights)
{
    // Mode 5: 8-bit RGB endpoints, 3-bit weights, one subset. Hints are 20
    // bits from the start; texel 0 is the anchor with a 2-bit weight.
    BlockWriter w;
    w.Put(0x0B, 5).Put(0, 15);
    const uint8_t low[3] = {10, 100, 250}, high[3] = {250, 20, 0};
    for (int c = 0; c < 3; ++c)
        w.Put(low[c], 8).Put(high[c], 8);
    ASSERT_EQ(w.at, 68u);
    w.Put(3, 2); // texel 0: weight 3 of 8 -> 27
    for (uint32_t t = 1; t < 16; ++t)
        w.Put(t % 8, 3);
    const auto texels = Decode(w.bytes);
    const uint32_t weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
    for (uint32_t t = 0; t < 16; ++t)
    {
        const uint32_t weight = weights3[t == 0 ? 3 : t % 8];
        for (int c = 0; c < 3; ++c)
        {
            // Endpoints widened to 16 bits by repeating the byte.
            const uint32_t l = low[c] * 257u, h = high[c] * 257u;
            EXPECT_EQ(texels[4 * t + c], ((l * (64 - weight) + h * weight + 32) >> 6) >> 8) << t << " " << c;
        }
        EXPECT_EQ(texels[4 * t + 3], 255);
    }
}

TEST(UASTCDecoder, TritEndpointsUnquantiseAsASTC)
{
    // Mode 0: endpoint range 19 (a trit and 6 bits per value), 4-bit
    // weights. Values: trit t and low bits m give, by the ASTC table
    // (C = 5, B = fedcb000f), the bytes checked below.
    struct Value
    {
        uint32_t trit, bits, expected;
    };
    // 0: A = 0, B = 0, T = 0 -> 0. Trit 2, bits 0b111111: A = 0x1FF,
    // B = 0b111110001 -> T = 10 + 497 = 507, XOR 0x1FF = 4, 0x80 | 1 = 129.
    // Trit 1, bits 0b000001: A = 0x1FF, B = 0 -> 5 ^ 0x1FF = 506 -> 0x80 |
    // 126 = 254. Trit 0, bits 0b000010: B = 0b000010000 = 16 -> 16 >> 2 = 4.
    const Value values[6] = {{0, 0, 0}, {2, 63, 129}, {1, 1, 254}, {0, 2, 4}, {1, 0, 1}, {0, 63, 255}};
    BlockWriter w;
    w.Put(0x01, 4).Put(0, 15);
    uint32_t packed = 0, scale = 1;
    for (int i = 0; i < 5; ++i, scale *= 3)
        packed += values[i].trit * scale;
    w.Put(packed, 8).Put(values[5].trit, 2);
    for (const Value& v : values)
        w.Put(v.bits, 6);
    ASSERT_EQ(w.at, 65u);
    // Every weight 0 (texel 0 with 3 bits): all texels show the low endpoints.
    const auto texels = Decode(w.bytes);
    for (uint32_t t = 0; t < 16; ++t)
    {
        EXPECT_EQ(texels[4 * t + 0], values[0].expected);
        EXPECT_EQ(texels[4 * t + 1], values[2].expected);
        EXPECT_EQ(texels[4 * t + 2], values[4].expected);
    }
}

TEST(UASTCDecoder, RefusesReservedModeAndBadPatterns)
{
    BlockWriter reserved;
    reserved.Put(0x45, 7);
    Decode(reserved.bytes, UASTCBlockError::ReservedMode);

    // Mode 3 has 11 patterns behind a 4-bit index.
    BlockWriter pattern;
    pattern.Put(0x03, 5).Put(0, 15).Put(11, 4);
    Decode(pattern.bytes, UASTCBlockError::BadPattern);

    // Mode 10: a trit group of 8 bits above 3^5 - 1.
    BlockWriter trits;
    trits.Put(0x02, 3).Put(0, 17).Put(250, 8);
    Decode(trits.bytes, UASTCBlockError::BadTritOrQuint);
}

TEST(UASTCDecoder, SurfacesCropEdgeBlocksAndAnswerSizeQueries)
{
    // Two solid blocks side by side, a 6 x 3 surface.
    BlockWriter a, b;
    a.Put(0x17, 5).Put(1, 8).Put(2, 8).Put(3, 8).Put(4, 8);
    b.Put(0x17, 5).Put(5, 8).Put(6, 8).Put(7, 8).Put(8, 8);
    std::vector<uint8_t> blocks(a.bytes.begin(), a.bytes.end());
    blocks.insert(blocks.end(), b.bytes.begin(), b.bytes.end());
    EXPECT_EQ(DecompressUASTC(blocks.data(), nullptr, 6, 3), 6u * 3 * 4);
    std::vector<uint8_t> out(6 * 3 * 4 + 4, 0xEE);
    ASSERT_EQ(DecompressUASTC(blocks.data(), out.data(), 6, 3), 72u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(out[(y * 6 + x) * 4], x < 4 ? 1 : 5) << x << "," << y;
    EXPECT_EQ(out[72], 0xEE); // nothing past the surface
    EXPECT_EQ(DecompressUASTC(blocks.data(), out.data(), 0x10000, 0x10000), 0u);
}
