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
// and up to the first zero byte, into a zero-filled buffer of maxCount + 1; a
// null block (absent, or a null header's) gives all zeros, a null buffer
// nothing.
void CopyBlockText(const MetaDataBlock* block, size_t offset, size_t maxCount, char* out)
{
    if (out == nullptr)
        return;
    std::memset(out, 0, maxCount + 1);
    if (block == nullptr)
        return;
    block->ReadBytes(offset, out, maxCount);
    // Bytes after the first zero do not belong to the text.
    const size_t length = strnlen(out, maxCount);
    std::memset(out + length, 0, maxCount + 1 - length);
}

// One of our own blocks of the header behind a handle; null when either is.
const MetaDataBlock* FindOwnBlock(TextureHeaderHandle header, uint32_t key)
{
    return OnHandle(header, nullptr,
                    [&](const TextureHeader& h) { return h.FindMetaDataBlock(VorluneFourCC, key); });
}

// Writes three values through the output pointers that are given.
void WriteTriple(const uint32_t (&values)[3], uint32_t* x, uint32_t* y, uint32_t* z)
{
    WriteIfGiven(x, values[0]);
    WriteIfGiven(y, values[1]);
    WriteIfGiven(z, values[2]);
}

// Sets a dimension or count of a header to `value`, unless it is 0: no
// texture has a side or count of 0, and the size rules read a dimension of 0
// as 1, so a header holding one would describe the texture of 1 as well.
void SetIfNotZero(uint32_t& field, uint32_t value)
{
    if (value != 0)
        field = value;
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
    return CatchAll(nullptr, [&] {
        return OnHandle(header, nullptr, [](const TextureHeader& h) { return ToHandle(new TextureHeader(h)); });
    });
}

void DestroyTextureHeader(TextureHeaderHandle header)
{
    delete ToHeader(header);
}

// ---------------------------------------------------------------------------
// Getters: a null header gives 0, false or zeros.

uint32_t GetTextureBitsPerPixel(TextureHeaderHandle header)
{
    return OnHandle(header, 0u, [](const TextureHeader& h) { return GetBitsPerPixel(h.pixelFormat); });
}

uint32_t GetPixelFormatBitsPerPixel(uint64_t pixelFormat)
{
    return GetBitsPerPixel(PixelType(pixelFormat));
}

uint32_t GetTextureChannelCount(TextureHeaderHandle header)
{
    // Compressed ids are format numbers, not letters, whatever their bytes.
    return OnHandle(header, 0u, [](const TextureHeader& h) {
        return IsUncompressed(h.pixelFormat) ? GetChannelCount(h.pixelFormat) : 0u;
    });
}

uint32_t GetTextureChannelType(TextureHeaderHandle header)
{
    return OnHandle(header, 0u, [](const TextureHeader& h) { return h.channelType; });
}

uint32_t GetColourSpace(TextureHeaderHandle header)
{
    return OnHandle(header, 0u, [](const TextureHeader& h) { return h.colourSpace; });
}

uint32_t GetTextureWidth(TextureHeaderHandle header, uint32_t mipLevel)
{
    return OnHandle(header, 0u, [&](const TextureHeader& h) { return h.GetWidth(mipLevel); });
}

uint32_t GetTextureHeight(TextureHeaderHandle header, uint32_t mipLevel)
{
    return OnHandle(header, 0u, [&](const TextureHeader& h) { return h.GetHeight(mipLevel); });
}

uint32_t GetTextureDepth(TextureHeaderHandle header, uint32_t mipLevel)
{
    return OnHandle(header, 0u, [&](const TextureHeader& h) { return h.GetDepth(mipLevel); });
}

uint32_t GetTextureSize(TextureHeaderHandle header, int32_t mipLevel, bool allSurfaces, bool allFaces)
{
    return OnHandle(header, 0u, [&](const TextureHeader& h) {
        const uint32_t bitsPerPixel = GetBitsPerPixel(h.pixelFormat);
        if (bitsPerPixel == 0)
            return 0xFFFFFFFFu;
        return uint32_t(uint64_t(h.GetDataSize(mipLevel, allSurfaces, allFaces)) * 8 / bitsPerPixel);
    });
}

uint32_t GetTextureDataSize(TextureHeaderHandle header, int32_t mipLevel, bool allSurfaces, bool allFaces)
{
    return OnHandle(header, 0u,
                    [&](const TextureHeader& h) { return h.GetDataSize(mipLevel, allSurfaces, allFaces); });
}

void GetTextureOrientation(TextureHeaderHandle header, TextureOrientationRecord* orientation)
{
    TextureOrientationRecord record{};
    OnHandle(header, [&](const TextureHeader& h) {
        record = {h.GetOrientation(0), h.GetOrientation(1), h.GetOrientation(2)};
    });
    WriteIfGiven(orientation, record);
}

