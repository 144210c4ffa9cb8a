// The C-style API over raw pixel-format ids (no handle).

#include "API/APIHandles.h"

using namespace keltexture;

bool PixelFormatHasPackedData(uint64_t pixelFormat, uint32_t channelType)
{
    return HasPackedData(PixelType(pixelFormat), channelType);
}

uint64_t CreatePixelFormatID(uint32_t count, const uint32_t* channelNames, const uint8_t* widths)
{
    // Every refused input gives 0. An id holds at most four channels.
    if (count == 0 || count > 4 || channelNames == nullptr || widths == nullptr)
        return 0;
    uint64_t id = 0;
    for (uint32_t i = 0; i < count; ++i)
        id |= uint64_t(GetChannelLetter(channelNames[i])) << (8 * i) | uint64_t(widths[i]) << (32 + 8 * i);
    return id;
}
