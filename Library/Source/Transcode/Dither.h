// Error-diffusion dithering of 8-bit RGBA surfaces towards the precision a
// target format keeps, so that the later conversion or block encoder meets
// values that already sit on the target's grid.
#pragma once

#include "PixelFormat.h"

#include <array>
#include <cstdint>

namespace keltexture
{

// Bits kept per channel (R, G, B, A) by a target format; 0 means the channel
// is not kept.
std::array<uint8_t, 4> GetDitherPrecision(PixelType target);

// Quantises one 8-bit value to p bits (1 to 7) and returns the 8-bit value
// that the p-bit code expands back to.
uint8_t QuantiseToPrecision(int32_t value, uint32_t p);

// Dithers `depth` slices of width x height RGBA8 texels in place. Channels of
// precision 1 to 7 are quantised; the others are left alone. Error passes
// right (1/2) and down (1/4 straight, 1/4 diagonally), never across slices.
void DitherSurface(uint8_t* texels, PixelType target, uint32_t width, uint32_t height, uint32_t depth);
// The same for one channel (0 R, 1 G, 2 B, 3 A) of precision p: channels are
// independent, so they can be dithered on different threads.
void DitherSurfaceChannel(uint8_t* texels, uint32_t channel, uint32_t p, uint32_t width, uint32_t height,
                          uint32_t depth);

} // namespace keltexture
