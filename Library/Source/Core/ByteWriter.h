// Little-endian writing into a byte vector. Every container writer builds its
// whole file this way and hands the bytes to SaveFileAtomically, so a writer
// that fails half way never leaves anything on disk.
#pragma once

#include "Core/KeptMemory.h"

#include <algorithm>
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

// A run of bytes a save writes after the bytes it built, without copying it
// in: see ByteWriter.
struct DeferredTail
{
    const std::vector<uint8_t>* target = nullptr;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// Runs from this size on may be deferred.
constexpr uint64_t MinDeferredBytes = uint64_t(1) << 20;

// While one of these is alive, ByteWriters made on this thread over `target`
// may leave its last large run (a texture's texels, written last by most
// containers) out of the vector and record it in `tail` instead; the save
// writes it after the vector's bytes. A null target defers nothing.
class TailDeferral
{
public:
    TailDeferral(const std::vector<uint8_t>* target, DeferredTail& tail);
    ~TailDeferral();
    TailDeferral(const TailDeferral&) = delete;
    TailDeferral& operator=(const TailDeferral&) = delete;

    // The deferral a writer over `target` may use on this thread, or null.
    static DeferredTail* For(const std::vector<uint8_t>& target);

private:
    DeferredTail* previous;
};

class ByteWriter
{
public:
    explicit ByteWriter(std::vector<uint8_t>& target) : bytes(target), tail(TailDeferral::For(target)) {}

    uint64_t Size() const { return bytes.size() + (tail != nullptr && tail->data != nullptr ? tail->size : 0); }
    void Reserve(uint64_t count) { ReserveWorkingMemory(bytes, size_t(count)); }

    void WriteBytes(const void* data, uint64_t count)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        if (tail != nullptr && count != 0)
        {
            // A deferred run followed by more bytes is copied in after all.
            TakeTailBack();
            if (count >= MinDeferredBytes)
            {
                tail->data = p;
                tail->size = count;
                return;
            }
        }
        MakeRoom(count);
        bytes.insert(bytes.end(), p, p + count);
    }
    void WriteZeros(uint64_t count)
    {
        if (count == 0)
            return;
        TakeTailBack();
        MakeRoom(count);
        bytes.insert(bytes.end(), size_t(count), uint8_t(0));
    }
    void WriteU8(uint8_t value)
    {
        TakeTailBack();
        MakeRoom(1);
        bytes.push_back(value);
    }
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
    // Grows the bytes for `count` more as a vector grows, had as the
    // library's working memory (Core/KeptMemory.h).
    void MakeRoom(uint64_t count)
    {
        const uint64_t needed = uint64_t(bytes.size()) + count;
        if (needed > bytes.capacity())
            ReserveWorkingMemory(bytes, size_t(std::max<uint64_t>(needed, 2 * uint64_t(bytes.capacity()))));
    }

    void TakeTailBack()
    {
        if (tail == nullptr || tail->data == nullptr)
            return;
        MakeRoom(tail->size);
        bytes.insert(bytes.end(), tail->data, tail->data + tail->size);
        tail->data = nullptr;
        tail->size = 0;
    }

    std::vector<uint8_t>& bytes;
    DeferredTail* tail;
};

} // namespace keltexture
