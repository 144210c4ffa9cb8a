// The one translation unit that compiles the stb image decoder and encoder.
// Their code is not ours, so their warnings are silenced here only.
//
// The decoder gets zeroed memory: a file that makes it read state it never
// set (such as a Huffman table no segment defined) then decodes the same way
// on every load instead of depending on whatever the heap held. Large blocks
// come zeroed from the operating system, so this costs little. It fails
// cleanly when an allocation does, but reports that as it reports a file it
// cannot read; so its allocations note a failure on the calling thread,
// where the image reader looks for it (TakeImageDecoderShortage).
//
// Every allocation of the decoder, the encoder and zlib is the library's
// working memory (Core/KeptMemory.h): a large one waits while room is handed
// over to the ASTC kit on another thread, and what the library keeps for
// reuse is given back before one is refused.
//
// The encoder must fail cleanly when memory runs short. Its own deflate
// compressor grows its output with a realloc whose failure it does not check
// (it keeps the old pointer and writes past the end), so PNG data is deflated
// by zlib instead, which reports a shortage and takes its memory through
// hooks here. Its PNG writer checks its other allocations and frees what it
// holds when one fails, but the Radiance writer uses its scratch row
// unchecked: a failed allocation therefore gives the PNG
// writer a null pointer and the Radiance writer a std::bad_alloc, thrown while
// it holds nothing (the library's usual sign of a shortage). The rule for each
// allocation is chosen at compile time by the name of the encoder's function
// that makes it, and an allocation in a function not listed stops the build:
// an update of the encoder that builds its own compressor again (no longer
// taking the zlib hook) or allocates somewhere new cannot go unnoticed.
//
// The PNG writer's last allocation, the finished file, is made while it holds
// the deflated stream, and the writer does not free the stream when that
// allocation fails: the allocator frees it then. The allocation asks for a
// few bytes more than the stream right after the writer has given back its
// filtered rows, which are about as large, and zlib its working memory, so it
// rarely fails at all.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <zlib.h>

#include "Containers/ImageFile.h"
#include "Core/KeptMemory.h"

