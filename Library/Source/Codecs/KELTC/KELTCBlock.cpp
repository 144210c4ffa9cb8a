// KELTC block word: block order, colour-word packing and unpacking, and the
// modulation of one block and of a quad of blocks.
#include "Codecs/KELTC/KELTCBlock.h"

#include <algorithm>
#include <bit>

namespace keltexture
{

// Example: a 12 x 4 grid has m = 4 and 12 % 2 == 0, so it takes the Morton branch; a 4 x 12 grid
// needs 12 % 4 == 0.
bool UsesMortonOrder(uint32_t blocksX, uint32_t blocksY)
{
    const uint32_t m = std::min(blocksX, blocksY);
    if (m == 0 || !std::has_single_bit(m))
        return false;
    if (blocksX > blocksY)
        return blocksX % std::max(m / 2, 1u) == 0;
    return blocksY % m == 0;
}

uint32_t GetMortonIndex(uint32_t blocksX, uint32_t blocksY, uint32_t column, uint32_t row)
{
    const uint32_t m = std::min(blocksX, blocksY);
    uint32_t n = 0; // the number of k with 2^k < m
    // n is the bit count of the interleaved part, for example m = 4 gives n = 2 and m = 1 gives n
    // = 0, where the index is just the longer coordinate; the 64-bit shift and the cap of 32 keep
    // the shift defined.
    while (n < 32 && (uint64_t(1) << n) < m)
        ++n;
    uint32_t index = 0;
    // The cap of 16 keeps the column bit position 2k + 1 at or below 31.
    for (uint32_t k = 0; k < n && k < 16; ++k)
        index |= ((row >> k) & 1) << (2 * k) | ((column >> k) & 1) << (2 * k + 1);
    const uint32_t longer = blocksY < blocksX ? column : row;
    // Trace for an 8 x 4 grid, column 5, row 2: n = 2, row bit 1 gives bit 2 and column bit 0
    // gives bit 1, so index = 6; longer = 5 >> 2 = 1, shifted to bit 4, gives 22. n < 16 avoids a
    // shift of 32 or more.
    return index | (n < 16 ? (longer >> n) << (2 * n) : 0);
}

uint32_t GetBlockIndex(uint32_t blockRows, uint32_t blocksPerRow, uint32_t row, uint32_t column, bool linear)
{
    if (linear || !UsesMortonOrder(blocksPerRow, blockRows))
        return column + blocksPerRow * row;
    return GetMortonIndex(blocksPerRow, blockRows, column, row);
}

namespace
{
uint32_t PackOpaqueA(const KELTCColour& c)
{
    // Red in bits 10-14, green in 5-9 and a 4-bit blue in 1-4, leaving bits 0 and 15 for flags.
    // The translucent form holds 3 alpha bits in 12-14, 4-bit red and green, and a 3-bit blue in
    // 1-3.
    return uint32_t(c[0] >> 3) << 10 | uint32_t(c[1] >> 3) << 5 | uint32_t(c[2] >> 4) << 1;
}
uint32_t PackTranslucentA(const KELTCColour& c)
{
    return uint32_t(c[3] >> 5) << 12 | uint32_t(c[0] >> 4) << 8 | uint32_t(c[1] >> 4) << 4 | uint32_t(c[2] >> 5) << 1;
}
uint32_t PackOpaqueB(const KELTCColour& c)
{
    // The B forms fill bits 16-30 or 16-31 and leave bit 31 as the opaque flag in the opaque form.
    return uint32_t(c[0] >> 3) << 26 | uint32_t(c[1] >> 3) << 21 | uint32_t(c[2] >> 3) << 16;
}
uint32_t PackTranslucentB(const KELTCColour& c)
{
    return uint32_t(c[3] >> 5) << 28 | uint32_t(c[0] >> 4) << 24 | uint32_t(c[1] >> 4) << 20 | uint32_t(c[2] >> 4) << 16;
}

// Widen to 5 bits by repeating the top bits: Expand4(15) = 31, Expand4(8) = 17, Expand3(7) = 31,
// Expand3(4) = 18.
constexpr int32_t Expand4(uint32_t x) { return int32_t(x << 1 | x >> 3); }
constexpr int32_t Expand3(uint32_t x) { return int32_t(x << 2 | x >> 1); }
} // namespace

bool IsKELTCColourA(const KELTCColour& a, const KELTCColour& b)
{
    auto luma = [](const KELTCColour& c) { return (30 * c[0] + 59 * c[1] + 11 * c[2]) / 100; };
    auto packed = [](const KELTCColour& c) { return c[0] | c[1] << 8 | c[2] << 16 | uint32_t(c[3]) << 24; };
    // Identical colours compare equal on both keys, so a is taken as A.
    return luma(a) != luma(b) ? luma(a) < luma(b) : packed(a) <= packed(b);
}

uint32_t PackKELTCIColourWord(bool modeFlag, const KELTCColour& a, const KELTCColour& b)
{
    uint32_t word = modeFlag ? 1u : 0u;
    // In this layout bit 15 marks A opaque and bit 31 marks B opaque, each set on its own.
    word |= a[3] == 255 ? (1u << 15 | PackOpaqueA(a)) : PackTranslucentA(a);
    word |= b[3] == 255 ? (1u << 31 | PackOpaqueB(b)) : PackTranslucentB(b);
    return word;
}

uint32_t PackKELTCIIColourWord(uint32_t colourWord, const KELTCColour& a, const KELTCColour& b)
{
    const uint32_t kept = colourWord & (1u | 1u << 15);
    if (a[3] < 255 || b[3] < 255)
        return kept | PackTranslucentA(a) | PackTranslucentB(b);
    return kept | 1u << 31 | PackOpaqueA(a) | PackOpaqueB(b);
}

KELTCUnpackedColour UnpackKELTCColourA(uint32_t word, bool secondGeneration)
{
    // In second-generation words, bit 31 alone decides for both colours, matching
    // PackKELTCIIColourWord.
    const bool opaque = secondGeneration ? (word >> 31) != 0 : ((word >> 15) & 1) != 0;
    if (opaque)
        return {int32_t((word >> 10) & 31), int32_t((word >> 5) & 31), Expand4((word >> 1) & 15), 15};
    // Translucent alpha is 3 bits doubled, so 0-14 and always even here.
    return {Expand4((word >> 8) & 15), Expand4((word >> 4) & 15), Expand3((word >> 1) & 7),
            int32_t(((word >> 12) & 7) << 1)};
}

KELTCUnpackedColour UnpackKELTCColourB(uint32_t word, bool secondGeneration)
{
    if ((word >> 31) != 0)
        return {int32_t((word >> 26) & 31), int32_t((word >> 21) & 31), int32_t((word >> 16) & 31), 15};
    // Only second-generation translucent B gets alpha bit 0 set, so its values are odd.
    const int32_t alpha = int32_t(((word >> 28) & 7) << 1) | (secondGeneration ? 1 : 0);
    return {Expand4((word >> 24) & 15), Expand4((word >> 20) & 15), Expand4((word >> 16) & 15), alpha};
}

KELTCColour ExpandKELTCColour(const KELTCUnpackedColour& c)
{
    // For example, 31 widens to 248 | 7 = 255, and alpha 15 widens to 255.
    auto five = [](int32_t x) { return uint8_t(x << 3 | x >> 2); };
    return {five(c.r), five(c.g), five(c.b), uint8_t(c.a << 4 | c.a)};
}

KELTCBlockModulation UnpackKELTCModulation(uint32_t word, uint32_t colourWord, bool is2bpp)
{
    KELTCBlockModulation mod;
    const bool modeFlag = (colourWord & 1) != 0;
    if (!is2bpp)
    {
        mod.punchThrough = modeFlag;
        for (uint32_t i = 0; i < 16; ++i)
            mod.values[i] = uint8_t((word >> (2 * i)) & 3);
        return mod;
    }
    // In direct mode there is one bit per texel: 1 becomes index 3 (weight 8) and 0 stays 0.
    if (!modeFlag)
    {
        for (uint32_t i = 0; i < 32; ++i)
            mod.values[i] = ((word >> i) & 1) != 0 ? 3 : 0;
        return mod;
    }
    // Bits 0 and 20 are borrowed as flags; their values are taken from the
    // bits beside them.
    if ((word & 1) == 0)
    {
        mod.subMode = KELTCSubMode::AllFour;
    }
    else
    {
        mod.subMode = ((word >> 20) & 1) != 0 ? KELTCSubMode::Vertical : KELTCSubMode::Horizontal;
        // Bit 20 served as the flag, so its texel value is copied from bit 21.
        word = (word & ~(1u << 20)) | ((word >> 21) & 1) << 20;
    }
    word = (word & ~1u) | ((word >> 1) & 1);
    // The k-th 2-bit value lands on the checkerboard of texels where x + y is even; for example k
    // = 5 gives y = 1, x = 3 and values[11].
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t y = k / 4;
        const uint32_t x = 2 * (k % 4) + (y & 1);
        mod.values[y * 8 + x] = uint8_t((word >> (2 * k)) & 3);
    }
    return mod;
}

