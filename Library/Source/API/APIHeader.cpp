// The C-style API over texture headers: creation, field getters and setters,
// and meta data. Each entry is a thin layer over TextureHeader. Entries that
// allocate run through CatchAll (APIGuard.h): a shortage of memory gives null
// or false, or leaves the header as it was.

#include "API/APIGuard.h"
#include "API/APIHandles.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace keltexture;

namespace
{

// Copies the characters of a block from `offset`, at most `maxCount` of them
// and up to the first zero byte, into a zero-filled buffer of maxCount + 1.
void CopyBlockText(const MetaDataBlock* block, size_t offset, size_t maxCount, char* out)
{
    std::memset(out, 0, maxCount + 1);
    if (block == nullptr)
        return;
    block->ReadBytes(offset, out, maxCount);
    // Bytes after the first zero do not belong to the text.
    const size_t length = strnlen(out, maxCount);
    std::memset(out + length, 0, maxCount + 1 - length);
}

const MetaDataBlock* FindOwnBlock(const TextureHeader& header, uint32_t key)
{
    return header.FindMetaDataBlock(VorluneFourCC, key);
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and lifetime

void SetDefaultTextureHeaderParams(TextureHeaderParams* params)
{
    if (params == nullptr)
        return;
    *params = TextureHeaderParams{};
    params->pixelFormat = StandardPixelTypeRGBA8.PixelTypeID;
    params->width = params->height = params->depth = 1;
    params->numMipMaps = params->numArrayMembers = params->numFaces = 1;
    params->colourSpace = sRGB;
    params->channelType = UnsignedByteNorm;
    params->preMultiplied = false;
}

TextureHeaderHandle CreateTextureHeader(const TextureHeaderParams* params)
{
    return CatchAll(nullptr, [&]() -> TextureHeaderHandle {
        if (params == nullptr)
            return nullptr;
        // The header constructor takes height before width.
        return ToHandle(new TextureHeader(PixelType(params->pixelFormat), params->height, params->width,
                                          params->depth, params->numMipMaps, params->numArrayMembers,
                                          params->numFaces, params->colourSpace, params->channelType,
                                          params->preMultiplied));
    });
}

TextureHeaderHandle CopyTextureHeader(TextureHeaderHandle header)
{
    // Copies only the header part, also of a texture's header handle.
    return CatchAll(nullptr, [&] { return ToHandle(new TextureHeader(*ToHeader(header))); });
}

void DestroyTextureHeader(TextureHeaderHandle header)
{
    delete ToHeader(header);
}

// ---------------------------------------------------------------------------
// Getters

uint32_t GetTextureBitsPerPixel(TextureHeaderHandle header)
{
    return GetBitsPerPixel(ToHeader(header)->pixelFormat);
}

uint32_t GetPixelFormatBitsPerPixel(uint64_t pixelFormat)
{
    return GetBitsPerPixel(PixelType(pixelFormat));
}

uint32_t GetTextureChannelCount(TextureHeaderHandle header)
{
    // Compressed ids are format numbers, not letters, whatever their bytes.
    const PixelType format = ToHeader(header)->pixelFormat;
    return IsUncompressed(format) ? GetChannelCount(format) : 0;
}

uint32_t GetTextureChannelType(TextureHeaderHandle header)
{
    return ToHeader(header)->channelType;
}

uint32_t GetColourSpace(TextureHeaderHandle header)
{
    return ToHeader(header)->colourSpace;
}

uint32_t GetTextureWidth(TextureHeaderHandle header, uint32_t mipLevel)
{
    return ToHeader(header)->GetWidth(mipLevel);
}

uint32_t GetTextureHeight(TextureHeaderHandle header, uint32_t mipLevel)
{
    return ToHeader(header)->GetHeight(mipLevel);
}

uint32_t GetTextureDepth(TextureHeaderHandle header, uint32_t mipLevel)
{
    return ToHeader(header)->GetDepth(mipLevel);
}

uint32_t GetTextureSize(TextureHeaderHandle header, int32_t mipLevel, bool allSurfaces, bool allFaces)
{
    const TextureHeader& h = *ToHeader(header);
    const uint32_t bitsPerPixel = GetBitsPerPixel(h.pixelFormat);
    if (bitsPerPixel == 0)
        return 0xFFFFFFFFu;
    return uint32_t(uint64_t(h.GetDataSize(mipLevel, allSurfaces, allFaces)) * 8 / bitsPerPixel);
}

uint32_t GetTextureDataSize(TextureHeaderHandle header, int32_t mipLevel, bool allSurfaces, bool allFaces)
{
    return ToHeader(header)->GetDataSize(mipLevel, allSurfaces, allFaces);
}

void GetTextureOrientation(TextureHeaderHandle header, TextureOrientationRecord* orientation)
{
    const TextureHeader& h = *ToHeader(header);
    orientation->x = h.GetOrientation(0);
    orientation->y = h.GetOrientation(1);
    orientation->z = h.GetOrientation(2);
}

void GetTextureFormatMinDims(TextureHeaderHandle header, uint32_t* x, uint32_t* y, uint32_t* z)
{
    GetMinimumDimensions(ToHeader(header)->pixelFormat, *x, *y, *z);
}

void GetPixelFormatMinimumDimensions(uint64_t pixelFormat, uint32_t* x, uint32_t* y, uint32_t* z)
{
    GetMinimumDimensions(PixelType(pixelFormat), *x, *y, *z);
}

uint32_t GetTextureMetaDataSize(TextureHeaderHandle header)
{
    return ToHeader(header)->metaDataSize;
}

bool GetTextureIsPreMultiplied(TextureHeaderHandle header)
{
    return ToHeader(header)->IsPreMultiplied();
}

bool GetTextureIsFileCompressed(TextureHeaderHandle header)
{
    return (ToHeader(header)->flags & TextureHeader::FlagFileCompressed) != 0;
}

bool GetTextureIsBumpMap(TextureHeaderHandle header)
{
    return ToHeader(header)->IsBumpMap();
}

float GetTextureBumpMapScale(TextureHeaderHandle header)
{
    float scale = 0.0f;
    if (const MetaDataBlock* block = FindOwnBlock(*ToHeader(header), BumpData))
        block->ReadBytes(0, &scale, sizeof(scale));
    return scale;
}

void GetTextureBumpMapOrder(TextureHeaderHandle header, char order[5])
{
    // The scale takes the first 4 bytes, the order up to 4 after it.
    CopyBlockText(FindOwnBlock(*ToHeader(header), BumpData), 4, 4, order);
}

uint32_t GetNumTextureAtlasMembers(TextureHeaderHandle header)
{
    const TextureHeader& h = *ToHeader(header);
    const MetaDataBlock* block = FindOwnBlock(h, TextureAtlasCoords);
    return block ? CountTextureAtlasMembers(h, *block) : 0;
}

float* GetTextureAtlasData(TextureHeaderHandle header, uint32_t* count)
{
    TextureHeader& h = *ToHeader(header);
    *count = 0;
    const MetaDataBlock* block = FindOwnBlock(h, TextureAtlasCoords);
    if (block == nullptr)
        return nullptr;
    // Never more floats than the block holds, whatever the member count says.
    const uint32_t floats = std::min(CountTextureAtlasMembers(h, *block), block->GetDataSize() / 4);
    if (floats == 0)
        return nullptr;
    *count = floats;
    // The block belongs to this (non-const) header; callers may write the
    // atlas in place. Block storage comes from operator new, so it is
    // suitably aligned for floats.
    return reinterpret_cast<float*>(const_cast<uint8_t*>(block->data.data()));
}

uint32_t GetTextureNumMipMapLevels(TextureHeaderHandle header)
{
    return ToHeader(header)->numMipMaps;
}

uint32_t GetTextureNumFaces(TextureHeaderHandle header)
{
    return ToHeader(header)->numFaces;
}

uint32_t GetTextureNumArrayMembers(TextureHeaderHandle header)
{
    return ToHeader(header)->numArrayMembers;
}

void GetTextureCubeMapOrder(TextureHeaderHandle header, char order[7])
{
    const TextureHeader& h = *ToHeader(header);
    CopyBlockText(h.numFaces > 1 ? FindOwnBlock(h, CubeMapOrder) : nullptr, 0, 6, order);
}

uint64_t GetTexturePixelFormat(TextureHeaderHandle header)
{
    return ToHeader(header)->pixelFormat.PixelTypeID;
}

bool TextureHasPackedChannelData(TextureHeaderHandle header)
{
    const TextureHeader& h = *ToHeader(header);
    return HasPackedData(h.pixelFormat, h.channelType);
}

void GetTextureBorder(TextureHeaderHandle header, uint32_t* x, uint32_t* y, uint32_t* z)
{
    uint32_t border[3] = {0, 0, 0};
    if (const MetaDataBlock* block = FindOwnBlock(*ToHeader(header), BorderData))
        block->ReadBytes(0, border, sizeof(border));
    *x = border[0];
    *y = border[1];
    *z = border[2];
}

// ---------------------------------------------------------------------------
// Setters

void SetTextureChannelType(TextureHeaderHandle header, uint32_t channelType)
{
    // Rewrites the PerChannelType block when there is one.
    CatchAll([&] { ToHeader(header)->SetChannelType(channelType); });
}

void SetTextureColourSpace(TextureHeaderHandle header, uint32_t colourSpace)
{
    ToHeader(header)->colourSpace = colourSpace;
}

void SetTexturePixelFormat(TextureHeaderHandle header, uint64_t pixelFormat)
{
    ToHeader(header)->pixelFormat = PixelType(pixelFormat);
}

void SetTextureWidth(TextureHeaderHandle header, uint32_t width)
{
    ToHeader(header)->width = width;
}

void SetTextureHeight(TextureHeaderHandle header, uint32_t height)
{
    ToHeader(header)->height = height;
}

void SetTextureDepth(TextureHeaderHandle header, uint32_t depth)
{
    ToHeader(header)->depth = depth;
}

void SetTextureNumArrayMembers(TextureHeaderHandle header, uint32_t numArrayMembers)
{
    ToHeader(header)->numArrayMembers = numArrayMembers;
}

void SetTextureNumMIPLevels(TextureHeaderHandle header, uint32_t numMipMaps)
{
    ToHeader(header)->numMipMaps = numMipMaps;
}

void SetTextureNumFaces(TextureHeaderHandle header, uint32_t numFaces)
{
    ToHeader(header)->numFaces = numFaces;
}

void SetTextureIsFileCompressed(TextureHeaderHandle header, bool isFileCompressed)
{
    SetHeaderFlag(*ToHeader(header), TextureHeader::FlagFileCompressed, isFileCompressed);
}

void SetTextureIsPreMultiplied(TextureHeaderHandle header, bool isPreMultiplied)
{
    SetHeaderFlag(*ToHeader(header), TextureHeader::FlagPremultiplied, isPreMultiplied);
}

void SetTextureOrientation(TextureHeaderHandle header, TextureOrientationRecord orientation)
{
    CatchAll([&] { ToHeader(header)->SetOrientation(orientation.x | orientation.y | orientation.z); });
}

void SetTextureBumpMap(TextureHeaderHandle header, float scale, const char* order)
{
    CatchAll([&] {
        ToHeader(header)->SetBumpMap(scale, order ? std::string(order, strnlen(order, 4)) : std::string());
    });
}

namespace
{

// Replaces one of our own blocks by `size` bytes. A container cannot store a
// block without data, and every getter reads such a block as absent, so no
// bytes means no block.
void ReplaceOwnBlock(TextureHeaderHandle header, uint32_t key, const void* bytes, size_t size)
{
    if (size == 0)
        ToHeader(header)->RemoveMetaData(VorluneFourCC, key);
    else
        ToHeader(header)->AddMetaData(MetaDataBlock(VorluneFourCC, key, bytes, size));
}

} // namespace

void SetTextureAtlas(TextureHeaderHandle header, const float* data, uint32_t count)
{
    CatchAll([&] {
        const uint64_t bytes = uint64_t(count) * sizeof(float);
        // A block holds less than 4 GiB; a count without data is ignored.
        if (bytes > MaxTextureDataSize || (data == nullptr && count != 0))
            return;
        ReplaceOwnBlock(header, TextureAtlasCoords, data, size_t(bytes));
    });
}

void SetTextureCubeMapOrder(TextureHeaderHandle header, const char* order)
{
    CatchAll([&] { ReplaceOwnBlock(header, CubeMapOrder, order, order ? strnlen(order, 6) : 0); });
}

void SetTextureBorder(TextureHeaderHandle header, uint32_t x, uint32_t y, uint32_t z)
{
    CatchAll([&] { ToHeader(header)->SetBorder(x, y, z); });
}

// ---------------------------------------------------------------------------
// Meta data

bool GetMetaDataBlock(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key, MetaDataBlockRecord* block,
                      MetaDataAllocator allocator)
{
    *block = MetaDataBlockRecord{};
    const MetaDataBlock* stored = ToHeader(header)->FindMetaDataBlock(devFOURCC, key);
    if (stored == nullptr)
        return false;
    block->devFOURCC = stored->devFOURCC;
    block->key = stored->key;
    block->dataSize = stored->GetDataSize();
    if (block->dataSize == 0 || allocator == nullptr)
        return false;
    auto* buffer = static_cast<uint8_t*>(allocator(block->dataSize));
    if (buffer == nullptr)
        return false;
    std::memcpy(buffer, stored->data.data(), block->dataSize);
    block->data = buffer;
    return true;
}

bool TextureHasMetaData(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key)
{
    return ToHeader(header)->HasMetaData(devFOURCC, key);
}

bool AddMetaData(TextureHeaderHandle header, const MetaDataBlockRecord* block)
{
    return CatchAll(false, [&] {
        if (block == nullptr || (block->data == nullptr && block->dataSize != 0))
            return false;
        return ToHeader(header)->AddMetaData(
            MetaDataBlock(block->devFOURCC, block->key, block->data, block->dataSize));
    });
}

void RemoveMetaData(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key)
{
    ToHeader(header)->RemoveMetaData(devFOURCC, key);
}
