// The KELTC block word, shared by every KELTC encoder and decoder: where a
// block's 8 bytes sit in a surface, the two colour-word layouts, colour
// unpacking to 5-bit RGB and 4-bit alpha, and the modulation word of one block
// read into per-texel values.
//
// A block is 8 bytes: the modulation word (bytes 0-3) then the colour word
// (bytes 4-7), both little-endian. 2 bpp blocks cover 8 x 4 texels, 4 bpp
// blocks 4 x 4. First-generation surfaces store blocks in Morton order where
// that order fills the block grid exactly, in raster order otherwise;
// second-generation surfaces always in raster order.
#pragma once

#include <array>
#include <cstdint>

namespace keltexture
{

using KELTCColour = std::array<uint8_t, 4>; // red, green, blue, alpha

constexpr uint32_t KELTCBlockHeight = 4;
constexpr uint32_t KELTCBlockBytes = 8;
constexpr uint32_t GetKELTCBlockWidth(bool is2bpp) { return is2bpp ? 8 : 4; }

// True when the Morton index maps a blocksX x blocksY grid one-to-one onto
// 0 .. blocksX * blocksY - 1: the smaller count m is a power of two and the
// longer count a multiple of m (of m / 2 when blocksX is the longer). Grids
// where it does not would index past the data, so they use raster order.
bool UsesMortonOrder(uint32_t blocksX, uint32_t blocksY);

// The Morton index of block (column, row) as the format defines it, whether or
// not it fits the grid: the low bits of row and column interleaved (row in the
// even bits) up to the smaller count, then the longer coordinate above them.
uint32_t GetMortonIndex(uint32_t blocksX, uint32_t blocksY, uint32_t column, uint32_t row);

// Position of block (column, row) in a surface of blockRows x blocksPerRow
// blocks: raster order when `linear` is set or the grid does not suit Morton
// order, the Morton index otherwise. Always below blockRows * blocksPerRow.
uint32_t GetBlockIndex(uint32_t blockRows, uint32_t blocksPerRow, uint32_t row, uint32_t column, bool linear);

// True when `a` is colour A of an end-point pair: the darker by luma
// (30 R + 59 G + 11 B) / 100, or on equal luma the one whose packed value
// (red in the low byte, alpha in the high byte) is not larger.
bool IsKELTCColourA(const KELTCColour& a, const KELTCColour& b);

// First-generation colour word: each colour opaque (alpha 255) or
// translucent, fields truncated to their widths; bit 0 is the
// modulation-mode flag.
uint32_t PackKELTCIColourWord(bool modeFlag, const KELTCColour& a, const KELTCColour& b);

// Second-generation colour word: both colours opaque when both alphas are 255
// (bit 31 set), otherwise both translucent; fields truncated to their widths.
// Bits 0 (modulation mode) and 15 (hard transition) keep their values from
// `colourWord`.
uint32_t PackKELTCIIColourWord(uint32_t colourWord, const KELTCColour& a, const KELTCColour& b);

// A colour in the precision the block holds: red, green and blue 0-31, alpha
// 0-15.
struct KELTCUnpackedColour
{
    int32_t r, g, b, a;
};

KELTCUnpackedColour UnpackKELTCColourA(uint32_t colourWord, bool secondGeneration);
KELTCUnpackedColour UnpackKELTCColourB(uint32_t colourWord, bool secondGeneration);

// An unpacked colour widened to 8 bits by bit replication.
KELTCColour ExpandKELTCColour(const KELTCUnpackedColour& colour);

// 2 bpp modulation sub-modes, in the order of their flag bits.
enum class KELTCSubMode : uint8_t
{
    Direct = 0,     // one bit per texel: colour A or B
    AllFour = 1,    // unstored texels average four neighbours
    Horizontal = 2, // ... the left and right neighbours
    Vertical = 3,   // ... the upper and lower neighbours
};

// The modulation of one block, texel (x, y) at values[y * blockWidth + x].
// 4 bpp: the 2-bit index, `punchThrough` from the colour word's mode flag.
// 2 bpp: direct texels hold 0 or 3; interpolated blocks hold the stored 2-bit
// value where x + y is even.
struct KELTCBlockModulation
{
    std::array<uint8_t, 32> values{};
    KELTCSubMode subMode = KELTCSubMode::Direct;
    bool punchThrough = false;
};

KELTCBlockModulation UnpackKELTCModulation(uint32_t modulationWord, uint32_t colourWord, bool is2bpp);

// Weight (0-8, towards colour B) of each stored 2-bit value; punch-through
// blocks use the second table, where index 2 is also transparent.
constexpr std::array<int32_t, 4> KELTCStandardWeights = {0, 3, 5, 8};
constexpr std::array<int32_t, 4> KELTCPunchThroughWeights = {0, 4, 4, 8};

// Local palette of a second-generation hard-transition quad, by texel
// position (qx, qy) from the centre of block P and by 2-bit index: entries
// 0/1 are colours A/B of P, 2/3 of S, 4/5 of Q, 6/7 of R. Position (0, 0)
// never reads it.
constexpr uint8_t KELTCLocalPalette[4][4][4] = {
    {{0, 0, 0, 0}, {0, 1, 4, 5}, {0, 1, 4, 5}, {0, 1, 4, 5}},
    {{0, 1, 6, 7}, {0, 1, 4, 7}, {0, 1, 4, 5}, {2, 1, 4, 5}},
    {{0, 1, 6, 7}, {0, 1, 6, 7}, {0, 3, 6, 5}, {2, 3, 4, 5}},
    {{0, 1, 6, 7}, {0, 3, 6, 7}, {2, 3, 6, 7}, {2, 3, 6, 5}},
};

// The modulation of a quad of blocks P (upper left), Q (upper right),
// R (lower left) and S (lower right), seen as one grid of 2 x blockWidth by 8
// texels. `WeightAt` gives the weight of a texel inside the grid whose
// neighbours also lie inside it, and whether it is a punch-through texel.
struct KELTCQuadModulation
{
    KELTCBlockModulation blocks[2][2]; // [row][column]: P Q / R S
    uint32_t blockWidth = 4;

    const KELTCBlockModulation& BlockAt(uint32_t gx, uint32_t gy) const { return blocks[gy / 4][gx / blockWidth]; }
    int32_t StoredWeight(uint32_t gx, uint32_t gy, bool standardTableOnly) const;
    int32_t WeightAt(uint32_t gx, uint32_t gy, bool standardTableOnly, bool& transparent) const;
};

// Bilinear upscale of four block colours (P, Q, R, S) to tile texel (i, j),
// i across from 0 to blockWidth - 1 and j down from 0 to 3, widened to 8 bits.
KELTCColour UpscaleKELTCColours(const KELTCUnpackedColour (&corners)[4], uint32_t i, uint32_t j, bool is2bpp);

} // namespace keltexture