int32_t KELTCQuadModulation::StoredWeight(uint32_t gx, uint32_t gy, bool standardTableOnly) const
{
    const KELTCBlockModulation& block = BlockAt(gx, gy);
    const uint8_t value = block.values[(gy % 4) * blockWidth + gx % blockWidth];
    if (block.punchThrough && !standardTableOnly)
        return KELTCPunchThroughWeights[value];
    return KELTCStandardWeights[value];
}

int32_t KELTCQuadModulation::WeightAt(uint32_t gx, uint32_t gy, bool standardTableOnly, bool& transparent) const
{
    const KELTCBlockModulation& block = BlockAt(gx, gy);
    transparent = false;
    if (blockWidth == 4)
    {
        transparent = block.punchThrough && !standardTableOnly && block.values[(gy % 4) * 4 + gx % 4] == 2;
        return StoredWeight(gx, gy, standardTableOnly);
    }
    // Block width 8 and height 4 are even, so grid parity equals in-block parity, and even texels
    // are the stored ones.
    if (block.subMode == KELTCSubMode::Direct || (gx + gy) % 2 == 0)
        return StoredWeight(gx, gy, true);
    // Neighbours may fall in an adjacent block of the quad, so the caller must keep (gx, gy) off
    // the grid edge. Horizontal with left 3 and right 8 gives (12) / 2 = 6.
    const int32_t left = StoredWeight(gx - 1, gy, true), right = StoredWeight(gx + 1, gy, true);
    const int32_t up = StoredWeight(gx, gy - 1, true), down = StoredWeight(gx, gy + 1, true);
    switch (block.subMode)
    {
    case KELTCSubMode::Horizontal:
        return (left + right + 1) / 2;
    case KELTCSubMode::Vertical:
        return (up + down + 1) / 2;
    default:
        // Example: 0 + 3 + 5 + 8 + 2 = 18, and 18 / 4 gives 4.
        return (left + right + up + down + 2) / 4;
    }
}

