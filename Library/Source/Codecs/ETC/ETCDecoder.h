// Decoder for ETC1, ETC2 (RGB, RGBA, RGB with punch-through alpha) and EAC
// (R11, RG11, unsigned and signed) blocks, following the block definitions of
// OpenGL ES 3.0.
//
// Colour blocks are 64-bit words read big-endian (bit 63 is the top bit of
// byte 0). Texel i of a block is texel (x, y) with i = 4x + y. The block
// decoders write a 4x4 block row-major: 3 bytes per texel for colour, one byte
// per texel for alpha, one 16-bit value per texel for EAC.
#pragma once

#include "PixelFormat.h"

#include <cstdint>

namespace keltexture
{

// Bytes per output texel of ETC1, ETC2_RGB (3), ETC2_RGBA, ETC2_RGB_A1 (4),
// EAC_R11 (2) and EAC_RG11 (4); 0 for every other format.
uint32_t GetETCDecodedBytesPerTexel(PixelType format);
// Bytes per 4x4 block of the same formats (8 or 16); 0 for any other.
uint32_t GetETCBlockBytes(PixelType format);

// Decodes one surface of width x height texels whose blocks are stored in
// raster order (ceil(width / 4) x ceil(height / 4) blocks; the caller
// guarantees that many). The output is width x height texels, rows top to
// bottom: R, G, B (8-bit) for ETC1 and ETC2_RGB, R, G, B, A for ETC2_RGBA and
// ETC2_RGB_A1, 16-bit R or R, G in native byte order for EAC_R11 / EAC_RG11,
// unsigned or (isSigned) two's-complement. Returns the output byte count:
// 0 for a format outside this family or a count beyond 32 bits; with a null
// pointer nothing is decoded and the count is returned. Block rows are spread
// over at most `maxThreads` pool workers (0: all of them, 1: the calling
// thread only); the output does not depend on it.
uint32_t DecompressETC(const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height,
                       PixelType format, bool isSigned, uint32_t maxThreads = 0);

// The 64-bit word of an 8-byte colour block.
uint64_t ReadETCColourBlock(const uint8_t* block);

// An RGB block of ETC1 or ETC2: individual, differential, T, H or planar.
void DecodeETC2ColourBlock(uint64_t block, uint8_t* rgb);
// Individual or differential mode.
void DecodeETC1Block(uint64_t block, uint8_t* rgb);
void DecodeETCTModeBlock(uint64_t block, uint8_t* rgb);
void DecodeETCHModeBlock(uint64_t block, uint8_t* rgb);
void DecodeETCPlanarBlock(uint64_t block, uint8_t* rgb);

// An RGB A1 block: bit 33 is the opaque bit. Transparent texels get
// R = G = B = A = 0, all others A = 255.
void DecodeETC2PunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha);
// Differential mode of RGB A1 (opaque or not, from bit 33).
void DecodeETCDifferentialPunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha);
// T and H modes with the opaque bit clear: index 2 is transparent.
void DecodeETCTModePunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha);
void DecodeETCHModePunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha);

// The four paint colours of H mode from the two 8-bit base colours and the two
// upper bits of the distance index; its lowest bit is 1 when the first base
// colour, read as one number R:G:B, is not below the second.
void GetETCHModePaintColours(const uint8_t* base1, const uint8_t* base2, uint32_t distanceHighBits,
                             uint8_t paint[4][3]);

// The 8-byte alpha block of ETC2_RGBA: 16 alpha values.
void DecodeETC2AlphaBlock(const uint8_t* block, uint8_t* alpha);
// One 8-byte 11-bit EAC block expanded to 16 bits: unsigned 0..65535, or with
// isSigned -32767..32767 stored as two's complement.
void DecodeEACBlock(const uint8_t* block, bool isSigned, uint16_t* values);

} // namespace keltexture
