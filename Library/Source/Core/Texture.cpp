#include "Texture.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <new>
#include <utility>

namespace keltexture
{

namespace
{
// Buffers from this size on are placed on 2 MiB boundaries and offered huge
// pages: a fresh 256 MiB texture otherwise costs 65536 page faults, more than
// converting its texels.
constexpr uint64_t HugePageThreshold = uint64_t(4) << 20;
constexpr uint64_t HugePageSize = uint64_t(2) << 20;
} // namespace

std::shared_ptr<uint8_t[]> CKELTexture::AllocateBuffer(uint64_t size, bool zeroFill)
{
    if (size > SIZE_MAX - HugePageSize)
        throw std::bad_alloc();
    if (size < HugePageThreshold)
    {
        if (!zeroFill)
            return std::shared_ptr<uint8_t[]>(new uint8_t[size_t(size)]);
        return std::shared_ptr<uint8_t[]>(new uint8_t[size_t(size)]());
    }
    const size_t rounded = size_t((size + HugePageSize - 1) / HugePageSize * HugePageSize);
    void* memory = std::aligned_alloc(size_t(HugePageSize), rounded);
    if (memory == nullptr)
        throw std::bad_alloc();
    madvise(memory, rounded, MADV_HUGEPAGE); // advice only: failure changes nothing
    if (zeroFill)
        std::memset(memory, 0, size_t(size));
    return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(memory), [](uint8_t* p) { std::free(p); });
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
    // Bytes about to be copied over need no clearing first.
    data = AllocateBuffer(size, source == nullptr);
    dataSize = size;
    if (source != nullptr)
        std::memcpy(data.get(), source, size_t(size));
}

CKELTexture::CKELTexture(const CKELTexture& other) : TextureHeader(other), dataSize(other.dataSize)
{
    if (other.data)
    {
        data = AllocateBuffer(dataSize);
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
