// Decoder for UASTC LDR 4x4 blocks (the UASTC texture specification of Basis
// Universal): 19 modes of a 128-bit block, each a subset of 4x4 LDR ASTC
// (RGB, RGBA or LA direct endpoints, one to three subsets from the patterns
// ASTC and BC7 share, one or two weight planes) plus a solid-colour mode.
// Blocks decode straight to RGBA8 texels with ASTC's endpoint unquantisation
// and interpolation.
#pragma once

#include <cstdint>

namespace keltexture
{

constexpr uint32_t UASTCBlockBytes = 16;

// Why a UASTC block could not be decoded.
enum class UASTCBlockError
{
    None,
    ReservedMode,   // mode 19, kept for future use
    BadPattern,     // a partition pattern past the mode's table
    BadTritOrQuint, // a packed trit or quint group above its range
};

// Decodes one 16-byte block into 16 RGBA8 texels, row by row (texel (x, y)
// at 4 * (4y + x)). On failure the texels are left as they were.
UASTCBlockError DecodeUASTCBlock(const uint8_t* block, uint8_t* rgba);

// Decodes a width x height surface whose blocks are stored in raster order
// (ceil(width / 4) x ceil(height / 4) blocks, rows top first) into RGBA8
// texels, cropping the blocks at the edges. Returns width x height x 4, with
// a null output only that count; 0 when a block cannot be decoded (the
// output then holds the blocks decoded before it) or the count passes 32
// bits.
uint32_t DecompressUASTC(const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height);

// What an encoder needs of the block layout: the fields of mode `mode`
// (0 to 18), in the order a block stores them.
struct UASTCModeLayout
{
    uint32_t code, codeBits;   // mode code, least significant bit first
    uint32_t weightBits;       // plain bits per weight
    uint32_t endpointRange;    // ASTC integer-sequence range of the endpoints
    uint32_t subsets, planes, comps;
    bool bc1Hint0, bc1Hint1, etc1Bias, alphaHint;
    uint32_t patternCount, patternBits; // partition patterns of multi-subset modes
};
constexpr uint32_t UASTCModeCount = 19;
constexpr uint32_t UASTCSolidColourMode = 8;
// Dual-plane modes store the second plane's component, except the LA mode
// whose second plane is always alpha.
constexpr uint32_t UASTCLADualPlaneMode = 17;
UASTCModeLayout GetUASTCModeLayout(uint32_t mode);
// The subset of texel `texel` (raster order) in partition pattern `pattern`
// of a multi-subset mode.
uint32_t GetUASTCPatternSubset(uint32_t mode, uint32_t pattern, uint32_t texel);
// Plain bits, trits and quints of an endpoint range.
void GetUASTCRangeDigits(uint32_t range, uint32_t& bits, uint32_t& trits, uint32_t& quints);
// Bits that hold `count` trits (base 3) or quints (base 5) packed together.
uint32_t GetUASTCPackedGroupBits(uint32_t count, uint32_t base);
// The 8-bit value of an endpoint of `range` with trit or quint `digit` and
// low bits `low`; the 0..64 value of a weight of `bits` plain bits; and the
// interpolation of two 8-bit endpoints by such a weight.
uint8_t UnquantiseUASTCEndpoint(uint32_t range, uint32_t digit, uint32_t low);
uint32_t UnquantiseUASTCWeight(uint32_t bits, uint32_t value);
uint8_t InterpolateUASTC(uint32_t low, uint32_t high, uint32_t weight);

} // namespace keltexture
