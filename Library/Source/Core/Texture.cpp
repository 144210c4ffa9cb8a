/*
 * CKELTexture pairs a TextureHeader with one shared byte buffer holding every surface of the
 * texture. Constructors size the buffer from the header, making none for an invalid or zero-sized
 * header, and then borrow a loaded file's bytes, copy a source or allocate fresh memory. Copies
 * duplicate the bytes, ShareData shares them, and moves hand them over. GetDataPointer walks the
 * header's layout to the start of one surface.
 */
#include "Texture.h"

#include "Core/FileIO.h"
#include "Core/TextureBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace keltexture
{

std::shared_ptr<uint8_t[]> CKELTexture::AllocateBuffer(uint64_t size, bool zeroFill)
{
    return AllocateTextureBuffer(size, zeroFill);
}

CKELTexture::CKELTexture(const TextureHeader& header, UninitialisedBuffer) : TextureHeader(header)
{
    uint64_t size = 0;
    // An invalid header or a zero size leaves no buffer; the bytes allocated below are not
    // cleared.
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
    // A source shorter than the header's size is rejected and no buffer is made, so nothing is
    // read past its end.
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
        // Copies first, then moves in: if allocating the copy throws, *this keeps its old
        // contents.
        CKELTexture copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CKELTexture::CKELTexture(CKELTexture&& other) noexcept
    : TextureHeader(std::move(static_cast<TextureHeader&>(other))), data(std::move(other.data)),
      dataSize(other.dataSize)
{
    // The moved-from texture keeps no metadata and reports zero sizes, so it reads as empty.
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
    // True only with a buffer and a valid header whose computed size equals dataSize exactly.
    return data != nullptr && IsValid() && GetDataSize64(size) && size == dataSize;
}

void CKELTexture::SetDataBuffer(std::shared_ptr<uint8_t[]> buffer, uint64_t size)
{
    // A null buffer or a zero size releases the current data rather than storing an empty buffer.
    if (!buffer || size == 0)
    {
        ReleaseData();
        return;
    }
    data = std::move(buffer);
    dataSize = size;
}

// Copies the header but shares the buffer, so a write through either texture is seen by both.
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
    // Any index out of range, or a missing buffer, gives null.
    if (mipLevel >= numMipMaps || arrayMember >= numArrayMembers || face >= numFaces ||
        zSlice >= GetDepth(mipLevel) || !data)
        return nullptr;
    // The offset is the sizes of all earlier mip levels, plus arrayMember array members and face
    // faces of this level.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < mipLevel; ++i)
        offset += GetDataSize(int32_t(i), true, true);
    const uint64_t faceSize = GetDataSize(int32_t(mipLevel), false, false);
    offset += uint64_t(arrayMember) * GetDataSize(int32_t(mipLevel), false, true);
    offset += uint64_t(face) * faceSize;
    uint32_t bx, by, bz;
    GetMinimumDimensions(pixelFormat, bx, by, bz);
    // With blocks one slice deep, slices lie faceSize / depth apart: a 4096-byte face of depth 4
    // puts slice 2 at 2048. Blocks spanning several slices add no slice offset.
    if (zSlice != 0 && bz == 1)
        offset += uint64_t(zSlice) * (faceSize / GetDepth(mipLevel));
    // A header changed after the buffer was made can point past it.
    if (offset >= dataSize)
        return nullptr;
    return data.get() + offset;
}

uint8_t* CKELTexture::GetDataPointer(uint32_t mipLevel, uint32_t arrayMember, uint32_t face, uint32_t zSlice)
{
    // Reuses the const overload, so both overloads share one bounds check.
    return const_cast<uint8_t*>(std::as_const(*this).GetDataPointer(mipLevel, arrayMember, face, zSlice));
}

} // namespace keltexture
