// Working memory for code that allocates with malloc and realloc: the image
// decoder, the image writers and zlib (see the end of Core/KeptMemory.h).
#include "Core/KeptMemory.h"

#include <cstdlib>

namespace keltexture
{

namespace
{
// Runs allocate(), which gives null when memory runs short, as
// AllocateReleasingKeptMemory runs an allocation that throws.
template <typename Allocate>
void* AllocateOrNull(size_t size, Allocate allocate) noexcept
{
    try
    {
        return AllocateReleasingKeptMemory([size, &allocate] {
            void* memory = nullptr;
            {
                const LargeAllocationGuard guard(size);
                memory = allocate();
            }
            if (memory == nullptr && size != 0)
                throw std::bad_alloc();
            return memory;
        });
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace

void* AllocateWorkingMemory(size_t size, bool zeroed) noexcept
{
    return AllocateOrNull(size, [size, zeroed] { return zeroed ? std::calloc(1, size) : std::malloc(size); });
}

void* ReallocateWorkingMemory(void* block, size_t size) noexcept
{
    // A request for 0 bytes frees the block: nothing to wait for or retry.
    if (size == 0)
        return std::realloc(block, 0);
    return AllocateOrNull(size, [block, size] { return std::realloc(block, size); });
}

} // namespace keltexture
