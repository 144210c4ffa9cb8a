// Texture buffers: where their memory comes from and who may watch it.
// Buffers from 4 MiB on are mapped straight from the operating system on 2 MiB
// boundaries and offered huge pages. A freed one is kept for a while and handed
// to the next large allocation that overwrites every byte: a pipeline running
// many textures of one size then skips the kernel's zeroing of fresh pages,
// which costs more than most conversions of the texels. Kept buffers are
// marked free to the kernel, so under memory pressure their pages go back to
// the system; the count and bytes kept are bounded.
// Texture buffers do not come from operator new, so a harness that limits
// allocations, such as the reader fuzzer, registers an observer here to see
// their sizes too.
#pragma once

#include <cstdint>
#include <memory>

namespace keltexture
{

// Called with the size of every texture buffer before it is allocated; it may
// throw std::bad_alloc to refuse it. Null (the default) watches nothing.
using TextureBufferObserver = void (*)(uint64_t size);
void SetTextureBufferObserver(TextureBufferObserver observer);

// `size` bytes, zero when `zeroFill`; otherwise their contents are unspecified
// and the caller writes every byte before anyone reads one. When the memory
// cannot be had, what the library keeps for reuse is given back and the
// allocation tried again (Core/KeptMemory.h); throws std::bad_alloc when that
// fails too. A large buffer waits while room is being handed over to the
// ASTC kit on another thread.
std::shared_ptr<uint8_t[]> AllocateTextureBuffer(uint64_t size, bool zeroFill);

// Freed large buffers held for reuse: at most this many, and at most
// `GetRecycledBufferLimit()` bytes in all.
constexpr uint32_t MaxRecycledBuffers = 8;
uint64_t GetRecycledBufferLimit();
uint64_t GetRecycledBufferBytes();

// Returns every held buffer to the operating system; returns whether there
// were any. A failed allocation does this by itself (Core/KeptMemory.h).
bool ReleaseRecycledBuffers();

} // namespace keltexture
