// The RGBA8 working image of the KELTC unpacker (and of compressors that
// decode their own output), and the texel-by-texel unpacker that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include "Core/KeptMemory.h"

namespace keltexture
{

// An RGBA8 image of at least 8 x 8 texels; `width` and `height` are the part
// in use, set by whoever fills it.
struct CompressorImage
{
    uint32_t allocatedWidth = 0;
    uint32_t allocatedHeight = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    WorkingVector<uint8_t> texels; // allocatedWidth x allocatedHeight x 4

    uint8_t* Row(uint32_t y) { return texels.data() + size_t(y) * allocatedWidth * 4; }
    const uint8_t* Row(uint32_t y) const { return texels.data() + size_t(y) * allocatedWidth * 4; }
};

// An image of max(width, 8) x max(height, 8) texels, or null when a side is
// above KELTCMaxImageSide or the allocation fails; either failure writes
// "Failed to allocate a W*H image" to the standard error stream.
std::unique_ptr<CompressorImage> AllocateCompressorImage(uint32_t width, uint32_t height);

// Decodes the blocks of a width x height grid (both whole blocks) into the
// image, raster block order when `linear` is set or the grid does not suit
// Morton order. Does nothing and returns false when the image is smaller
// than the grid, the rate is not 2 or 4 bits per texel, or `blocksSize`
// bytes do not cover the grid.
bool UnpackImage(const uint8_t* blocks, size_t blocksSize, bool secondGeneration, uint32_t bitsPerPixel,
                 uint32_t width, uint32_t height, bool linear, CompressorImage& image);

} // namespace keltexture
