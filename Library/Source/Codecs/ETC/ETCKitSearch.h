// The per-block searches of our ETC encoder kit (ETCEncoderKit.h): colour
// blocks of ETC1, ETC2 and ETC2 with punch-through alpha, and the 8-bit alpha
// and 11-bit EAC blocks. Each search runs in stages; a stage only ever
// replaces the block's best encoding with a better one, and the error it
// reports is measured on the block as our decoder reads it back.
#pragma once

#include <cstdint>

namespace keltexture
{

// The sixteen texels of a colour block, row-major (texel (x, y) at 4y + x),
// on the 0-255 scale, and which of them are transparent (punch-through only).
struct ETCColourTexels
{
    float rgb[16][3];
    bool transparent[16];
    bool anyTransparent;
};

enum class ETCColourLayout
{
    ETC1,         // individual and differential modes with sums inside 0-31
    ETC2,         // every ETC2 RGB mode
    PunchThrough, // ETC2 RGB with punch-through alpha
};

// The weighted squared difference of two colours on the 0-255 scale: the
// kit's Rec. 709 luma-weighted metric.
float ETCColourError(const float* a, const float* b);

// The error of an encoded colour block as our decoder reads it: the sum over
// the texels (transparent ones count nothing when they decode transparent,
// and an opaque texel that decodes transparent counts as a full miss).
float MeasureETCColourBlock(uint64_t word, const ETCColourTexels& texels, ETCColourLayout layout);

// Number of stages of the colour search for a layout.
uint32_t GetETCColourStageCount(ETCColourLayout layout);
// Runs stage `stage` (0 first) and keeps the better of its result and
// `word` / `error` (stage 0 starts from an error of infinity).
void SearchETCColourBlock(const ETCColourTexels& texels, ETCColourLayout layout, uint32_t stage, uint64_t& word,
                          float& error);

// The sixteen values of an alpha or EAC block, row-major: 0-255 for alpha,
// 0-2047 for unsigned EAC, -1023-1023 for signed EAC.
enum class ETCScalarLayout
{
    Alpha8,
    UnsignedEAC,
    SignedEAC,
};

float MeasureETCScalarBlock(uint64_t word, const float* values, ETCScalarLayout layout);
uint32_t GetETCScalarStageCount();
void SearchETCScalarBlock(const float* values, ETCScalarLayout layout, uint32_t stage, uint64_t& word,
                          float& error);

// Writes a 64-bit block word as its 8 bytes, bit 63 the top bit of byte 0
// (ReadETCColourBlock reads them back).
void StoreETCWord(uint64_t word, uint8_t* bytes);

} // namespace keltexture
