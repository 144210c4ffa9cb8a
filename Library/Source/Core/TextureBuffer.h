// Watching texture buffers as they are allocated. Texture buffers do not come
// from operator new (large ones are mapped straight from the operating
// system), so a harness that limits allocations, such as the reader fuzzer,
// registers an observer here to see their sizes too.
#pragma once

#include <cstdint>

namespace keltexture
{

// Called with the size of every texture buffer before it is allocated; it may
// throw std::bad_alloc to refuse it. Null (the default) watches nothing.
using TextureBufferObserver = void (*)(uint64_t size);
void SetTextureBufferObserver(TextureBufferObserver observer);

} // namespace keltexture
