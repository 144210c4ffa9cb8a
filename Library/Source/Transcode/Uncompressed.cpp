// Texel conversion between uncompressed and packed special layouts, spread
// over the global thread pool.
#include "Transcode/PixelEncoder.h"
#include "Core/ThreadPool.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace keltexture
{

namespace
{
// A run of texels that lies contiguously on both sides.
struct TexelRun
{
    uint64_t sourceOffset;
    uint64_t destinationOffset;
    uint64_t count;
};

// Runs of at least this many texels keep small textures in one task.
constexpr uint64_t MinimumTaskTexels = 16384;

// The runs that cover every texel. Where both layouts store single texels the
// whole buffer is one run. Pair and one-bit layouts pad each row to whole
// texel groups, so their rows are only contiguous when the width is a
// multiple of the group; otherwise every row is a run of its own, which keeps
// each read within its source row and each write within its destination row.
WorkingVector<TexelRun> CollectRuns(const CKELTexture& source, const CKELTexture& destination,
                                  const CPixelEncoder& encoder)
{
    WorkingVector<TexelRun> runs;
    const uint32_t group = encoder.GetRunAlignment();
    if (group == 1)
    {
        const uint64_t texels = source.GetBufferSize() * 8 / GetBitsPerPixel(source.pixelFormat);
        runs.push_back({0, 0, texels});
        return runs;
    }
    const uint8_t* sourceBase = source.GetData();
    const uint8_t* destinationBase = destination.GetData();
    for (uint32_t level = 0; level < source.numMipMaps; ++level)
    {
        const uint32_t width = source.GetWidth(level), height = source.GetHeight(level);
        const uint32_t depth = source.GetDepth(level);
        const uint64_t sourceRow = encoder.GetSourceRunBytes(width);
        const uint64_t destinationRow = encoder.GetDestinationRunBytes(width);
        for (uint32_t member = 0; member < source.numArrayMembers; ++member)
            for (uint32_t face = 0; face < source.numFaces; ++face)
                for (uint32_t z = 0; z < depth; ++z)
                {
                    const uint64_t sourceSlice = uint64_t(source.GetDataPointer(level, member, face, z) - sourceBase);
                    const uint64_t destinationSlice =
                        uint64_t(destination.GetDataPointer(level, member, face, z) - destinationBase);
                    if (width % group == 0)
                    {
                        runs.push_back({sourceSlice, destinationSlice, uint64_t(width) * height});
                        continue;
                    }
                    for (uint32_t y = 0; y < height; ++y)
                        runs.push_back({sourceSlice + y * sourceRow, destinationSlice + y * destinationRow, width});
                }
    }
    return runs;
}
} // namespace

uint32_t CKELTexture::TranscodeUncompressed(const TranscoderOptions& options)
{
    if (numMipMaps == 0 || numArrayMembers == 0 || numFaces == 0 || !HeaderMatchesBuffer())
        return CPixelEncoder::EmptyTexture;
    CPixelEncoder encoder(*this, options);
    if (encoder.GetFlags() != 0)
        return encoder.GetFlags();
    CKELTexture* destination = encoder.GetDestinationTexture();
    if (destination == nullptr || !destination->HeaderMatchesBuffer() || GetBitsPerPixel(pixelFormat) == 0)
        return CPixelEncoder::EmptyTexture;

    const WorkingVector<TexelRun> runs = CollectRuns(*this, *destination, encoder);
    uint64_t total = 0;
    for (const TexelRun& run : runs)
        total += run.count;

    const uint8_t* sourceBase = GetData();
    uint8_t* destinationBase = destination->GetData();
    // The destination buffer is not cleared in advance: each piece clears
    // (unless the conversion writes every byte) and converts its own bytes in
    // blocks that stay in cache, so the threads that fill the buffer are the
    // first to touch its pages.
    const uint64_t block = 16 * encoder.GetRunAlignment() * 1024;
    const bool clear = !encoder.WritesEveryByte();
    auto convert = [&](const TexelRun& run, uint64_t first, uint64_t count) {
        while (count > 0)
        {
            const uint64_t n = std::min(count, block);
            uint8_t* out = destinationBase + run.destinationOffset + encoder.GetDestinationRunBytes(first);
            if (clear)
                std::memset(out, 0, size_t(encoder.GetDestinationRunBytes(n)));
            encoder.EncodeTexels(sourceBase + run.sourceOffset + encoder.GetSourceRunBytes(first), out, n);
            first += n;
            count -= n;
        }
    };

    CThreadPool& pool = GlobalThreadPool();
    const uint64_t threads = pool.GetThreadCount(options.maxThreads);
    if (threads <= 1 || total <= MinimumTaskTexels)
    {
        for (const TexelRun& run : runs)
            convert(run, 0, run.count);
    }
    else
    {
        // Equal shares, whole texel groups, never below the minimum task size.
        const uint64_t group = encoder.GetRunAlignment();
        uint64_t chunk = (total + threads - 1) / threads;
        chunk = std::max(MinimumTaskTexels, (chunk + group - 1) / group * group);
        // A task takes consecutive pieces of runs until it holds a chunk; a
        // piece never splits a texel group.
        WorkingVector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> pieces; // run, (first, count)
        uint64_t inTask = 0;
        auto flush = [&] {
            if (pieces.empty())
                return;
            pool.AddTask([pieces, &runs, &convert] {
                for (const auto& piece : pieces)
                    convert(runs[piece.first], piece.second.first, piece.second.second);
            });
            pieces.clear();
            inTask = 0;
        };
        QueueAndWait(pool, [&] {
            for (size_t r = 0; r < runs.size(); ++r)
            {
                uint64_t first = 0;
                while (first < runs[r].count)
                {
                    const uint64_t remaining = runs[r].count - first;
                    const uint64_t room = chunk - inTask;
                    const uint64_t count = remaining <= room ? remaining : room / group * group;
                    if (count == 0)
                    {
                        flush();
                        continue;
                    }
                    pieces.push_back({r, {first, count}});
                    first += count;
                    inTask += count;
                    if (inTask >= chunk)
                        flush();
                }
            }
            flush();
        });
    }

    *this = std::move(*destination);
    return 0;
}

} // namespace keltexture
