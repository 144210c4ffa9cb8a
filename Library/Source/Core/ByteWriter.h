// Little-endian writing into a byte vector. Every container writer builds its
// whole file this way and hands the bytes to SaveFileAtomically, so a writer
// that fails half way never leaves anything on disk.
#pragma once

#include <cstdint>
#include <vector>

namespace keltexture
{

// The little-endian u16 or u32 at `p`, for fields patched into bytes already
// laid out.
inline void StoreU16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

inline void StoreU32(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

class ByteWriter
{
public:
    explicit ByteWriter(std::vector<uint8_t>& target) : bytes(target) {}

    uint64_t Size() const { return bytes.size(); }
    void Reserve(uint64_t count) { bytes.reserve(size_t(count)); }

    void WriteBytes(const void* data, uint64_t count)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
    }
    void WriteZeros(uint64_t count) { bytes.insert(bytes.end(), size_t(count), uint8_t(0)); }
    void WriteU8(uint8_t value) { bytes.push_back(value); }
    void WriteU16(uint16_t value)
    {
        const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
        WriteBytes(b, 2);
    }
    void WriteU32(uint32_t value)
    {
        const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        WriteBytes(b, 4);
    }
    void WriteU64(uint64_t value)
    {
        WriteU32(uint32_t(value));
        WriteU32(uint32_t(value >> 32));
    }

private:
    std::vector<uint8_t>& bytes;
};

} // namespace keltexture
