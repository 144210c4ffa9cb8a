// BC1 to BC5 (DXT1 to DXT5, BC4, BC5) block codec.
//
// Block layouts are the standard S3TC / DXTn ones: 8-byte colour and
// interpolated-alpha blocks, the 8-byte explicit alpha block of DXT2/DXT3, all
// fields little-endian, texel (x, y) of a block numbered 4y + x.
//
// Surfaces are coded in block raster order. Sizes that are not a multiple of 4
// are padded when encoding (the band past the edge repeats the columns or rows
// just before it; axes shorter than 4 texels tile by modulo) and cropped when
// decoding. The signed flag makes BC4 and BC5 use the SNORM rules: end points
// and texels are two's-complement bytes, -128 reads as -127.
#pragma once

#include "PixelFormat.h"

#include <cstdint>

namespace keltexture
{

// Decodes width x height texels from `blocks` into `output`: RGBA8 for DXT1 to
// DXT5 (formats 7-11), R8 for BC4 (12), RG8 for BC5 (13). Returns width x height
// x bytes per texel; with a null pointer only that count, and 0 for any other
// format or a count that does not fit 32 bits. `blocks` must hold every block
// of the padded surface. `maxThreads`: 0 uses every pool worker, 1 the calling
// thread only.
uint32_t DecompressBC(const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height,
                      PixelType format, bool isSigned, uint32_t maxThreads = 0);

// Encodes a width x height RGBA8 surface (rows without padding) into the blocks
// of `format` (7 to 13). BC4 codes byte 0 of each texel, BC5 bytes 0 and 1; for
// a signed surface those bytes are two's-complement values. Returns the block
// bytes (paddedWidth x paddedHeight, halved for DXT1 and BC4); with a null
// pointer only that count, and 0 for any other format or a count that does not
// fit 32 bits. The result does not depend on `maxThreads`.
uint32_t CompressBC(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height,
                    PixelType format, bool isSigned, uint32_t maxThreads = 0);

// The four RGBA entries of a colour block whose first 32 bits are
// `colourWord` (colour0 in the low half). With `isDXT1` a block with
// colour0 <= colour1 has three colours and transparent black; otherwise every
// block has four colours, and the entries' alpha is 0 (the alpha block
// supplies it).
void DecodeBCColourPalette(uint32_t colourWord, uint8_t palette[4][4], bool isDXT1);

// The eight entries of an interpolated alpha block from its two end-point
// bytes (endpoint0 in the low byte of `endpoints`), as output bytes.
void DecodeBCAlphaPalette(uint8_t palette[8], uint32_t endpoints, bool isSigned);

// Decodes a 16-byte DXT2/DXT3 block into 4 rows of RGBA8, `rowStride` texels
// apart.
void DecodeBCExplicitAlphaBlock(const uint8_t* block, uint8_t* output, uint32_t rowStride);

// Encodes the 4x4 RGBA8 texels starting at `texels` (rows `rowStride` texels
// apart) into an 8-byte colour block. With `allowOneBitAlpha` texels of alpha
// below 128 become transparent black.
void EncodeBCColourBlock(const uint8_t* texels, uint8_t* output, uint32_t rowStride, bool allowOneBitAlpha);

// Encodes one channel of a 4x4 RGBA8 block into an 8-byte interpolated alpha
// block: channel 1 is byte 0 (red), 2 byte 1, 3 byte 2, any other byte 3.
void EncodeBCAlphaBlock(const uint8_t* texels, uint8_t* output, uint32_t rowStride, uint32_t channel,
                        bool isSigned);

} // namespace keltexture
