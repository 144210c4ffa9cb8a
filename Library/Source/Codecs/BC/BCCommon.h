// What the BC1-5 decoder and encoder share: the format table, surface sizes
// and the spreading of block rows over the global thread pool.
#pragma once

#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "PixelFormat.h"
#include "Core/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace keltexture::bc
{

struct BCFormatInfo
{
    uint32_t blockBytes;   // 8 or 16
    uint32_t texelBytes;   // bytes per decoded texel: 4, 1 or 2
    bool hasColour;        // DXT1-5: a colour block
    bool explicitAlpha;    // DXT2/DXT3: a 4-bit alpha block first
    bool interpolatedAlpha; // DXT4/DXT5: an interpolated alpha block first
    uint32_t channels;     // BC4: 1, BC5: 2 interpolated channel blocks, else 0
};

// Layout of a BC format number; false for anything but 7 to 13.
inline bool GetBCFormatInfo(PixelType format, BCFormatInfo& info)
{
    switch (format.PixelTypeID)
    {
    case DXT1: info = {8, 4, true, false, false, 0}; return true;
    case DXT2: case DXT3: info = {16, 4, true, true, false, 0}; return true;
    case DXT4: case DXT5: info = {16, 4, true, false, true, 0}; return true;
    case VorlunePixelFormatBC4: info = {8, 1, false, false, false, 1}; return true;
    case VorlunePixelFormatBC5: info = {16, 2, false, false, false, 2}; return true;
    default: return false;
    }
}

constexpr uint64_t BlockCount(uint32_t size) { return (uint64_t(size) + 3) / 4; }

// The 48 index bits of an interpolated alpha block (bytes 2-7).
inline uint64_t ReadAlphaIndices(const uint8_t* block)
{
    uint64_t bits = 0;
    for (int i = 5; i >= 0; --i)
        bits = bits << 8 | block[2 + i];
    return bits;
}

// Below this many blocks a surface is coded on the calling thread alone: the
// cost of queueing would outweigh the work.
constexpr uint64_t MinBlocksForThreads = 1024;

// Calls codeRow(blockRow) for every block row, spread over up to `maxThreads`
// pool workers (0: all of them). Each row writes only its own blocks or texels,
// so the result is the same however the rows are shared out.
template <class CodeRow>
void ForEachBlockRow(uint64_t blockRows, uint64_t blocksPerRow, uint32_t maxThreads, const CodeRow& codeRow)
{
    uint64_t threads = 1;
    if (blockRows > 1 && blockRows * blocksPerRow >= MinBlocksForThreads && maxThreads != 1)
    {
        threads = std::min<uint64_t>(GlobalThreadPool().GetThreadCount(maxThreads), blockRows);
    }
    if (threads <= 1)
    {
        for (uint64_t row = 0; row < blockRows; ++row)
            codeRow(row);
        return;
    }
    // Rows are handed out one at a time, so a slow row does not hold up a
    // whole share.
    std::atomic<uint64_t> nextRow{0};
    CThreadPool& pool = GlobalThreadPool();
    QueueAndWait(pool, [&] {
        for (uint64_t t = 0; t < threads; ++t)
            pool.AddTask([&] {
                for (uint64_t row = nextRow++; row < blockRows; row = nextRow++)
                    codeRow(row);
            });
    });
}

} // namespace keltexture::bc
