// The C-style API over textures: creation, data access, padding, saving and
// the options record of Transcode. Entries that allocate run through CatchAll
// (APIGuard.h): a shortage of memory gives null or false, or for padding
// leaves the meta data as it was.

#include "API/APIGuard.h"
#include "API/APIHandles.h"

#include <cstring>
#include <memory>
#include <string>

using namespace keltexture;

namespace
{

// A shared reference to a data buffer, handed out as a TextureBufferHandle.
using RetainedBuffer = std::shared_ptr<uint8_t[]>;

// False for a header with a width, height or depth of 0. The size rules read
// a dimension of 0 as 1 (a level never shrinks below one texel), so without
// this check a width of 0 made a texture 1 texel wide. A MIP, array member or
// face count of 0 needs no check here: it describes 0 bytes, and the texture
// refuses a header of no data itself.
bool DescribesData(const TextureHeader& header)
{
    return header.width != 0 && header.height != 0 && header.depth != 0;
}

// Hands out a texture built by `make` (a half-built one is freed) when it
// holds exactly the data its header describes, else null.
template <typename Make>
TextureHandle KeepIfLoaded(Make make)
{
    std::unique_ptr<CKELTexture> texture = make();
    if (!texture->HeaderMatchesBuffer())
        return nullptr;
    return ToHandle(texture.release());
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and lifetime

TextureHandle CreateTexture(TextureHeaderHandle header, const uint8_t* data, uint64_t dataLength)
{
    // The texture refuses a header it cannot hold (4 GiB or more) and data
    // shorter than its size; it is zero-filled when no data is given.
    return CatchAll(nullptr, [&] {
        return OnHandle(header, nullptr, [&](const TextureHeader& h) -> TextureHandle {
            if (!DescribesData(h))
                return nullptr;
            return KeepIfLoaded([&] { return std::make_unique<CKELTexture>(h, data, dataLength); });
        });
    });
}

TextureHandle CreateTextureFromFile(const char* filePath)
{
    return CatchAll(nullptr, [&]() -> TextureHandle {
        if (filePath == nullptr)
            return nullptr;
        return KeepIfLoaded([&] { return std::make_unique<CKELTexture>(std::string(filePath)); });
    });
}

TextureHandle CreateTextureFromData(const uint8_t* data, uint64_t length)
{
    return CatchAll(nullptr, [&]() -> TextureHandle {
        if (data == nullptr)
            return nullptr;
        return KeepIfLoaded([&] { return std::make_unique<CKELTexture>(data, length); });
    });
}

TextureHandle CopyTexture(TextureHandle texture)
{
    return CatchAll(nullptr, [&] {
        return OnHandle(texture, nullptr, [](const CKELTexture& t) { return ToHandle(new CKELTexture(t)); });
    });
}

void DestroyTexture(TextureHandle texture)
{
    delete ToTexture(texture);
}

TextureHeaderHandle GetTextureHeader(TextureHandle texture)
{
    return OnHandle(texture, nullptr, [](CKELTexture& t) { return ToHandle(static_cast<TextureHeader*>(&t)); });
}

// ---------------------------------------------------------------------------
// Data access

uint8_t* GetTextureDataPtr(TextureHandle texture, uint32_t mipLevel, uint32_t arrayMember, uint32_t face,
                           uint32_t zSlice)
{
    CKELTexture* matching = ToMatchingTexture(texture);
    return matching ? matching->GetDataPointer(mipLevel, arrayMember, face, zSlice) : nullptr;
}

TextureBufferHandle RetainTextureBuffer(TextureHandle texture, uint8_t** data, uint64_t* size)
{
    WriteIfGiven(data, nullptr);
    WriteIfGiven(size, uint64_t(0));
    return CatchAll(nullptr, [&]() -> TextureBufferHandle {
        CKELTexture* matching = ToMatchingTexture(texture);
        if (matching == nullptr || data == nullptr || size == nullptr)
            return nullptr;
        auto* retained = new RetainedBuffer(matching->GetDataBuffer());
        *data = retained->get();
        *size = matching->GetBufferSize();
        return reinterpret_cast<TextureBufferHandle>(retained);
    });
}

void ReleaseTextureBuffer(TextureBufferHandle buffer)
{
    delete reinterpret_cast<RetainedBuffer*>(buffer);
}

void AddPaddingMetaData(TextureHandle texture, uint32_t padding)
{
    CatchAll([&] {
        OnHandle(texture, [&](CKELTexture& t) {
            if (padding < 2)
                return;
            // Worked out without any earlier Padding block, which is replaced.
            uint64_t metaDataSize = t.metaDataSize;
            if (const MetaDataBlock* old = t.FindMetaDataBlock(VorluneFourCC, Padding))
                metaDataSize -= old->GetDataSize() + MetaDataBlockOverhead;
            // In a version-3 container the data follows the 52 header bytes and the
            // meta data. When that is aligned already no block is needed; otherwise
            // the block's own 12-byte head counts too, and a block needs at least one
            // byte to be stored, so "no bytes needed" becomes a whole `padding`.
            uint32_t size = 0;
            if ((TextureHeaderSize + metaDataSize) % padding != 0)
            {
                const uint64_t unaligned = TextureHeaderSize + metaDataSize + MetaDataBlockOverhead;
                size = uint32_t((padding - unaligned % padding) % padding);
                if (size == 0)
                    size = padding;
                if (metaDataSize + MetaDataBlockOverhead + size > 0xFFFFFFFFull)
                    return; // cannot be stored; leave the meta data as it is
            }
            // The new block replaces the old one, and is made before anything
            // changes, so a shortage of memory leaves the meta data as it was.
            if (size == 0)
                t.RemoveMetaData(VorluneFourCC, Padding);
            else
                t.AddMetaData(MetaDataBlock(VorluneFourCC, Padding, std::vector<uint8_t>(size, 0)));
        });
    });
}

// ---------------------------------------------------------------------------
// Saving

bool SaveToFile(TextureHandle texture, const char* filePath)
{
    return CatchAll(false, [&] {
        const CKELTexture* matching = ToMatchingTexture(texture);
        return matching != nullptr && filePath != nullptr && matching->SaveToFile(std::string(filePath));
    });
}

bool SaveToLegacyFile(TextureHandle texture, const char* filePath, uint32_t api)
{
    return CatchAll(false, [&] {
        const CKELTexture* matching = ToMatchingTexture(texture);
        return matching != nullptr && filePath != nullptr &&
               matching->SaveToLegacyFile(std::string(filePath), VorluneLegacyApi(api));
    });
}

// ---------------------------------------------------------------------------
// Transcoder options record

bool keltexture::UnpackTranscoderOptions(const PackedTranscoderOptions* record, TranscoderOptions& options)
{
    if (record == nullptr)
        return false;
    uint32_t size = 0;
    std::memcpy(&size, record, sizeof(size));
    if (size != VORLUNE_TRANSCODER_OPTIONS_SIZE_V1 && size != VORLUNE_TRANSCODER_OPTIONS_SIZE_V2)
        return false;
    // A whole record with maxThreads 0, overlaid with the bytes the caller has.
    PackedTranscoderOptions packed{};
    std::memcpy(&packed, record, size);
    options.pixelFormat = PixelType(packed.pixelFormat);
    for (size_t i = 0; i < options.channelType.size(); ++i)
        options.channelType[i] = packed.channelType[i];
    options.colourSpace = packed.colourspace;
    options.quality = packed.quality;
    options.doDither = packed.doDither;
    options.maxRange = packed.maxRange;
    options.maxThreads = packed.maxThreads;
    return true;
}
