// The fast KELTC compressors of both generations. They keep colours A and B
// of every block as 8-bit RGBA, upscale them to full resolution exactly as a
// decoder interpolates them, choose each block's modulation against the
// upscaled colours, and refine the colours by least squares, alternating for
// a given number of iterations. Colours are quantised only when the blocks
// are written.
//
// Each phase works block by block, reading only the source and the upscaled
// images and writing only its own blocks, so the phases run as tiles on the
// global thread pool and the output does not depend on the thread count.
#pragma once

#include "Codecs/KELTC/KELTCBlock.h"
#include "Core/KeptMemory.h"

#include <array>
#include <cstdint>
#include <vector>

namespace keltexture
{

// A half-open range of blocks: x0 <= x < x1, y0 <= y < y1.
struct KELTCBlockRange
{
    uint32_t x0, x1, y0, y1;
};

// The modulation candidates of one block, texel (x, y) at y * blockWidth + x,
// and the mode chosen. At 2 bpp `standard` holds the direct values (0 for
// colour A, 3 for B) and `alternative` the interpolated levels 0-3 (where
// x + y is even), and `mode` is a KELTCSubMode. At 4 bpp `standard` holds the
// indices of the standard table and `alternative` those of the punch-through
// table, and `mode` is 1 for punch-through.
struct KELTCModulationChoice
{
    std::array<uint8_t, 32> standard{};
    std::array<uint8_t, 32> alternative{};
    uint8_t mode = 0;
};

struct KELTCClassCompressor
{
    // Copies the width x height RGBA8 pixels (whole blocks).
    KELTCClassCompressor(const uint8_t* pixels, uint32_t width, uint32_t height, bool is2bpp, bool secondGeneration);

    // Initial colours (4 bpp from an 8 x 8 window around each block when
    // `useWindow` is set), the second generation's hard-transition flags, the
    // upscale and a first modulation choice.
    void Initialise(bool useWindow);
    // `iterations` rounds of least squares, upscale and modulation choice on
    // up to maxThreads workers (0: every pool worker).
    void Optimise(uint32_t iterations, uint32_t maxThreads);
    // The blocks, in Morton-or-raster order (first generation) or raster
    // order (second generation).
    void WriteCompressedData(uint8_t* output) const;

    void ComputeInitialEndpoints(bool useWindow);
    void ComputeHardTransitionFlags();
    void UpscaleEndpoints();
    void ChooseModulation(const KELTCBlockRange& range);
    void OptimiseEndpoints(const KELTCBlockRange& range);
    // The flags as written: a punch-through block's texels are decoded in the
    // quads whose upper-left block is the block itself or its left, upper or
    // upper-left neighbour, so those four blocks lose the flag.
    WorkingVector<uint8_t> GetWrittenHardTransitionFlags() const;
    // Weight (0-8) of each texel of a block under one mode, and at 4 bpp
    // whether it is a punch-through texel.
    void GetTexelWeights(const KELTCModulationChoice& choice, uint32_t mode, int32_t (&weights)[32],
                         bool (&transparent)[32]) const;

    uint32_t width, height, blocksX, blocksY, blockWidth;
    bool is2bpp, secondGeneration;
    WorkingVector<uint8_t> source; // width x height RGBA8
    WorkingVector<KELTCColour> colourA, colourB; // per block, raster order
    WorkingVector<uint8_t> upscaledA, upscaledB; // width x height RGBA8
    WorkingVector<uint8_t> hardTransition;       // per block, second generation
    WorkingVector<KELTCModulationChoice> modulation;
};

// The tile grid of one phase on T workers: about sqrt(T) columns by T / that
// many rows, each at least one block, the last column and row taking the rest.
std::vector<KELTCBlockRange> GetKELTCTiles(uint32_t blocksX, uint32_t blocksY, uint32_t threads);

// Class compressors of each generation: width and height whole blocks.
// Return the bytes written (width x height / 4 at 2 bpp, / 2 at 4 bpp), 0 for
// sizes off the block grid.
uint32_t CompressKELTCIFast(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, bool is2bpp,
                            uint32_t iterations, uint32_t maxThreads);
uint32_t CompressKELTCIIFast(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, bool is2bpp,
                             uint32_t iterations, uint32_t maxThreads);

// The second generation's fastest 4 bpp compressor: every block on its own in
// one pass on the calling thread, one- and two-colour blocks exactly, others
// along their principal colour axis. Width and height whole blocks; false
// otherwise.
bool CompressKELTCII4bppFastest(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height);

} // namespace keltexture
