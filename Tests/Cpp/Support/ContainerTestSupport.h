// Hand assembly of container bytes, so that tests check the readers and
// writers against layouts built independently of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport
{

// Appends values to `bytes` in little-endian order. Each method returns *this, so calls chain, as
// in ByteBuilder().U32(a).U16(b).
struct ByteBuilder
{
    std::vector<uint8_t> bytes;

    ByteBuilder& U8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    // U16 writes the low byte first, so U16(0x1234) appends 0x34 then 0x12. U32 and U64 split the
    // same way, low half first.
    ByteBuilder& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    ByteBuilder& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    ByteBuilder& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    ByteBuilder& Raw(const std::vector<uint8_t>& v)
    {
        bytes.insert(bytes.end(), v.begin(), v.end());
        return *this;
    }
    ByteBuilder& Fill(size_t count, uint8_t v)
    {
        bytes.insert(bytes.end(), count, v);
        return *this;
    }
    // The 52-byte version-3 header.
    ByteBuilder& Header(uint64_t format, uint32_t height, uint32_t width, uint32_t depth, uint32_t members,
                        uint32_t faces, uint32_t mips, uint32_t metaDataSize, uint32_t colourSpace = 0,
                        uint32_t channelType = 0, uint32_t flags = 0)
    {
        // Magic, flags, the 8-byte format and then nine 4-byte fields make 4 + 4 + 8 + 36 = 52
        // bytes. Height comes before width here, as in the parameter order.
        return U32(0x034C454B)
            .U32(flags)
            .U64(format)
            .U32(colourSpace)
            .U32(channelType)
            .U32(height)
            .U32(width)
            .U32(depth)
            .U32(members)
            .U32(faces)
            .U32(mips)
            .U32(metaDataSize);
    }
    // A meta data block: code, key, then the data's length taken from `data` itself, so the size
    // field always matches. No padding is added after the data.
    ByteBuilder& Block(uint32_t code, uint32_t key, const std::vector<uint8_t>& data)
    {
        return U32(code).U32(key).U32(uint32_t(data.size())).Raw(data);
    }
};

// Bytes 0, 1, 2, ... (mod 256) from `first`.
inline std::vector<uint8_t> Ramp(size_t count, uint8_t first = 0)
{
    // The uint8_t cast wraps each value, so Ramp(3, 254) gives 254, 255, 0.
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = uint8_t(first + i);
    return v;
}

} // namespace testsupport