void GetTextureFormatMinDims(TextureHeaderHandle header, uint32_t* x, uint32_t* y, uint32_t* z)
{
    uint32_t dims[3] = {0, 0, 0};
    OnHandle(header, [&](const TextureHeader& h) { GetMinimumDimensions(h.pixelFormat, dims[0], dims[1], dims[2]); });
    WriteTriple(dims, x, y, z);
}

void GetPixelFormatMinimumDimensions(uint64_t pixelFormat, uint32_t* x, uint32_t* y, uint32_t* z)
{
    uint32_t dims[3] = {0, 0, 0};
    GetMinimumDimensions(PixelType(pixelFormat), dims[0], dims[1], dims[2]);
    WriteTriple(dims, x, y, z);
}

uint32_t GetTextureMetaDataSize(TextureHeaderHandle header)
{
    return OnHandle(header, 0u, [](const TextureHeader& h) { return h.metaDataSize; });
}

bool GetTextureIsPreMultiplied(TextureHeaderHandle header)
{
    return OnHandle(header, false, [](const TextureHeader& h) { return h.IsPreMultiplied(); });
}

bool GetTextureIsFileCompressed(TextureHeaderHandle header)
{
    return OnHandle(header, false,
                    [](const TextureHeader& h) { return (h.flags & TextureHeader::FlagFileCompressed) != 0; });
}

bool GetTextureIsBumpMap(TextureHeaderHandle header)
{
    return OnHandle(header, false, [](const TextureHeader& h) { return h.IsBumpMap(); });
}

float GetTextureBumpMapScale(TextureHeaderHandle header)
{
    float scale = 0.0f;
    if (const MetaDataBlock* block = FindOwnBlock(header, BumpData))
        block->ReadBytes(0, &scale, sizeof(scale));
    return scale;
}

void GetTextureBumpMapOrder(TextureHeaderHandle header, char order[5])
{
    // The scale takes the first 4 bytes, the order up to 4 after it.
    CopyBlockText(FindOwnBlock(header, BumpData), 4, 4, order);
}

uint32_t GetNumTextureAtlasMembers(TextureHeaderHandle header)
{
    const MetaDataBlock* block = FindOwnBlock(header, TextureAtlasCoords);
    return block ? CountTextureAtlasMembers(*ToHeader(header), *block) : 0;
}

float* GetTextureAtlasData(TextureHeaderHandle header, uint32_t* count)
{
    WriteIfGiven(count, 0u);
    const MetaDataBlock* block = FindOwnBlock(header, TextureAtlasCoords);
    if (block == nullptr || count == nullptr)
        return nullptr;
    // Never more floats than the block holds, whatever the member count says.
    const uint32_t floats = std::min(CountTextureAtlasMembers(*ToHeader(header), *block), block->GetDataSize() / 4);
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
    return OnHandle(header, 0u, [](const TextureHeader& h) { return h.numMipMaps; });
}

uint32_t GetTextureNumFaces(TextureHeaderHandle header)
{
    return OnHandle(header, 0u, [](const TextureHeader& h) { return h.numFaces; });
}

uint32_t GetTextureNumArrayMembers(TextureHeaderHandle header)
{
    return OnHandle(header, 0u, [](const TextureHeader& h) { return h.numArrayMembers; });
}

void GetTextureCubeMapOrder(TextureHeaderHandle header, char order[7])
{
    const bool faces = OnHandle(header, false, [](const TextureHeader& h) { return h.numFaces > 1; });
    CopyBlockText(faces ? FindOwnBlock(header, CubeMapOrder) : nullptr, 0, 6, order);
}

uint64_t GetTexturePixelFormat(TextureHeaderHandle header)
{
    return OnHandle(header, uint64_t(0), [](const TextureHeader& h) { return h.pixelFormat.PixelTypeID; });
}

bool TextureHasPackedChannelData(TextureHeaderHandle header)
{
    return OnHandle(header, false, [](const TextureHeader& h) { return HasPackedData(h.pixelFormat, h.channelType); });
}

void GetTextureBorder(TextureHeaderHandle header, uint32_t* x, uint32_t* y, uint32_t* z)
{
    uint32_t border[3] = {0, 0, 0};
    if (const MetaDataBlock* block = FindOwnBlock(header, BorderData))
        block->ReadBytes(0, border, sizeof(border));
    WriteTriple(border, x, y, z);
}

// ---------------------------------------------------------------------------
// Setters: a null header is left alone.

void SetTextureChannelType(TextureHeaderHandle header, uint32_t channelType)
{
    // Rewrites the PerChannelType block when there is one.
    CatchAll([&] { OnHandle(header, [&](TextureHeader& h) { h.SetChannelType(channelType); }); });
}

void SetTextureColourSpace(TextureHeaderHandle header, uint32_t colourSpace)
{
    OnHandle(header, [&](TextureHeader& h) { h.colourSpace = colourSpace; });
}

void SetTexturePixelFormat(TextureHeaderHandle header, uint64_t pixelFormat)
{
    OnHandle(header, [&](TextureHeader& h) { h.pixelFormat = PixelType(pixelFormat); });
}

