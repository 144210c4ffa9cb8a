// The high-quality KELTC compressor: a multi-pass optimiser that judges every
// block by the exact decoded error over the texels its colours reach. It runs
// on worker threads of its own (horizontal bands of block rows that hand over
// at their edges); the drivers reach it for qualities KELTCLow to KELTCBest.
#pragma once

#include <cstdint>
#include <vector>

namespace keltexture
{

// Why the high-quality compressor failed; the entry returns 0 or 1.
enum class HighQualityFailure
{
    None,
    NullPointer,
    OffBlockGrid,      // a side that is not whole blocks
    UnsupportedRate,   // a bits-per-pixel code other than 2 and 4
    ImageTooLarge,     // a side above KELTCMaxImageSide
    AllocationFailed,
    BandFailed,        // a worker band could not do its work
};

// Test controls of the worker bands. A band count or band bounds in place of
// the ones the processor count gives (the statistics and the optimisation
// then both use them), a thread start made to fail, and the optimisation
// without the row sharing between bands (each band's thread alone works
// through its rows in visit order).
struct HighQualityBandHooks
{
    uint32_t bandCount = 0;                   // 0: from the block rows and processors
    std::vector<uint32_t> optimisationBounds; // first row of every band, then the block rows
    int32_t failThreadStart = -1;             // the band whose thread start raises std::system_error
    bool ownRowsOnly = false;                 // no thread optimises rows of another band
};

struct HighQualitySettings
{
    const uint8_t* pixels = nullptr; // RGBA8, rows of `width` texels
    uint32_t width = 0, height = 0;  // whole blocks: 4 x 4 at 4 bpp, 8 x 4 at 2 bpp
    uint8_t* output = nullptr;       // blocks: width * height * bitsPerPixel / 8 bytes
    uint32_t level = 0;              // 0 .. 6; higher levels run as 6
    uint32_t bitsPerPixel = 4;       // 4 or 2
    bool secondGeneration = false;
    bool linearOrder = false;        // raster block order (the second generation's)
    uint32_t maxThreads = 0;         // 0 as many as useful, 1 the calling thread only
    const HighQualityBandHooks* hooks = nullptr;
};

// Compresses one surface. Returns 0 on success and 1 on failure. The output
// is zeroed once the size checks pass; after a later failure it holds zeros
// or partial blocks. First-generation blocks are written in Morton order
// where it fills the block grid, otherwise (and when `linearOrder` is set) in
// raster order.
int CompressKELTCHighQuality(const HighQualitySettings& settings, HighQualityFailure* failure = nullptr);

// The driver's level for a compressor quality: quality - 2, as a byte.
inline uint32_t GetHighQualityLevel(uint32_t quality) { return uint8_t(quality - 2); }

// Number of worker bands for `blockRows` block rows: half the rows (at most
// 128, one band up to 3 rows), capped by the processors and then by
// maxThreads when that is set.
uint32_t GetHighQualityBandCount(uint32_t blockRows, uint32_t maxThreads);

// First rows of the bands (then blockRows) of the two steps. Statistics bands
// split the rows evenly; optimisation bands start on even rows.
std::vector<uint32_t> GetStatisticsBandBounds(uint32_t blockRows, uint32_t bands);
std::vector<uint32_t> GetOptimisationBandBounds(uint32_t blockRows, uint32_t bands);

// The order in which a band [first, end) visits its rows (and a row its
// columns, with first 0 and end the column count): pairs of rows exchanged so
// that rows next to each other are not visited one after the other, the edge
// rows in place.
std::vector<uint32_t> GetVisitOrder(uint32_t first, uint32_t end);

// The rows of band [first, end) of an image of `blockRows` block rows grouped
// into steps that may each run in any order, or at the same time: a row comes
// one step after the latest row next to it (or the same row, cyclically) that
// the visit order puts before it, so no two rows of a step touch.
std::vector<std::vector<uint32_t>> GetRowSteps(uint32_t first, uint32_t end, uint32_t blockRows);

} // namespace keltexture
