// Shared support of the conversion tests: run texels from one layout through
// the pixel encoder into another, with buffers sized exactly so that the
// address sanitizer sees any access past a run.
#pragma once

#include "Transcode/PixelEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace conversion_test
{
using namespace keltexture;

// One side of a conversion. `types` holds one channel type per channel and defaults to normalised
// unsigned bytes. `maxRange` reaches the source as MaxRange meta data and the destination as an
// option.
struct Layout
{
    PixelType format;
    std::array<uint32_t, 4> types = {UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm};
    uint32_t colourSpace = Linear;
    float maxRange = 1.0f;
};

// The same channel type on all four channels.
inline Layout Typed(PixelType format, uint32_t type, uint32_t colourSpace = Linear)
{
    return {format, {type, type, type, type}, colourSpace};
}

// A single row of `width` texels, one level, member and face. The meta data block is added only
// when maxRange differs from 1, so default layouts carry none.
inline TextureHeader MakeHeader(const Layout& layout, uint32_t width)
{
    TextureHeader header(layout.format, 1, width, 1, 1, 1, 1, layout.colourSpace);
    header.SetPerChannelType(layout.types);
    if (layout.maxRange != 1.0f)
        header.AddMetaData(MetaDataBlock(VorluneFourCC, MaxRange, &layout.maxRange, 4));
    return header;
}

inline TranscoderOptions MakeOptions(const Layout& to)
{
    TranscoderOptions options;
    options.pixelFormat = to.format;
    options.channelType = to.types;
    options.colourSpace = to.colourSpace;
    options.maxRange = to.maxRange;
    return options;
}

// Converts `count` texels held in `bytes` from one layout to another.
inline std::vector<uint8_t> Convert(const Layout& from, const std::vector<uint8_t>& bytes, uint32_t count,
                                    const Layout& to)
{
    const TextureHeader header = MakeHeader(from, count);
    CPixelEncoder encoder(header, MakeOptions(to));
    // Nonzero flags mean the encoder refused this pair of layouts. The test then fails and gets an
    // empty result rather than encoded bytes.
    EXPECT_EQ(encoder.GetFlags(), 0u);
    if (encoder.GetFlags() != 0)
        return {};
    // For example, 3 RGBA8 texels must come in exactly 12 bytes.
    EXPECT_EQ(bytes.size(), encoder.GetSourceRunBytes(count));
    // The encoder's own run size picks the output length, so any write past it lands outside the
    // allocation.
    const size_t outSize = size_t(encoder.GetDestinationRunBytes(count));
    auto source = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(source.get(), bytes.data(), bytes.size());
    auto destination = std::make_unique<uint8_t[]>(outSize);
    encoder.EncodeTexels(source.get(), destination.get(), count);
    return std::vector<uint8_t>(destination.get(), destination.get() + outSize);
}

// Raw host-order bytes of the values: BytesOf<float>({1.0f, 2.0f}) gives 8 bytes.
template <class T>
std::vector<uint8_t> BytesOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

template <class T>
std::vector<T> ValuesOf(const std::vector<uint8_t>& bytes)
{
    // Trailing bytes that do not fill a whole T are dropped. For example, 6 bytes give one
    // uint32_t.
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

inline const PixelType RGBA8 = StandardPixelTypeRGBA8;
inline const PixelType RGBA16 = StandardPixelTypeRGBA16;
inline const PixelType RGBA32 = StandardPixelTypeRGBA32;
// Channel letters then bit widths, with 0 marking an unused channel.
inline const PixelType RGB8('r', 'g', 'b', 0, 8, 8, 8, 0);
inline const PixelType RGB32('r', 'g', 'b', 0, 32, 32, 32, 0);
inline const PixelType R8('r', 0, 0, 0, 8, 0, 0, 0);
inline const PixelType R16('r', 0, 0, 0, 16, 0, 0, 0);
inline const PixelType R32('r', 0, 0, 0, 32, 0, 0, 0);
inline const PixelType L8('l', 0, 0, 0, 8, 0, 0, 0);
inline const PixelType RGB565('r', 'g', 'b', 0, 5, 6, 5, 0);

} // namespace conversion_test
