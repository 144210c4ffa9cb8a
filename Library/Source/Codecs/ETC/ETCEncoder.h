// ETC1, ETC2 and EAC encoding of one surface through our encoder kit
// (ETCEncoderKit.h), with the kit's passes run on the library's thread pool.
//
// Sizes that are not a multiple of 4 are padded by repeating the last column
// and row. Colour and alpha values are read clamped to [0, 1]; signed EAC
// values to [-1, 1]. The result does not depend on `maxThreads`.
#pragma once

#include "Codecs/ETC/ETCEncoderKit.h"
#include "PixelFormat.h"

#include <cstdint>

namespace keltexture
{

// The kit format for a library format: the sRGB variant when the colour space
// is not linear (colour formats), the signed variant with `isSigned` (EAC
// formats); Unknown for formats outside ETC1, ETC2 and EAC.
ETCKitFormat GetETCKitFormat(PixelType format, uint32_t colourSpace, bool isSigned);

// The kit's effort for a compressor quality: 0 for ETCFast, 100 for ETCSlow,
// 40 for every other value.
float GetETCEffort(uint32_t quality);

// How many blocks an effort asks to finish: effort % of `blocks`, rounded in
// single precision and never more than `blocks` (rounding alone passes it for
// some counts above 2^24).
uint32_t GetETCEffortTarget(float effort, uint32_t blocks);

// Encodes width x height texels of four floats (R, G, B, A, rows without
// padding) into the blocks of `format` (ETC1, ETC2_RGB, ETC2_RGBA,
// ETC2_RGB_A1, EAC_R11, EAC_RG11). Returns the block bytes (8 or 16 per
// block); with a null pointer only that count; 0 for any other format, a
// count that does not fit 32 bits, or a kit error (the output is then left
// untouched). `maxThreads`: 0 uses every pool worker, 1 the calling thread
// only.
uint32_t CompressETC(const float* source, uint8_t* output, uint32_t width, uint32_t height, uint32_t quality,
                     PixelType format, uint32_t colourSpace, bool isSigned, uint32_t maxThreads = 0);

// Runs the kit over `image` (built by MakeETCKitImage): one iteration for
// every block, then, with an effort above 0, further iterations for the worst
// unfinished blocks until effort % of the blocks are finished, then writes the
// encoded bytes. Returns the kit's status: 0 or warning bits below
// ETCStatusFirstError on success.
uint32_t EncodeETCImage(ETCKitImage& image, ETCKitFormat format, float effort, uint32_t maxThreads);

} // namespace keltexture
