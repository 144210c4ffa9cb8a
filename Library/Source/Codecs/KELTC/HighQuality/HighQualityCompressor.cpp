// Entry and main flow of the high-quality KELTC compressor: size checks, block
// order, then statistics and representative starts, A/B orientation, the
// optimisation passes and the packing of every block word (on the library's
// pool, as each block's words depend only on the final statistics).
#include "Codecs/KELTC/HighQuality/HighQualityCompressor.h"
#include "Codecs/KELTC/HighQuality/WorkerBands.h"
#include "Codecs/KELTC/KELTCCodec.h"
#include "Core/ByteReader.h"
#include "Core/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace keltexture
{

namespace
{
// Writes the reason only when the caller passed somewhere to store it; callers use it in comma
// expressions to fail and return in one statement.
void Fail(HighQualityFailure* failure, HighQualityFailure reason)
{
    if (failure != nullptr)
        *failure = reason;
}

// Little-endian: 0x11223344 is stored as the bytes 44, 33, 22, 11.
void StoreU32(uint8_t* out, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        out[k] = uint8_t(value >> (8 * k));
}

bool RunCompressionPasses(const CompressorImage& image, const HighQualitySettings& settings,
                          HighQualityFailure* failure)
{
    using namespace hq;
    const CompressorParams params =
        MakeCompressorParams(settings.bitsPerPixel, settings.secondGeneration, image.width, image.height);
    // The pass list depends on the requested level and the block geometry.
    const std::vector<PassParams> passes = SetUpAllPasses(settings.level, params);
    ImageStats stats;
    stats.blockRows = params.blockRows;
    stats.blocksPerRow = params.blocksPerRow;
    try
    {
        // One statistics record per block; if this allocation throws, a diagnostic is printed and
        // the encode fails as AllocationFailed.
        stats.blocks.resize(size_t(params.blockRows) * params.blocksPerRow);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "%s:%s failed malloc @ %s:%d\n", "Panic", "pImgStats->RegRow[row]", __FILE__, __LINE__);
        std::printf("At row:%d\n", 0);
        return Fail(failure, HighQualityFailure::AllocationFailed), false;
    }
    const std::vector<float> searchWeights = BuildWindowWeights(params);
    const std::vector<float> statsWeights = BuildWindowWeights(params);
    const std::vector<uint8_t> mask = BuildBlockAreaMask(params);
    // `inputs` and `job` hold pointers to the locals above, which stay alive because every stage
    // below runs to completion before this function returns.
    const StatsInputs inputs{&image, &params, &mask, &searchWeights, &statsWeights};
    const BandJob job{&image, &params, &stats, &inputs, &passes, settings.hooks, settings.maxThreads};

    // Order matters: OrientEndpoints reads the first candidate of each block's starts, which the
    // statistics pass fills, and the optimisation passes work on the oriented candidates.
    if (!GenerateStatsSet(job))
        return Fail(failure, HighQualityFailure::BandFailed), false;
    OrientEndpoints(params, stats, settings.maxThreads);
    if (!RunOptimiseRegionThreads(job))
        return Fail(failure, HighQualityFailure::BandFailed), false;

    // Packing reads the final statistics and writes each block's own words,
    // so rows go to the library's pool. Each share makes its scratch once and
    // then takes rows one at a time until none is left.
    CThreadPool& pool = GlobalThreadPool();
    // Threads are used only when the image has at least MinBlocksForThreads blocks and the caller
    // did not limit the encode to one thread.
    const bool worthThreads = uint64_t(params.blockRows) * params.blocksPerRow >= MinBlocksForThreads &&
                              settings.maxThreads != 1;
    const uint64_t shares = worthThreads ? pool.GetThreadCount(settings.maxThreads) : 1;
    std::atomic<uint32_t> nextRow{0};
    ForEachIndex(pool, std::min<uint64_t>(shares, params.blockRows), shares, [&](uint64_t) {
        std::vector<TexelRecord> records;
        std::vector<KELTCColour> window;
        std::vector<TexelChoice> choices;
        // Each post-increment of the atomic claims a distinct row, so no row is packed twice; a
        // share stops once the row it claims is past the last one.
        for (uint32_t row = nextRow++; row < params.blockRows; row = nextRow++)
            for (uint32_t column = 0; column < params.blocksPerRow; ++column)
            {
                const BlockWords words = PackLocalBlock(image, stats, params, row, column, records, window, choices);
                // Blocks are written at their index in the chosen block order, KELTCBlockBytes
                // apart; the modulation word comes first, then the colour word at offset 4.
                uint8_t* out = settings.output +
                               size_t(GetBlockIndex(params.blockRows, params.blocksPerRow, row, column,
                                                    settings.linearOrder)) *
                                   KELTCBlockBytes;
                StoreU32(out, words.modulation);
                StoreU32(out + 4, words.colour);
            }
    });
    return true;
}
} // namespace

