// The version-3 container (.kel): 52 header bytes, the meta-data blocks, then
// the data. BASISU_ETC1S slices are stored at their compressed length, and
// KELTC HDR surfaces as all base layers followed by all extra layers. The
// reader also accepts the legacy version-1 and version-2 containers.
#include "Containers/BasisGlobalData.h"
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Containers/Formats.h"
#include "Containers/LegacyFile.h"
#include "Texture.h"

#include <cstring>
#include <vector>

namespace keltexture
{

namespace
{
// What a reader does with a meta-data block of size 0, which no writer
// produces: files refuse it, memory images pass over it.
enum class EmptyBlocks
{
    Refuse,
    Skip
};

// Calls visit(level, member, face) for every surface in container order.
template <class Visit>
bool ForEachSurface(const TextureHeader& header, Visit visit)
{
    for (uint32_t level = 0; level < header.numMipMaps; ++level)
        for (uint32_t member = 0; member < header.numArrayMembers; ++member)
            for (uint32_t face = 0; face < header.numFaces; ++face)
                if (!visit(level, member, face))
                    return false;
    return true;
}

// ---- KELTC HDR --------------------------------------------------------------

// Bytes of the base layer of one surface of a level: the surface size of the
// generation's 4 bpp format.
uint64_t GetHDRBaseLayerSize(const TextureHeader& header, uint32_t level)
{
    const PixelType base = header.pixelFormat.PixelTypeID <= KELTCI_HDR_8bpp ? KELTCI_4bpp_RGB : KELTCII_4bpp;
    const TextureHeader baseHeader(base, header.height, header.width, header.depth, header.numMipMaps);
    return baseHeader.GetDataSize(int32_t(level), false, false);
}

// Total bytes of all base layers and of all extra layers; false when a base
// layer would not fit its surface.
bool GetHDRLayerRunSizes(const TextureHeader& header, uint64_t& baseTotal, uint64_t& extraTotal)
{
    baseTotal = extraTotal = 0;
    return ForEachSurface(header, [&](uint32_t level, uint32_t, uint32_t) {
        const uint64_t base = GetHDRBaseLayerSize(header, level);
        const uint64_t size = header.GetDataSize(int32_t(level), false, false);
        baseTotal += base;
        extraTotal += size - base;
        return base <= size;
    });
}

// ---- Reading ----------------------------------------------------------------

// The header and meta data of a version-3 container; leaves the reader at the
// data section.
bool ReadVersion3Header(ByteReader& reader, EmptyBlocks emptyBlocks, TextureHeader& header)
{
    const uint8_t* head = reader.Take(TextureHeaderSize);
    if (head == nullptr)
        return false;
    header.ReadHeaderBytes(head);
    const uint32_t declared = header.metaDataSize;
    header.metaDataSize = 0;

    // Blocks are read from a reader bounded by the declared area, so a block
    // that runs past it fails instead of swallowing texture data.
    ByteReader blocks(reader.Peek(declared), declared);
    if (!reader.Skip(declared))
        return false;
    while (blocks.Remaining() > 0)
    {
        uint32_t code = 0, key = 0, size = 0;
        if (!blocks.ReadU32(code) || !blocks.ReadU32(key) || !blocks.ReadU32(size))
            return false;
        if (size == 0)
        {
            if (emptyBlocks == EmptyBlocks::Refuse)
                return false;
            continue;
        }
        const uint8_t* bytes = blocks.Take(size);
        if (bytes == nullptr || !header.AddMetaData(MetaDataBlock(code, key, bytes, size)))
            return false;
    }
    return true;
}

bool ReadVersion3Data(ByteReader& reader, const TextureHeader& header, uint64_t dataSize, CKELTexture& texture)
{
    const uint64_t format = header.pixelFormat.PixelTypeID;
    if (format == BASISU_ETC1S)
    {
        uint64_t stored = 0;
        if (!ForEachETC1SImage(header, [&](uint32_t, uint32_t, uint32_t, uint32_t, const BasisImageDescriptor& image) {
                stored += image.GetStoredLength();
                return true;
            }) ||
            !reader.HasRemaining(stored))
            return false;
        texture = CKELTexture(header);
        return !texture.IsEmpty() &&
               ForEachETC1SImage(header, [&](uint32_t level, uint32_t member, uint32_t face, uint32_t slice,
                                             const BasisImageDescriptor& image) {
                   const uint64_t length = image.GetStoredLength();
                   const uint8_t* source = reader.Take(length);
                   uint8_t* target = texture.GetDataPointer(level, member, face, slice);
                   if (source == nullptr || target == nullptr)
                       return false;
                   std::memcpy(target, source, size_t(length));
                   return true;
               });
    }

    if (IsKELTCHDRFormat(format))
    {
        // The two runs together hold every surface, so the file must hold
        // the whole data size; checked first, it also bounds the walk over
        // the surfaces by the file's length.
        uint64_t baseTotal = 0, extraTotal = 0;
        if (!reader.HasRemaining(dataSize) || !GetHDRLayerRunSizes(header, baseTotal, extraTotal) ||
            !reader.HasRemaining(baseTotal + extraTotal))
            return false;
        texture = CKELTexture(header);
        if (texture.IsEmpty())
            return false;
        const uint8_t* baseRun = reader.Take(baseTotal);
        const uint8_t* extraRun = reader.Take(extraTotal);
        return ForEachSurface(header, [&](uint32_t level, uint32_t member, uint32_t face) {
            const uint64_t base = GetHDRBaseLayerSize(header, level);
            const uint64_t extra = header.GetDataSize(int32_t(level), false, false) - base;
            uint8_t* surface = texture.GetDataPointer(level, member, face, 0);
            if (surface == nullptr)
                return false;
            std::memcpy(surface, baseRun, size_t(base));
            std::memcpy(surface + base, extraRun, size_t(extra));
            baseRun += base;
            extraRun += extra;
            return true;
        });
    }

    if (!reader.HasRemaining(dataSize))
        return false;
    texture = CKELTexture(header, reader.Take(dataSize), dataSize);
    return !texture.IsEmpty();
}

// Legacy data: for each array member, each face, every MIP level.
bool ReadLegacyData(ByteReader& reader, const TextureHeader& header, CKELTexture& texture)
{
    uint64_t surfaceBytes = 0;
    for (uint32_t level = 0; level < header.numMipMaps; ++level)
        surfaceBytes += header.GetDataSize(int32_t(level), false, false);
    uint64_t stored = 0;
    if (!CheckedMultiply(surfaceBytes, uint64_t(header.numArrayMembers) * header.numFaces, stored) ||
        !reader.HasRemaining(stored))
        return false;
    texture = CKELTexture(header);
    if (texture.IsEmpty())
        return false;
    return ForEachSurfaceMemberFirst(header, [&](uint32_t level, uint32_t member, uint32_t face) {
        const uint64_t size = header.GetDataSize(int32_t(level), false, false);
        const uint8_t* source = reader.Take(size);
        uint8_t* target = texture.GetDataPointer(level, member, face, 0);
        if (source == nullptr || target == nullptr)
            return false;
        std::memcpy(target, source, size_t(size));
        return true;
    });
}

// Parses a whole container image into `texture`; on failure `texture` may be
// partly filled and is to be discarded.
bool ReadContainerImage(const uint8_t* bytes, uint64_t length, EmptyBlocks emptyBlocks, CKELTexture& texture)
{
    ByteReader reader(bytes, length);
    uint32_t first = 0;
    if (!reader.PeekU32(first))
        return false;

    TextureHeader header;
    const bool legacy = first == LegacyV1HeaderSize || first == LegacyV2HeaderSize;
    if (first == VorluneFourCC)
    {
        if (!ReadVersion3Header(reader, emptyBlocks, header))
            return false;
    }
    else if (legacy)
    {
        const uint8_t* head = reader.Take(first);
        if (head == nullptr)
            return false;
        ReadLegacyHeader(head, first, header);
    }
    else
        return false;

    // Corrupt header fields, shapes the library cannot hold (absurd MIP
    // counts, 4 GiB and more, 3D KELTC HDR) and empty textures are refused
    // before any allocation.
    uint64_t dataSize = 0;
    if (!HasStorableKELHeaderFields(header) || !header.IsValid() || !header.GetDataSize64(dataSize) || dataSize == 0)
        return false;
    return legacy ? ReadLegacyData(reader, header, texture)
                  : ReadVersion3Data(reader, header, dataSize, texture);
}
} // namespace

bool CKELTexture::ReadKELFile(const uint8_t* bytes, uint64_t length)
{
    CKELTexture loaded;
    if (!ReadContainerImage(bytes, length, EmptyBlocks::Refuse, loaded))
        return false;
    *this = std::move(loaded);
    return true;
}

CKELTexture::CKELTexture(const uint8_t* memory, uint64_t length)
{
    CKELTexture loaded;
    if (ReadContainerImage(memory, length, EmptyBlocks::Skip, loaded))
        *this = std::move(loaded);
}

// ---- Writing ----------------------------------------------------------------

bool CKELTexture::WriteKELFile(std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    if (!HeaderMatchesBuffer() || !HasStorableKELHeaderFields(*this))
        return false;

    // Everything that can refuse the texture is decided before the first
    // byte: empty blocks (which cannot be stored) and the special layouts.
    uint64_t blockBytes = 0;
    for (const auto& code : metaData)
        for (const auto& entry : code.second)
        {
            if (entry.second.data.empty())
                return false;
            blockBytes += MetaDataBlockOverhead + entry.second.data.size();
        }
    if (blockBytes > 0xFFFFFFFFull)
        return false;

    const uint64_t format = pixelFormat.PixelTypeID;
    uint64_t sectionSize = dataSize;
    uint64_t baseTotal = 0, extraTotal = 0;
    if (format == BASISU_ETC1S)
    {
        sectionSize = 0;
        if (!ForEachETC1SImage(*this, [&](uint32_t, uint32_t, uint32_t, uint32_t, const BasisImageDescriptor& image) {
                sectionSize += image.GetStoredLength();
                return true;
            }) ||
            sectionSize == 0)
            return false;
    }
    else if (IsKELTCHDRFormat(format) && !GetHDRLayerRunSizes(*this, baseTotal, extraTotal))
        return false;

    ByteWriter writer(bytes);
    writer.Reserve(TextureHeaderSize + blockBytes + sectionSize);
    uint8_t head[TextureHeaderSize];
    WriteHeaderBytes(head);
    writer.WriteBytes(head, TextureHeaderSize - 4);
    // The size the blocks really take, which the reader relies on.
    writer.WriteU32(uint32_t(blockBytes));
    for (const auto& code : metaData)
        for (const auto& entry : code.second)
        {
            writer.WriteU32(entry.second.devFOURCC);
            writer.WriteU32(entry.second.key);
            writer.WriteU32(entry.second.GetDataSize());
            writer.WriteBytes(entry.second.data.data(), entry.second.data.size());
        }

    if (format == BASISU_ETC1S)
        return ForEachETC1SImage(*this, [&](uint32_t level, uint32_t member, uint32_t face, uint32_t slice,
                                            const BasisImageDescriptor& image) {
            const uint8_t* source = GetDataPointer(level, member, face, slice);
            if (source == nullptr)
                return false;
            writer.WriteBytes(source, image.GetStoredLength());
            return true;
        });
    if (IsKELTCHDRFormat(format))
    {
        // Base layers first, then the extra layers, each in surface order.
        for (const bool extraLayers : {false, true})
            if (!ForEachSurface(*this, [&](uint32_t level, uint32_t member, uint32_t face) {
                    const uint64_t base = GetHDRBaseLayerSize(*this, level);
                    const uint64_t size = GetDataSize(int32_t(level), false, false);
                    const uint8_t* surface = GetDataPointer(level, member, face, 0);
                    if (surface == nullptr)
                        return false;
                    if (extraLayers)
                        writer.WriteBytes(surface + base, size - base);
                    else
                        writer.WriteBytes(surface, base);
                    return true;
                }))
                return false;
        return true;
    }
    writer.WriteBytes(GetData(), dataSize);
    return true;
}

} // namespace keltexture
