// The ETC compression driver: maps the library's formats and qualities onto
// our encoder kit and runs the kit's phases on the global thread pool. Blocks
// are shared out by index modulo the share count, so no two tasks touch the
// same block or the same output bytes, and the sorted list of unfinished
// blocks is only re-sorted between passes, on the calling thread.
#include "Codecs/ETC/ETCEncoder.h"

#include "Core/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace keltexture
{

ETCKitFormat GetETCKitFormat(PixelType format, uint32_t colourSpace, bool isSigned)
{
    const bool srgb = colourSpace != 0;
    switch (format.PixelTypeID)
    {
    case ETC1: return ETCKitFormat::ETC1;
    case ETC2_RGB: return srgb ? ETCKitFormat::SRGB8 : ETCKitFormat::RGB8;
    case ETC2_RGBA: return srgb ? ETCKitFormat::SRGBA8 : ETCKitFormat::RGBA8;
    case ETC2_RGB_A1: return srgb ? ETCKitFormat::SRGB8A1 : ETCKitFormat::RGB8A1;
    case EAC_R11: return isSigned ? ETCKitFormat::SignedR11 : ETCKitFormat::R11;
    case EAC_RG11: return isSigned ? ETCKitFormat::SignedRG11 : ETCKitFormat::RG11;
    default: return ETCKitFormat::Unknown;
    }
}

float GetETCEffort(uint32_t quality)
{
    switch (VorluneCompressorQuality(quality))
    {
    case VorluneCompressorQuality::ETCFast: return 0.0f;
    case VorluneCompressorQuality::ETCSlow: return 100.0f;
    default: return 40.0f;
    }
}

uint32_t GetETCEffortTarget(float effort, uint32_t blocks)
{
    const float rounded = std::roundf(effort * 0.01f * float(blocks));
    if (!(rounded > 0.0f))
        return 0;
    return rounded >= float(blocks) ? blocks : std::min(uint32_t(rounded), blocks);
}

uint32_t EncodeETCImage(ETCKitImage& image, ETCKitFormat format, float effort, uint32_t maxThreads)
{
    image.status = ETCStatusSuccess;
    image.format = format;
    image.errorMetric = ETCErrorMetricRec709;
    image.effort = effort;
    const uint32_t blockBytes = GetETCEncodingBitsBlockBytes(GetETCEncodingBits(format));
    if (blockBytes == 0)
        return image.status |= ETCErrorUnknownFormat;
    InitialiseETCBlocks(image);
    if (image.status >= ETCStatusFirstError)
        return image.status;
    const uint32_t blocks = uint32_t(image.blocks.size());
    image.encodedBytes.assign(size_t(blocks) * blockBytes, 0);

    CThreadPool& pool = GlobalThreadPool();
    const uint32_t threads = pool.GetThreadCount(maxThreads);

    // First pass: one iteration for every block.
    if (threads > 1)
    {
        const uint32_t shares = std::min(threads, blocks);
        auto share = [&image, blocks, shares](uint32_t first) {
            for (uint32_t b = first; b < blocks; b += shares)
                IterateETCBlock(image, b);
        };
        QueueAndWait(pool, [&] {
            for (uint32_t i = 0; i + 1 < shares; ++i)
                pool.AddTask([=] { share(i); });
            share(shares - 1);
        });
    }
    else
    {
        for (uint32_t b = 0; b < blocks; ++b)
            IterateETCBlock(image, b);
    }

    // Effort passes: the worst unfinished blocks get one more iteration each
    // until effort % of the blocks are finished. Every pass gives at least
    // one block an iteration and a block's iterations are bounded, so the
    // loop ends.
    if (effort > 0)
    {
        const uint32_t target = GetETCEffortTarget(effort, blocks);
        for (;;)
        {
            const uint32_t unfinished = SortUnfinishedETCBlocks(image);
            const uint32_t finished = blocks - unfinished;
            if (finished >= target || unfinished == 0)
                break;
            const uint32_t limit = std::min(target - finished, unfinished);
            const uint32_t shares = std::min(unfinished, threads);
            auto share = [&image, limit, shares](uint32_t first) {
                for (uint32_t position = first; position < limit; position += shares)
                    IterateETCBlock(image, image.sortedBlocks[position]);
            };
            if (shares > 1)
                QueueAndWait(pool, [&] {
                    for (uint32_t i = 0; i + 1 < shares; ++i)
                        pool.AddTask([=] { share(i); });
                    share(shares - 1);
                });
            else
                share(0);
        }
    }

    // Encoded bits.
    if (threads > 1)
    {
        auto share = [&image, blocks, threads](uint32_t first) {
            for (uint32_t b = first; b < blocks; b += threads)
                WriteETCBlockBits(image, b);
        };
        QueueAndWait(pool, [&] {
            for (uint32_t i = 0; i + 1 < threads; ++i)
                pool.AddTask([=] { share(i); });
            share(threads - 1);
        });
    }
    else
    {
        for (uint32_t b = 0; b < blocks; ++b)
            WriteETCBlockBits(image, b);
    }
    image.sortedBlocks = {};
    return image.status;
}

uint32_t CompressETC(const float* source, uint8_t* output, uint32_t width, uint32_t height, uint32_t quality,
                     PixelType format, uint32_t colourSpace, bool isSigned, uint32_t maxThreads)
{
    const ETCKitFormat kitFormat = GetETCKitFormat(format, colourSpace, isSigned);
    const uint32_t blockBytes = GetETCEncodingBitsBlockBytes(GetETCEncodingBits(kitFormat));
    const uint64_t byteCount = (uint64_t(width) + 3) / 4 * ((uint64_t(height) + 3) / 4) * blockBytes;
    if (blockBytes == 0 || byteCount > std::numeric_limits<uint32_t>::max())
        return 0;
    if (source == nullptr || output == nullptr)
        return uint32_t(byteCount);

    ETCKitImage image = MakeETCKitImage(source, width, height);
    const uint32_t status = EncodeETCImage(image, kitFormat, GetETCEffort(quality), maxThreads);
    uint32_t result = 0;
    if (status < ETCStatusFirstError && image.encodedBytes.size() == byteCount)
    {
        std::memcpy(output, image.encodedBytes.data(), image.encodedBytes.size());
        result = uint32_t(byteCount);
    }
    ReleaseETCBlocks(image);
    image.encodedBytes = {};
    return result;
}

} // namespace keltexture