KELTCColour UpscaleKELTCColours(const KELTCUnpackedColour (&c)[4], uint32_t i, uint32_t j, bool is2bpp)
{
    const int32_t bw = is2bpp ? 8 : 4;
    const int32_t I = int32_t(i), J = int32_t(j);
    // For 4 bpp with i = 1, j = 2 the weights are 6, 2, 6 and 2, totalling 16.
    const int32_t wP = (bw - I) * (4 - J), wQ = I * (4 - J), wR = (bw - I) * J, wS = I * J;
    auto blend = [&](int32_t KELTCUnpackedColour::*channel) {
        return wP * (c[0].*channel) + wQ * (c[1].*channel) + wR * (c[2].*channel) + wS * (c[3].*channel);
    };
    const int32_t r = blend(&KELTCUnpackedColour::r), g = blend(&KELTCUnpackedColour::g);
    const int32_t b = blend(&KELTCUnpackedColour::b), a = blend(&KELTCUnpackedColour::a);
    // The weights total 16 (4 bpp) or 32 (2 bpp); the shifts widen 5-bit and
    // 4-bit values to 8 bits by bit replication.
    if (is2bpp)
        return {uint8_t((r >> 2) + (r >> 7)), uint8_t((g >> 2) + (g >> 7)), uint8_t((b >> 2) + (b >> 7)),
                uint8_t((a >> 1) + (a >> 5))};
    // The sum is 16 v, so r >> 1 = v << 3 and r >> 6 = v >> 2; for v = 31, 496 becomes 248 + 7 =
    // 255. Alpha becomes 17 a.
    return {uint8_t((r >> 1) + (r >> 6)), uint8_t((g >> 1) + (g >> 6)), uint8_t((b >> 1) + (b >> 6)),
            uint8_t(a + (a >> 4))};
}

} // namespace keltexture