namespace
{
// Set when an allocation of the image decoder failed on this thread. Like the
// decoder's own thread-local variables it takes the initial-exec model
// (Library/CMakeLists.txt): it is not allocated on first use, just when
// memory has run short.
thread_local bool imageDecoderRanShort = false;

// `size` zeroed bytes for the image decoder; null, noted, when memory is short.
void* AllocateForImageDecoder(size_t size)
{
    void* memory = keltexture::AllocateWorkingMemory(size, true);
    if (memory == nullptr && size != 0)
        imageDecoderRanShort = true;
    return memory;
}

// The image decoder's realloc; a failure is noted as for an allocation (a
// request for 0 bytes frees the block and gives null, which is no failure).
void* ReallocateForImageDecoder(void* pointer, size_t size)
{
    void* memory = keltexture::ReallocateWorkingMemory(pointer, size);
    if (memory == nullptr && size != 0)
        imageDecoderRanShort = true;
    return memory;
}

// What the encoder's function that allocates does when it gets a null pointer.
enum class WriterAllocation
{
    ChecksForNull, // frees what it holds and fails
    Unchecked, // would write through it
};

// The encoder's functions that allocate, by name (`caller`). Any other name is
// not a constant expression and stops the build.
consteval WriterAllocation GetWriterAllocation(std::string_view caller)
{
    if (caller == "stbi_write_png_to_mem")
        return WriterAllocation::ChecksForNull;
    if (caller == "stbi_write_hdr_core")
        return WriterAllocation::Unchecked;
    throw "an image writer function that is not listed here allocates";
}

// The zlib stream DeflateForImageWriter last handed to the PNG writer on this
// thread, until the writer's next allocation. That allocation is the finished
// file; when it fails the writer returns without freeing the stream, so it is
// freed here. When it succeeds the writer copies the stream and frees it.
thread_local unsigned char* pendingStream = nullptr;

// `size` bytes for a function of the encoder that copes with a failed
// allocation as `rule` says.
void* AllocateForImageWriter(size_t size, WriterAllocation rule)
{
    void* memory = keltexture::AllocateWorkingMemory(size);
    if (rule == WriterAllocation::ChecksForNull && pendingStream != nullptr)
    {
        if (memory == nullptr)
            std::free(pendingStream);
        pendingStream = nullptr;
    }
    if (memory == nullptr && rule != WriterAllocation::ChecksForNull)
        throw std::bad_alloc();
    return memory;
}

// Only the encoder's own compressor reallocates, and it is not built: no
// listed function calls this.
[[maybe_unused]] void* ReallocateForImageWriter(void* pointer, size_t size, WriterAllocation /*rule*/)
{
    return keltexture::ReallocateWorkingMemory(pointer, size);
}

// zlib's level for PNG data. The writer's own level is on its compressor's
// scale, not zlib's. On photographs of 1024 x 1024 this level takes about
// half the time of the writer's own compressor and gives files about a
// quarter smaller; zlib's default level takes half as long again as that
// compressor.
constexpr int PNGDeflateLevel = 4;

// zlib's allocation hooks: its state and window are working memory too.
voidpf AllocateForDeflate(voidpf /*opaque*/, uInt items, uInt size)
{
    if (size != 0 && items > SIZE_MAX / size)
        return Z_NULL;
    return keltexture::AllocateWorkingMemory(size_t(items) * size);
}

void FreeForDeflate(voidpf /*opaque*/, voidpf memory)
{
    std::free(memory);
}

// The image writer's compressor hook: `size` bytes of `data` as one zlib
// stream in memory from std::malloc (the writer frees it), its length in
// `compressedSize`; null when memory runs short. The stream is deflated in
// one call into a buffer of zlib's bound, as compress2 does, but with zlib's
// own allocations made through the hooks above.
unsigned char* DeflateForImageWriter(unsigned char* data, int size, int* compressedSize, int /*writerLevel*/)
{
    if (data == nullptr || size < 0 || compressedSize == nullptr)
        return nullptr;
    // The writer keeps lengths in int.
    const uLong bound = compressBound(uLong(size));
    if (bound > uLong(INT_MAX))
        return nullptr;
    auto* stream = static_cast<unsigned char*>(keltexture::AllocateWorkingMemory(bound));
    if (stream == nullptr)
        return nullptr;
    z_stream deflater{};
    deflater.zalloc = AllocateForDeflate;
    deflater.zfree = FreeForDeflate;
    if (deflateInit(&deflater, PNGDeflateLevel) != Z_OK)
    {
        std::free(stream);
        return nullptr;
    }
    deflater.next_in = data;
    deflater.avail_in = uInt(size);
    deflater.next_out = stream;
    deflater.avail_out = uInt(bound);
    const bool finished = deflate(&deflater, Z_FINISH) == Z_STREAM_END;
    const uLong length = deflater.total_out;
    deflateEnd(&deflater);
    if (!finished)
    {
        std::free(stream);
        return nullptr;
    }
    // The writer next asks for room for the whole file while it still holds
    // this stream: give back what the stream does not use first.
    if (void* shrunk = keltexture::ReallocateWorkingMemory(stream, length > 0 ? length : 1))
        stream = static_cast<unsigned char*>(shrunk);
    *compressedSize = int(length);
    pendingStream = stream;
    return stream;
}
} // namespace

namespace keltexture
{
bool TakeImageDecoderShortage() noexcept
{
    const bool shortage = imageDecoderRanShort;
    imageDecoderRanShort = false;
    return shortage;
}
} // namespace keltexture

#define STBI_MALLOC(size) AllocateForImageDecoder(size)
#define STBI_REALLOC(pointer, size) ReallocateForImageDecoder(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#define STBIW_MALLOC(size) AllocateForImageWriter(size, GetWriterAllocation(__func__))
#define STBIW_REALLOC(pointer, size) ReallocateForImageWriter(pointer, size, GetWriterAllocation(__func__))
#define STBIW_FREE(pointer) std::free(pointer)
#define STBIW_ZLIB_COMPRESS DeflateForImageWriter
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
// The decoder frees its block after a failed realloc, rightly; seen through
// the allocation hook above, that reads as a use after free.
#pragma GCC diagnostic ignored "-Wuse-after-free"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