void SetTextureWidth(TextureHeaderHandle header, uint32_t width)
{
    OnHandle(header, [&](TextureHeader& h) { SetIfNotZero(h.width, width); });
}

void SetTextureHeight(TextureHeaderHandle header, uint32_t height)
{
    OnHandle(header, [&](TextureHeader& h) { SetIfNotZero(h.height, height); });
}

void SetTextureDepth(TextureHeaderHandle header, uint32_t depth)
{
    OnHandle(header, [&](TextureHeader& h) { SetIfNotZero(h.depth, depth); });
}

void SetTextureNumArrayMembers(TextureHeaderHandle header, uint32_t numArrayMembers)
{
    OnHandle(header, [&](TextureHeader& h) { SetIfNotZero(h.numArrayMembers, numArrayMembers); });
}

void SetTextureNumMIPLevels(TextureHeaderHandle header, uint32_t numMipMaps)
{
    OnHandle(header, [&](TextureHeader& h) { SetIfNotZero(h.numMipMaps, numMipMaps); });
}

void SetTextureNumFaces(TextureHeaderHandle header, uint32_t numFaces)
{
    OnHandle(header, [&](TextureHeader& h) { SetIfNotZero(h.numFaces, numFaces); });
}

void SetTextureIsFileCompressed(TextureHeaderHandle header, bool isFileCompressed)
{
    OnHandle(header, [&](TextureHeader& h) { SetHeaderFlag(h, TextureHeader::FlagFileCompressed, isFileCompressed); });
}

void SetTextureIsPreMultiplied(TextureHeaderHandle header, bool isPreMultiplied)
{
    OnHandle(header, [&](TextureHeader& h) { SetHeaderFlag(h, TextureHeader::FlagPremultiplied, isPreMultiplied); });
}

void SetTextureOrientation(TextureHeaderHandle header, TextureOrientationRecord orientation)
{
    CatchAll([&] {
        OnHandle(header, [&](TextureHeader& h) { h.SetOrientation(orientation.x | orientation.y | orientation.z); });
    });
}

void SetTextureBumpMap(TextureHeaderHandle header, float scale, const char* order)
{
    CatchAll([&] {
        OnHandle(header, [&](TextureHeader& h) {
            h.SetBumpMap(scale, order ? std::string(order, strnlen(order, 4)) : std::string());
        });
    });
}

namespace
{

// Replaces one of our own blocks by `size` bytes. A container cannot store a
// block without data, and every getter reads such a block as absent, so no
// bytes means no block.
void ReplaceOwnBlock(TextureHeader& header, uint32_t key, const void* bytes, size_t size)
{
    if (size == 0)
        header.RemoveMetaData(VorluneFourCC, key);
    else
        header.AddMetaData(MetaDataBlock(VorluneFourCC, key, bytes, size));
}

} // namespace

void SetTextureAtlas(TextureHeaderHandle header, const float* data, uint32_t count)
{
    CatchAll([&] {
        const uint64_t bytes = uint64_t(count) * sizeof(float);
        // A block holds less than 4 GiB; a count without data is ignored.
        if (bytes > MaxTextureDataSize || (data == nullptr && count != 0))
            return;
        OnHandle(header, [&](TextureHeader& h) { ReplaceOwnBlock(h, TextureAtlasCoords, data, size_t(bytes)); });
    });
}

void SetTextureCubeMapOrder(TextureHeaderHandle header, const char* order)
{
    CatchAll([&] {
        OnHandle(header,
                 [&](TextureHeader& h) { ReplaceOwnBlock(h, CubeMapOrder, order, order ? strnlen(order, 6) : 0); });
    });
}

void SetTextureBorder(TextureHeaderHandle header, uint32_t x, uint32_t y, uint32_t z)
{
    CatchAll([&] { OnHandle(header, [&](TextureHeader& h) { h.SetBorder(x, y, z); }); });
}

// ---------------------------------------------------------------------------
// Meta data

bool GetMetaDataBlock(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key, MetaDataBlockRecord* block,
                      MetaDataAllocator allocator)
{
    WriteIfGiven(block, MetaDataBlockRecord{});
    const MetaDataBlock* stored =
        OnHandle(header, nullptr, [&](const TextureHeader& h) { return h.FindMetaDataBlock(devFOURCC, key); });
    if (stored == nullptr || block == nullptr)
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
    return OnHandle(header, false, [&](const TextureHeader& h) { return h.HasMetaData(devFOURCC, key); });
}

bool AddMetaData(TextureHeaderHandle header, const MetaDataBlockRecord* block)
{
    return CatchAll(false, [&] {
        if (block == nullptr || (block->data == nullptr && block->dataSize != 0))
            return false;
        return OnHandle(header, false, [&](TextureHeader& h) {
            return h.AddMetaData(MetaDataBlock(block->devFOURCC, block->key, block->data, block->dataSize));
        });
    });
}

void RemoveMetaData(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key)
{
    OnHandle(header, [&](TextureHeader& h) { h.RemoveMetaData(devFOURCC, key); });
}
