#include "Codecs/ASTC/ASTCCodec.h"

#include "Codecs/ASTC/ASTCTestHooks.h"
#include "Core/ForkHandlers.h"
#include "Core/KeptMemory.h"
#include "Core/NeverDestroyed.h"
#include "Core/StartupTables.h"
#include "Core/ThreadPool.h"
#include "Core/ThreadStart.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace keltexture
{

namespace
{

// Every ASTC block, whatever its footprint, is 128 bits.
constexpr uint64_t ASTCBlockBytes = 16;
// Texels are four channels of 8 bits, or of 16-bit half floats for HDR data.
constexpr size_t BytesPerTexelLDR = 4;
constexpr size_t BytesPerTexelHDR = 8;

const astcenc_swizzle IdentitySwizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};

// Decompression does not search, so its preset only has to be a valid one.
const float DecompressionPreset = ASTCENC_PRE_FAST;

// What a new context of the kit takes, measured on libastcenc 4.2 by counting
// its allocations: 33,984,496 bytes of block mode, partitioning and weight
// grid tables, the same for every block size, preset and flag, and 231,744
// bytes of scratch for each thread, decompression contexts included. Both are
// rounded up. The kit's calls on a context allocate nothing more (the drivers
// leave its alpha-weighting radius at 0).
constexpr size_t KitContextTableBytes = size_t(33) << 20;
constexpr size_t KitContextBytesPerThread = size_t(256) << 10;
// On top of that: the context record, the allocator's rounding of each block,
// and the stack the kit's calls grow on the calling thread, a few kilobytes in
// all, with room to spare.
constexpr size_t KitContextSpareBytes = size_t(1) << 20;

bool IsHalfFloatData(const TextureHeader& header) { return header.channelType == SignedFloat; }

// The uncompressed layout that pairs with a texture's channel type.
PixelType UncompressedASTCLayout(const TextureHeader& header)
{
    return IsHalfFloatData(header) ? StandardPixelTypeRGBA16 : StandardPixelTypeRGBA8;
}

bool SameShape(const TextureHeader& a, const TextureHeader& b)
{
    return a.width == b.width && a.height == b.height && a.depth == b.depth && a.numMipMaps == b.numMipMaps &&
           a.numArrayMembers == b.numArrayMembers && a.numFaces == b.numFaces;
}

uint64_t CeilDiv(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Bytes of one surface of a level in blocks of the given footprint.
uint64_t ASTCSurfaceSize(uint32_t width, uint32_t height, uint32_t depth, const ASTCBlockSize& block)
{
    return CeilDiv(width, block.x) * CeilDiv(height, block.y) * CeilDiv(depth, block.z) * ASTCBlockBytes;
}

// The first byte of a surface when `size` bytes from there lie inside the
// texture's buffer, else null.
template <typename Texture>
auto SurfaceData(Texture& texture, uint32_t level, uint32_t member, uint32_t face, uint64_t size)
    -> decltype(texture.GetData())
{
    auto* surface = texture.GetDataPointer(level, member, face, 0);
    if (surface == nullptr)
        return nullptr;
    const uint64_t offset = uint64_t(surface - texture.GetData());
    return offset + size <= texture.GetBufferSize() ? surface : nullptr;
}

// The lock of the idle contexts' list. It is held across fork(), so that a
// child never inherits the list half-changed or the lock held by a thread it
// does not have; it is only ever held briefly, with no other lock taken under
// it, so the fork never waits long for it. Constant-initialised and never
// really destroyed, so a fork at exit still finds it.
std::mutex idleContextsMutex;

// Contexts of the real kit that finished their work cleanly, kept for the
// next call with the same configuration and thread count: making a context
// builds the kit's tables for its block size and preset, which costs more than
// compressing a small image. A context is reset after each image, so a reused
// one codes exactly as a new one. The few kept are memory kept for reuse
// (Core/KeptMemory.h): they are freed when any allocation of the library, a
// new context's among them, cannot be had otherwise. The list is a fixed
// table, constant-initialised: a context is kept from a destructor, where a
// failed allocation could not be reported, and nothing of it has to be made
// as the library loads, when memory may be short. It is never destroyed: a
// thread still inside a call when the process exits (a daemon thread of a
// Python script whose main thread has returned) may keep its context in it
// then, and the process's end gives back what it holds.
class IdleContexts
{
public:
    // Frees every kept context; returns whether there were any.
    bool FreeAll()
    {
        std::array<astcenc_context*, MaxKept> freed{};
        size_t freedCount = 0;
        {
            std::lock_guard<std::mutex> lock(idleContextsMutex);
            for (size_t i = 0; i < count; ++i)
                freed[freedCount++] = entries[i].context;
            count = 0;
        }
        for (size_t i = 0; i < freedCount; ++i)
            astcenc_context_free(freed[i]);
        return freedCount != 0;
    }

    astcenc_context* Take(const astcenc_config& config, uint32_t threadCount)
    {
        std::lock_guard<std::mutex> lock(idleContextsMutex);
        for (size_t i = 0; i < count; ++i)
            if (entries[i].threadCount == threadCount && std::memcmp(&entries[i].config, &config, sizeof(config)) == 0)
            {
                astcenc_context* context = entries[i].context;
                Erase(i);
                return context;
            }
        return nullptr;
    }

    void Keep(const astcenc_config& config, uint32_t threadCount, astcenc_context* context)
    {
        astcenc_context* evicted = nullptr;
        {
            std::lock_guard<std::mutex> lock(idleContextsMutex);
            if (count == MaxKept)
            {
                evicted = entries[0].context;
                Erase(0);
            }
            entries[count++] = Entry{config, threadCount, context};
        }
        if (evicted != nullptr)
            astcenc_context_free(evicted);
    }

private:
    struct Entry
    {
        astcenc_config config;
        uint32_t threadCount;
        astcenc_context* context;
    };
    static constexpr size_t MaxKept = 4;

    // Drops entry `index`, keeping the order of the rest (oldest first).
    void Erase(size_t index)
    {
        std::move(entries.begin() + ptrdiff_t(index + 1), entries.begin() + ptrdiff_t(count),
                  entries.begin() + ptrdiff_t(index));
        --count;
    }

    std::array<Entry, MaxKept> entries{};
    size_t count = 0;
};

constinit IdleContexts idleContexts;

bool FreeIdleContexts() { return idleContexts.FreeAll(); }

void LockIdleContexts() { idleContextsMutex.lock(); }
void UnlockIdleContexts() { idleContextsMutex.unlock(); }
using IdleContextsForkHandlers = ForkHandlers<LockIdleContexts, UnlockIdleContexts, UnlockIdleContexts>;

std::atomic<bool> idleContextsReleaserRegistered{false};

// Whether contexts may be kept and taken: the list's fork handlers are in
// place and its releaser is registered with the kept memory. Both are
// registered as the library loads; when memory was short then, by the first
// call that finds them missing. Until both are, contexts are neither kept
// nor taken, and each call makes its own.
bool IdleContextsUsable()
{
    if (!IdleContextsForkHandlers::Register())
        return false;
    // Registering twice registers once.
    if (!idleContextsReleaserRegistered.load(std::memory_order_acquire) &&
        RegisterKeptMemoryReleaser(FreeIdleContexts))
        idleContextsReleaserRegistered.store(true, std::memory_order_release);
    return idleContextsReleaserRegistered.load(std::memory_order_acquire);
}

// The handlers and the releaser are registered as the library loads (see
// Core/ForkHandlers.h).
[[maybe_unused]] const bool idleContextsUsableAtLoad = MakeAtLoad([] { IdleContextsUsable(); });

// The address space the C library's allocator (glibc) reserves for each heap
// of a new allocator arena: HEAP_MAX_SIZE, twice its largest mmap threshold,
// 64 MiB on 64-bit systems (1 MiB on 32-bit ones, where no fence is raised).
// A thread gets an arena on its first allocation; when the arena cannot be
// made (an address-space limit leaves no room for a heap), the thread tries
// again on each of its allocations. An arena whose heap is full maps another
// heap the same size. Such a heap is mapped whole, or a block of twice its
// size first and then trimmed to it.
constexpr uint64_t ArenaHeapBytes = sizeof(long) == 8 ? uint64_t(64) << 20 : uint64_t(1) << 20;
// Address space given back by other threads during a hand-over (a buffer
// freed, a heap trimmed) that the fence below tolerates: a new arena heap
// fits beside the room only once more than this has been given back.
constexpr uint64_t FenceToleranceBytes = uint64_t(16) << 20;

// The memory a new kit context takes, held until the kit asks for it. The kit
// does not check that it got its context's tables and writes through the null
// pointer when it did not, so that memory is taken here first and handed over
// (freed) just before the kit asks for it; when it cannot be had, the kit is
// not entered. The block is never touched: it costs address space, not
// memory, and a block this large is always a mapping of its own, so freeing
// it really gives the room back.
// A room is only taken inside a RoomHandOver (Core/KeptMemory.h), held until
// the kit has allocated: otherwise two threads could both find room for one
// context and the kit, entered twice, would get only one, and a large buffer
// of the library made meanwhile could take the room once it is freed.
// Under an address-space limit, a new arena heap (ArenaHeapBytes) made for a
// small allocation of any thread could still take the room, and the kit would
// crash. The limit is a total, not a place: what matters is how much is left
// beside the room. With L = k * ArenaHeapBytes + r left while the room is
// held, k whole heaps fit outside the room once it is freed, and one more
// would need part of the room unless r plus the room is below one heap. So
// before the room is freed, a fence of reserved, inaccessible address space
// (no memory) brings r down, when it must, to one heap less the room and
// FenceToleranceBytes; it is lifted once the kit has allocated. Whole heaps
// that fit beside the room stay free, and so does everything when there is no
// limit.
class KitContextRoom
{
public:
    explicit KitContextRoom(uint32_t threadCount) : bytes(GetASTCKitContextBytes(threadCount)) {}
    ~KitContextRoom()
    {
        std::free(block);
        if (fence != MAP_FAILED)
            ::munmap(fence, fenceBytes);
    }
    KitContextRoom(const KitContextRoom&) = delete;
    KitContextRoom& operator=(const KitContextRoom&) = delete;

    // Tries to take the room; returns whether it is held.
    bool Reserve()
    {
        if (block == nullptr)
            block = std::malloc(bytes);
        return block != nullptr;
    }
    // Frees the room for the kit's allocation that follows, fenced first.
    void HandOver()
    {
        if (block == nullptr)
            return;
        RaiseFence();
        std::free(block);
        block = nullptr;
    }

private:
    void RaiseFence()
    {
        rlimit limit;
        if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return;
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        const uint64_t page = uint64_t(pageSize > 0 ? pageSize : 4096);
        // The room's mapping: the block, the allocator's header, rounded up.
        const uint64_t room = (uint64_t(bytes) + 2 * page - 1) / page * page;
        if (room >= ArenaHeapBytes)
            return;
        const uint64_t keep =
            room + FenceToleranceBytes < ArenaHeapBytes ? ArenaHeapBytes - room - FenceToleranceBytes : 0;
        // Other threads map and unmap meanwhile: a fence that no longer fits
        // is measured again.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const uint64_t mapped = MappedAddressSpace();
            if (mapped == 0 || mapped >= uint64_t(limit.rlim_cur))
                return;
            const uint64_t partial = (uint64_t(limit.rlim_cur) - mapped) % ArenaHeapBytes;
            if (partial <= keep)
                return;
            fenceBytes = size_t((partial - keep + page - 1) / page * page);
            fence = ::mmap(nullptr, fenceBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (fence != MAP_FAILED)
                return;
        }
    }

    const size_t bytes;
    // Volatile, so that the compiler cannot drop the unused block.
    void* volatile block = nullptr;
    void* fence = MAP_FAILED;
    size_t fenceBytes = 0;
};

// Owns a kit context and frees it through the same kit that made it, or,
// for the real kit after a clean run, keeps it for the next call.
class ASTCContext
{
public:
    explicit ASTCContext(const ASTCKit& kit) : kit(kit), reusable(&kit == &GetASTCKit()) {}
    ~ASTCContext()
    {
        if (context == nullptr)
            return;
        if (reusable && finished && IdleContextsUsable())
            idleContexts.Keep(config, threadCount, context);
        else
            kit.contextFree(context);
    }
    ASTCContext(const ASTCContext&) = delete;
    ASTCContext& operator=(const ASTCContext&) = delete;

    // An idle context of the same configuration when there is one, else a
    // new one from the kit; false when none can be had.
    bool Allocate(const astcenc_config& contextConfig, uint32_t threads)
    {
        config = contextConfig;
        threadCount = threads;
        if (reusable && IdleContextsUsable() && (context = idleContexts.Take(config, threadCount)) != nullptr)
            return true;

        // Short of memory, what the library keeps for later calls (the idle
        // contexts among it) is given up before this call is. That happens
        // between attempts, after the hand-over has ended: releasers run with
        // no lock of the library held.
        try
        {
            return AllocateReleasingKeptMemory([&] {
                RoomHandOver handOver;
                KitContextRoom room(threadCount);
                if (!room.Reserve())
                    throw std::bad_alloc();
                room.HandOver();
                return kit.contextAlloc(&config, threadCount, &context) == ASTCENC_SUCCESS && context != nullptr;
            });
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    astcenc_context* Get() const { return context; }
    // Every image the context coded was reset afterwards: it may be reused.
    void Finished() { finished = true; }

private:
    const ASTCKit& kit;
    const bool reusable;
    bool finished = false;
    astcenc_config config{};
    uint32_t threadCount = 0;
    astcenc_context* context = nullptr;
};

// Runs share(index) for every index below `threadCount`: threadCount - 1 on
// the pool and the last on the calling thread, and succeeds only when every
// share does. The kit hands out blocks to whichever shares of a context are
// running, so an image is complete once every share has returned, however
// late some of them start; which share codes a block never changes it.
template <class Share>
bool RunShares(uint32_t threadCount, const Share& share)
{
    std::vector<astcenc_error> results(threadCount, ASTCENC_SUCCESS);
    CThreadPool& pool = GlobalThreadPool();
    QueueAndWait(pool, [&] {
        for (uint32_t index = 0; index + 1 < threadCount; ++index)
            pool.AddTask([&share, &results, index] { results[index] = share(index); });
        results[threadCount - 1] = share(threadCount - 1);
    });
    return std::all_of(results.begin(), results.end(), [](astcenc_error e) { return e == ASTCENC_SUCCESS; });
}

// Compresses the image in the planes into `output` with `threadCount` shares.
bool CompressImageShared(const ASTCKit& kit, astcenc_context* context, const astcenc_image& image,
                         uint8_t* output, size_t outputSize, uint32_t threadCount)
{
    return RunShares(threadCount, [&](uint32_t index) {
        astcenc_image own = image;
        return kit.compressImage(context, &own, &IdentitySwizzle, output, outputSize, index);
    });
}

// The shares worth starting for a surface of `blocks` blocks: queueing costs
// more than decoding a small level.
uint32_t DecodeShares(uint64_t blocks, uint32_t threadCount)
{
    return blocks < MinBlocksForThreads ? 1 : threadCount;
}

// Compresses the surface in the planes into `output` and readies the context
// for the next image. Blocks of one texel deep code each depth slice as an
// image of its own: the kit's 8-bit loader for 2D blocks reads only the first
// slice of an image, so a deeper image would get every slice's blocks from
// slice 0. Blocks of 2D images lie slice after slice, as in the library.
bool CompressSurface(const ASTCKit& kit, astcenc_context* context, ASTCImagePlanes& planes,
                     const ASTCBlockSize& block, uint8_t* output, uint64_t outputSize, uint32_t threadCount)
{
    const uint32_t depth = planes.image.dim_z;
    const uint32_t images = block.z == 1 ? depth : 1;
    const uint64_t imageBytes = outputSize / images;
    for (uint32_t i = 0; i < images; ++i)
    {
        astcenc_image image = planes.image;
        if (images > 1)
        {
            image.dim_z = 1;
            image.data = &planes.slices[i];
        }
        const bool compressed =
            CompressImageShared(kit, context, image, output + i * imageBytes, size_t(imageBytes), threadCount);
        // Every share has returned, so the context can be reset for the next
        // image.
        if (kit.compressReset(context) != ASTCENC_SUCCESS || !compressed)
            return false;
    }
    return true;
}

// One surface on both sides of the codec: `from` is read, `to` written.
struct ASTCSurface
{
    const uint8_t* from;
    uint8_t* to;
    uint64_t texelBytes;
    uint64_t blockBytes;
};

// Hands every surface of two textures of one shape to `code`, in the
// library's data order, with the planes pointing at the surface's texels.
// Returns the bytes written on the `to` side (blocks when compressing),
// 0 when `code` fails or a surface does not fit its buffer.
template <typename Code>
uint32_t CodeSurfaces(const CKELTexture& from, CKELTexture& to, const ASTCBlockSize& block, bool compressing,
                      Code code)
{
    const bool halfFloat = IsHalfFloatData(from);
    const uint64_t bytesPerTexel = halfFloat ? BytesPerTexelHDR : BytesPerTexelLDR;
    ASTCImagePlanes planes;
    uint64_t total = 0;
    for (uint32_t level = 0; level < from.numMipMaps; ++level)
    {
        const uint32_t width = from.GetWidth(level), height = from.GetHeight(level), depth = from.GetDepth(level);
        ASTCSurface surface{};
        surface.texelBytes = uint64_t(width) * height * depth * bytesPerTexel;
        surface.blockBytes = ASTCSurfaceSize(width, height, depth, block);
        const uint64_t fromBytes = compressing ? surface.texelBytes : surface.blockBytes;
        const uint64_t toBytes = compressing ? surface.blockBytes : surface.texelBytes;
        for (uint32_t member = 0; member < from.numArrayMembers; ++member)
        {
            for (uint32_t face = 0; face < from.numFaces; ++face)
            {
                surface.from = SurfaceData(from, level, member, face, fromBytes);
                surface.to = SurfaceData(to, level, member, face, toBytes);
                if (surface.from == nullptr || surface.to == nullptr)
                    return 0;
                // The kit only reads the texels it compresses.
                PointASTCImage(planes, compressing ? const_cast<uint8_t*>(surface.from) : surface.to, width, height,
                               depth, halfFloat);
                if (!code(surface, planes))
                    return 0;
                total += toBytes;
            }
        }
    }
    return uint32_t(total);
}

// Codes every surface of `from` into `to` (CodeSurfaces) with a context of
// `config`: code(context, threadCount, surface, planes) codes one surface.
// The context is kept for later calls when every surface was coded. 0 when
// no context can be had, a surface fails, or memory runs out: a buffer of
// ours, a pool task or the kit's context record; the context, when there was
// one, is released by then.
template <typename Code>
uint32_t CodeWithContext(const ASTCKit& kit, const astcenc_config& config, uint32_t maxThreads,
                         const CKELTexture& from, CKELTexture& to, const ASTCBlockSize& block, bool compressing,
                         Code code)
{
    try
    {
        const uint32_t threadCount = GlobalThreadPool().GetThreadCount(maxThreads);
        ASTCContext context(kit);
        if (!context.Allocate(config, threadCount))
            return 0;
        const uint32_t written =
            CodeSurfaces(from, to, block, compressing, [&](const ASTCSurface& surface, ASTCImagePlanes& planes) {
                return code(context.Get(), threadCount, surface, planes);
            });
        if (written != 0)
            context.Finished();
        return written;
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

} // namespace

void RunHoldingIdleASTCContexts(const std::function<void()>& hold)
{
    std::lock_guard<std::mutex> lock(idleContextsMutex);
    hold();
}

size_t GetASTCKitContextBytes(uint32_t threadCount)
{
    return KitContextTableBytes + size_t(threadCount) * KitContextBytesPerThread + KitContextSpareBytes;
}

const ASTCKit& GetASTCKit()
{
    static constexpr ASTCKit kit = {astcenc_config_init,   astcenc_context_alloc,    astcenc_context_free,
                                astcenc_compress_image, astcenc_compress_reset,  astcenc_decompress_image,
                                astcenc_decompress_reset};
    return kit;
}

astcenc_profile GetASTCProfile(const TextureHeader& header)
{
    if (IsHalfFloatData(header))
        return ASTCENC_PRF_HDR;
    return header.colourSpace == sRGB ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR;
}

float GetASTCPreset(uint32_t quality)
{
    switch (VorluneCompressorQuality(quality))
    {
    case VorluneCompressorQuality::ASTCVeryFast:
        return ASTCENC_PRE_FASTEST;
    case VorluneCompressorQuality::ASTCFast:
        return ASTCENC_PRE_FAST;
    case VorluneCompressorQuality::ASTCThorough:
        return ASTCENC_PRE_THOROUGH;
    case VorluneCompressorQuality::ASTCExhaustive:
        return ASTCENC_PRE_EXHAUSTIVE;
    default:
        return ASTCENC_PRE_MEDIUM;
    }
}

void PointASTCImage(ASTCImagePlanes& planes, uint8_t* texels, uint32_t width, uint32_t height, uint32_t depth,
                    bool halfFloat)
{
    const size_t sliceBytes = size_t(width) * height * (halfFloat ? BytesPerTexelHDR : BytesPerTexelLDR);
    planes.slices.resize(depth);
    for (uint32_t z = 0; z < depth; ++z)
        planes.slices[z] = texels + z * sliceBytes;
    planes.image.data_type = halfFloat ? ASTCENC_TYPE_F16 : ASTCENC_TYPE_U8;
    planes.image.dim_x = width;
    planes.image.dim_y = height;
    planes.image.dim_z = depth;
    planes.image.data = planes.slices.data();
}

uint32_t CompressASTC(const CKELTexture& source, CKELTexture& destination, uint32_t quality, uint32_t maxThreads)
{
    return CompressASTC(source, destination, quality, maxThreads, GetASTCKit());
}

uint32_t CompressASTC(const CKELTexture& source, CKELTexture& destination, uint32_t quality, uint32_t maxThreads,
                      const ASTCKit& kit)
{
    ASTCBlockSize block{};
    if (!source.HeaderMatchesBuffer() || !destination.HeaderMatchesBuffer() ||
        !GetASTCBlockSize(destination.pixelFormat, block) || !SameShape(source, destination) ||
        source.pixelFormat != UncompressedASTCLayout(source))
        return 0;

    // The context only ever decodes its own blocks (the kit checks its
    // trials), so it may leave out the table entries its search never uses,
    // as the kit's own command-line tool does: contexts are made faster and
    // the blocks stay the same.
    //
    // Determinism: libastcenc 4.2 keeps state across contexts inside its
    // compression call. The first compression in a process fixes it, so the
    // blocks of a later one with another block size or preset can differ from
    // those the same call gives in a fresh process (the state is neither in
    // the context, nor per thread, nor left in reused memory). Our own
    // contexts, new or kept from an earlier call and reset, code alike for
    // every call.
    astcenc_config config{};
    if (kit.configInit(GetASTCProfile(source), block.x, block.y, block.z, GetASTCPreset(quality),
                       ASTCENC_FLG_SELF_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
        return 0;
    const auto compressSurface = [&](astcenc_context* context, uint32_t threadCount, const ASTCSurface& surface,
                                     ASTCImagePlanes& planes) {
        return CompressSurface(kit, context, planes, block, surface.to, surface.blockBytes, threadCount);
    };
    return CodeWithContext(kit, config, maxThreads, source, destination, block, true, compressSurface);
}

uint32_t DecompressASTC(const CKELTexture& astcTexture, CKELTexture& destination, const ASTCKit& kit,
                        uint32_t maxThreads)
{
    ASTCBlockSize block{};
    if (!astcTexture.HeaderMatchesBuffer() || !destination.HeaderMatchesBuffer() ||
        !GetASTCBlockSize(astcTexture.pixelFormat, block) || !SameShape(astcTexture, destination) ||
        destination.pixelFormat != UncompressedASTCLayout(astcTexture))
        return 0;

    astcenc_config config{};
    if (kit.configInit(GetASTCProfile(astcTexture), block.x, block.y, block.z, DecompressionPreset,
                       ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
        return 0;
    // The kit writes the texels straight into the destination surface.
    const auto decodeSurface = [&](astcenc_context* context, uint32_t threadCount, const ASTCSurface& surface,
                                   ASTCImagePlanes& planes) {
        const uint32_t shares = DecodeShares(surface.blockBytes / ASTCBlockBytes, threadCount);
        const bool decoded = RunShares(shares, [&](uint32_t index) {
            return kit.decompressImage(context, surface.from, size_t(surface.blockBytes), &planes.image,
                                       &IdentitySwizzle, index);
        });
        // Every share has returned, so the context can be reset for the next
        // surface.
        return kit.decompressReset(context) == ASTCENC_SUCCESS && decoded;
    };
    return CodeWithContext(kit, config, maxThreads, astcTexture, destination, block, false, decodeSurface);
}

uint32_t CKELTexture::DecompressASTC(CKELTexture& destination, uint32_t maxThreads) const
{
    return keltexture::DecompressASTC(*this, destination, GetASTCKit(), maxThreads);
}

} // namespace keltexture
