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

} // namespace keltexture::bc
