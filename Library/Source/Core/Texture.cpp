#include "Texture.h"

#include "Core/FileIO.h"
#include "Core/TextureBuffer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <new>
#include <utility>

namespace keltexture
{

namespace
{
// Buffers from this size on are mapped straight from the operating system:
// their pages are zero until first written, so a texture that a file declares
// but never fills costs address space rather than memory, and nothing is
// cleared by hand. They are placed on 2 MiB boundaries and offered huge pages:
// a fresh 256 MiB texture otherwise costs 65536 page faults, more than
// converting its texels.
constexpr uint64_t HugePageThreshold = uint64_t(4) << 20;
constexpr uint64_t HugePageSize = uint64_t(2) << 20;

std::atomic<TextureBufferObserver> bufferObserver{nullptr};

// `size` zero bytes on a 2 MiB boundary, mapped with room to spare and then
// trimmed to the boundary.
std::shared_ptr<uint8_t[]> MapZeroPages(uint64_t size)
{
    const size_t rounded = size_t((size + HugePageSize - 1) / HugePageSize * HugePageSize);
    const size_t mapped = rounded + size_t(HugePageSize);
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t aligned = (start + HugePageSize - 1) / HugePageSize * HugePageSize;
    if (aligned > start)
        munmap(memory, aligned - start);
    if (aligned + rounded < start + mapped)
        munmap(reinterpret_cast<void*>(aligned + rounded), start + mapped - aligned - rounded);
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE); // advice only: failure changes nothing
    return std::shared_ptr<uint8_t[]>(reinterpret_cast<uint8_t*>(aligned),
                                      [rounded](uint8_t* p) { munmap(p, rounded); });
}
} // namespace

void SetTextureBufferObserver(TextureBufferObserver observer)
{
    bufferObserver.store(observer);
}

std::shared_ptr<uint8_t[]> CKELTexture::AllocateBuffer(uint64_t size, bool zeroFill)
{
    if (size > SIZE_MAX - 2 * HugePageSize)
        throw std::bad_alloc();
    if (const TextureBufferObserver observer = bufferObserver.load())
        observer(size);
    if (size >= HugePageThreshold)
        return MapZeroPages(size);
    if (!zeroFill)
        return std::shared_ptr<uint8_t[]>(new uint8_t[size_t(size)]);
    return std::shared_ptr<uint8_t[]>(new uint8_t[size_t(size)]());
}

CKELTexture::CKELTexture(const TextureHeader& header, UninitialisedBuffer) : TextureHeader(header)
{
    uint64_t size = 0;
    if (!header.IsValid() || !header.GetDataSize64(size) || size == 0)
        return;
    data = AllocateBuffer(size, false);
    dataSize = size;
}

CKELTexture::CKELTexture(const TextureHeader& header) : CKELTexture(header, nullptr, 0) {}

CKELTexture::CKELTexture(const TextureHeader& header, const uint8_t* source, uint64_t sourceLength)
    : TextureHeader(header)
{
    uint64_t size = 0;
    if (!header.IsValid() || !header.GetDataSize64(size) || size == 0)
        return;
    if (source != nullptr && sourceLength < size)
        return;
    dataSize = size;
    // Texels inside the bytes of a file being loaded are kept where they are.
    if ((data = BorrowFileBytes(source, size)) != nullptr)
        return;
    // Bytes about to be copied over need no clearing first.
    data = AllocateBuffer(size, source == nullptr);
    if (source != nullptr)
        std::memcpy(data.get(), source, size_t(size));
}

CKELTexture::CKELTexture(const CKELTexture& other) : TextureHeader(other), dataSize(other.dataSize)
{
    if (other.data)
    {
        data = AllocateBuffer(dataSize, false);
        std::memcpy(data.get(), other.data.get(), size_t(dataSize));
    }
}

CKELTexture& CKELTexture::operator=(const CKELTexture& other)
{
    if (this != &other)
    {
        CKELTexture copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CKELTexture::CKELTexture(CKELTexture&& other) noexcept
    : TextureHeader(std::move(static_cast<TextureHeader&>(other))), data(std::move(other.data)),
      dataSize(other.dataSize)
{
    other.metaData.clear();
    other.metaDataSize = 0;
    other.dataSize = 0;
}

CKELTexture& CKELTexture::operator=(CKELTexture&& other) noexcept
{
    if (this == &other)
        return *this;
    static_cast<TextureHeader&>(*this) = std::move(static_cast<TextureHeader&>(other));
    data = std::move(other.data);
    dataSize = other.dataSize;
    other.metaData.clear();
    other.metaDataSize = 0;
    other.data.reset();
    other.dataSize = 0;
    return *this;
}

bool CKELTexture::HeaderMatchesBuffer() const
{
    uint64_t size = 0;
    return data != nullptr && IsValid() && GetDataSize64(size) && size == dataSize;
}

void CKELTexture::SetDataBuffer(std::shared_ptr<uint8_t[]> buffer, uint64_t size)
{
    if (!buffer || size == 0)
    {
        ReleaseData();
        return;
    }
    data = std::move(buffer);
    dataSize = size;
}

CKELTexture CKELTexture::ShareData() const
{
    CKELTexture shared;
    static_cast<TextureHeader&>(shared) = static_cast<const TextureHeader&>(*this);
    shared.data = data;
    shared.dataSize = dataSize;
    return shared;
}

void CKELTexture::ReleaseData()
{
    data.reset();
    dataSize = 0;
}

const uint8_t* CKELTexture::GetDataPointer(uint32_t mipLevel, uint32_t arrayMember, uint32_t face,
                                           uint32_t zSlice) const
{
    if (mipLevel >= numMipMaps || arrayMember >= numArrayMembers || face >= numFaces ||
        zSlice >= GetDepth(mipLevel) || !data)
        return nullptr;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < mipLevel; ++i)
        offset += GetDataSize(int32_t(i), true, true);
    const uint64_t faceSize = GetDataSize(int32_t(mipLevel), false, false);
    offset += uint64_t(arrayMember) * GetDataSize(int32_t(mipLevel), false, true);
    offset += uint64_t(face) * faceSize;
    uint32_t bx, by, bz;
    GetMinimumDimensions(pixelFormat, bx, by, bz);
    if (zSlice != 0 && bz == 1)
        offset += uint64_t(zSlice) * (faceSize / GetDepth(mipLevel));
    // A header changed after the buffer was made can point past it.
    if (offset >= dataSize)
        return nullptr;
    return data.get() + offset;
}

uint8_t* CKELTexture::GetDataPointer(uint32_t mipLevel, uint32_t arrayMember, uint32_t face, uint32_t zSlice)
{
    return const_cast<uint8_t*>(std::as_const(*this).GetDataPointer(mipLevel, arrayMember, face, zSlice));
}

} // namespace keltexture