int CompressKELTCHighQuality(const HighQualitySettings& settings, HighQualityFailure* failure)
{
    // Set first, so a successful encode reports None.
    Fail(failure, HighQualityFailure::None);
    if (settings.pixels == nullptr || settings.output == nullptr)
        return Fail(failure, HighQualityFailure::NullPointer), 1;
    const uint32_t bitsPerPixel = settings.bitsPerPixel;
    // Block sizes: 4 bits per pixel gives 4 x 4, 2 gives 8 x 4, 1 gives 8 x 8; e.g. at 2 bits a 24
    // x 12 image passes and a 20 x 12 one fails.
    const uint32_t blockWidth = bitsPerPixel == 4 ? 4 : 8, blockHeight = bitsPerPixel == 1 ? 8 : 4;
    if (settings.width == 0 || settings.height == 0 || settings.width % blockWidth != 0 ||
        settings.height % blockHeight != 0)
        return Fail(failure, HighQualityFailure::OffBlockGrid), 1;
    // Rates other than 2 and 4 still get their output zeroed, width x height x bits / 8 bytes,
    // e.g. 32 bytes for 16 x 16 at 1 bit.
    if (bitsPerPixel != 2 && bitsPerPixel != 4)
    {
        // The 8 x 8 block rate of the code's table is not implemented.
        std::memset(settings.output, 0, size_t(settings.width) * settings.height * bitsPerPixel / 8);
        std::fprintf(stderr, "Exiting! 1bpp not yet implemented (OptimiseRegion)\n");
        return Fail(failure, HighQualityFailure::UnsupportedRate), 1;
    }
    std::unique_ptr<CompressorImage> image;
    try
    {
        image = AllocateCompressorImage(settings.width, settings.height);
    }
    catch (const std::bad_alloc&)
    {
    }
    // Either a thrown bad_alloc or a null result ends here; a side above KELTCMaxImageSide is
    // reported as too large rather than as an allocation failure.
    if (image == nullptr)
    {
        std::fprintf(stderr, "Out of memory!\n");
        return Fail(failure, settings.width > KELTCMaxImageSide || settings.height > KELTCMaxImageSide
                                 ? HighQualityFailure::ImageTooLarge
                                 : HighQualityFailure::AllocationFailed),
               1;
    }
    image->width = settings.width;
    image->height = settings.height;
    // Source rows are read as tightly packed, four bytes per pixel.
    for (uint32_t y = 0; y < settings.height; ++y)
        std::memcpy(image->Row(y), settings.pixels + size_t(y) * settings.width * 4, size_t(settings.width) * 4);

    // Zeroed before the passes, so an encode that fails before packing leaves all-zero output.
    std::memset(settings.output, 0, size_t(settings.width) * settings.height * bitsPerPixel / 8);
    try
    {
        // Allocation failures thrown inside the passes become AllocationFailed; 0 means success, 1
        // failure.
        return RunCompressionPasses(*image, settings, failure) ? 0 : 1;
    }
    catch (const std::bad_alloc&)
    {
        return Fail(failure, HighQualityFailure::AllocationFailed), 1;
    }
}

} // namespace keltexture
