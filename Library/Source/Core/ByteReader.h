// Bounded little-endian reading over bytes held in memory, and the checked
// size arithmetic every container reader uses. A reader never looks past the
// end it was given: each read first checks what remains, and a failed read
// moves nothing and copies nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace keltexture
{

// a + b and a * b in 64 bits; false (result untouched) when they overflow.
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& result)
{
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return false;
    result = sum;
    return true;
}

inline bool CheckedMultiply(uint64_t a, uint64_t b, uint64_t& result)
{
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return false;
    result = product;
    return true;
}

inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LoadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadU64(const uint8_t* p) { return uint64_t(LoadU32(p)) | uint64_t(LoadU32(p + 4)) << 32; }

class ByteReader
{
public:
    ByteReader(const uint8_t* bytes, uint64_t length)
        : begin(bytes), size(bytes != nullptr ? length : 0)
    {
    }

    uint64_t Size() const { return size; }
    uint64_t Position() const { return position; }
    uint64_t Remaining() const { return size - position; }
    bool HasRemaining(uint64_t count) const { return count <= Remaining(); }

    // Moves to an absolute offset; false (position unchanged) past the end.
    bool Seek(uint64_t offset)
    {
        if (offset > size)
            return false;
        position = offset;
        return true;
    }
    bool Skip(uint64_t count)
    {
        if (!HasRemaining(count))
            return false;
        position += count;
        return true;
    }
    // Skips `count` bytes, or to the end when fewer remain.
    void SkipAtMost(uint64_t count) { position += count < Remaining() ? count : Remaining(); }

    // The next `count` bytes without moving, or null when fewer remain.
    const uint8_t* Peek(uint64_t count) const { return HasRemaining(count) ? begin + position : nullptr; }
    // The next `count` bytes, moving past them, or null (nothing moved).
    const uint8_t* Take(uint64_t count)
    {
        const uint8_t* p = Peek(count);
        if (p != nullptr)
            position += count;
        return p;
    }

    bool ReadBytes(void* out, uint64_t count)
    {
        const uint8_t* p = Take(count);
        if (p == nullptr)
            return false;
        if (count != 0)
            std::memcpy(out, p, size_t(count));
        return true;
    }
    bool ReadU8(uint8_t& value)
    {
        const uint8_t* p = Take(1);
        return p != nullptr && (value = p[0], true);
    }
    bool ReadU16(uint16_t& value)
    {
        const uint8_t* p = Take(2);
        return p != nullptr && (value = LoadU16(p), true);
    }
    bool ReadU32(uint32_t& value)
    {
        const uint8_t* p = Take(4);
        return p != nullptr && (value = LoadU32(p), true);
    }
    bool ReadU64(uint64_t& value)
    {
        const uint8_t* p = Take(8);
        return p != nullptr && (value = LoadU64(p), true);
    }
    // The u32 at the current position without moving.
    bool PeekU32(uint32_t& value) const
    {
        const uint8_t* p = Peek(4);
        return p != nullptr && (value = LoadU32(p), true);
    }

private:
    const uint8_t* begin = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};

} // namespace keltexture
