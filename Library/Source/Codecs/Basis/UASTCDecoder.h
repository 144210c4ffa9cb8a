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

} // namespace keltexture
