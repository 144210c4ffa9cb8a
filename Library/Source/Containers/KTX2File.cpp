// KTX 2.0 files, little-endian:
//
//   the 80-byte header, the level index (24 bytes per MIP level, level 0
//   first), the data-format descriptor, the key/value data, zero padding,
//   the BasisLZ global data (BASISU_ETC1S only), then the level data with the
//   smallest level first.
//
// Formats with a Vulkan equivalent are stored under their VkFormat. The two
// Basis Universal formats have none: BASISU_UASTC is stored as plain UASTC
// blocks with a UASTC descriptor, BASISU_ETC1S with BasisLZ supercompression,
// whose global data the texture keeps in its SupercompressionGlobalData block.
#include "Core/FileIO.h"
#include "Containers/BasisGlobalData.h"
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Containers/Formats.h"
#include "Containers/DataFormatDescriptor.h"
#include "GraphicsAPIEnums.h"
#include "GraphicsAPIFormats.h"
#include "Core/Utilities.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace keltexture
{

namespace
{
constexpr uint32_t KTX2HeaderSize = 80;
constexpr uint32_t KTX2LevelIndexEntrySize = 24;
constexpr uint32_t SupercompressionNone = 0;
constexpr uint32_t SupercompressionBasisLZ = 1;
// The BasisLZ global data starts on a multiple of 8 bytes.
constexpr uint32_t GlobalDataAlignment = 8;

// Descriptor bytes the reader looks at: the total size, the block header up
// to the colour model and transfer function, and for UASTC the first
// sample's channel byte.
constexpr uint32_t DFDBytesRead = 16;
constexpr uint32_t DFDBytesReadUASTC = 32;
constexpr uint32_t DFDColourModelByte = 12;
constexpr uint32_t DFDTransferByte = 14;
constexpr uint32_t DFDFirstChannelByte = 31;
// UASTC channel ids run from 0 (RGB) to 5 (RRRG).
constexpr uint32_t MaxUASTCChannelId = 5;

struct KTX2Header
{
    uint32_t vkFormat = 0;
    uint32_t typeSize = 0;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    uint32_t pixelDepth = 0;
    uint32_t layerCount = 0;
    uint32_t faceCount = 0;
    uint32_t levelCount = 0;
    uint32_t supercompressionScheme = 0;
    uint32_t dfdByteOffset = 0;
    uint32_t dfdByteLength = 0;
    uint32_t kvdByteOffset = 0;
    uint32_t kvdByteLength = 0;
    uint64_t sgdByteOffset = 0;
    uint64_t sgdByteLength = 0;
};

struct KTX2Level
{
    uint64_t byteOffset = 0;
    uint64_t byteLength = 0;
    uint64_t uncompressedByteLength = 0;
};

KTX2Header ParseHeader(const uint8_t* p)
{
    KTX2Header h;
    h.vkFormat = LoadU32(p + 12);
    h.typeSize = LoadU32(p + 16);
    h.pixelWidth = LoadU32(p + 20);
    h.pixelHeight = LoadU32(p + 24);
    h.pixelDepth = LoadU32(p + 28);
    h.layerCount = LoadU32(p + 32);
    h.faceCount = LoadU32(p + 36);
    h.levelCount = LoadU32(p + 40);
    h.supercompressionScheme = LoadU32(p + 44);
    h.dfdByteOffset = LoadU32(p + 48);
    h.dfdByteLength = LoadU32(p + 52);
    h.kvdByteOffset = LoadU32(p + 56);
    h.kvdByteLength = LoadU32(p + 60);
    h.sgdByteOffset = LoadU64(p + 64);
    h.sgdByteLength = LoadU64(p + 72);
    return h;
}

void WriteHeader(ByteWriter& writer, const KTX2Header& h)
{
    writer.WriteBytes(KTX20Identifier, sizeof(KTX20Identifier));
    for (uint32_t value : {h.vkFormat, h.typeSize, h.pixelWidth, h.pixelHeight, h.pixelDepth, h.layerCount,
                           h.faceCount, h.levelCount, h.supercompressionScheme, h.dfdByteOffset, h.dfdByteLength,
                           h.kvdByteOffset, h.kvdByteLength})
        writer.WriteU32(value);
    writer.WriteU64(h.sgdByteOffset);
    writer.WriteU64(h.sgdByteLength);
}

// The shapes the library refuses in a KTX 2.0 file: arrays of volumes, and
// cube maps that are volumes or have faces that are not square.
bool IsStorableShape(uint32_t width, uint32_t height, uint32_t depth, uint32_t layers, uint32_t faces)
{
    if (layers > 1 && depth > 1)
        return false;
    return faces < 2 || (depth < 2 && width == height);
}

// True when [offset, offset + length) lies inside `size` bytes.
bool RangeInside(uint64_t offset, uint64_t length, uint64_t size)
{
    uint64_t end = 0;
    return CheckedAdd(offset, length, end) && end <= size;
}

uint32_t ColourSpaceFromTransfer(const uint8_t* dfd)
{
    return dfd[DFDTransferByte] == DFDTransferSRGB ? uint32_t(sRGB) : uint32_t(Linear);
}

// Alignment of the level data of a block format by VkFormat (16 or 8 bytes:
// the bytes of one block), 0 for the other formats. VkFormat 0 marks the
// Basis Universal formats, whose blocks have 16 bytes.
uint32_t GetKTX2BlockAlignment(uint32_t vkFormat)
{
    const auto in = [vkFormat](uint32_t first, uint32_t last) { return vkFormat >= first && vkFormat <= last; };
    if (vkFormat == VK::UNDEFINED || in(VK::BC2_UNORM_BLOCK, VK::BC3_SRGB_BLOCK) ||
        in(VK::BC5_UNORM_BLOCK, VK::BC7_SRGB_BLOCK) ||
        in(VK::ETC2_R8G8B8A8_UNORM_BLOCK, VK::ETC2_R8G8B8A8_SRGB_BLOCK) ||
        in(VK::EAC_R11G11_UNORM_BLOCK, VK::ASTC_12x12_SRGB_BLOCK) ||
        in(VK::ASTC_4x4_SFLOAT_BLOCK_EXT, VK::ASTC_12x12_SFLOAT_BLOCK_EXT))
        return 16;
    if (in(VK::BC1_RGB_UNORM_BLOCK, VK::BC1_RGBA_SRGB_BLOCK) || in(VK::BC4_UNORM_BLOCK, VK::BC4_SNORM_BLOCK) ||
        in(VK::ETC2_R8G8B8_UNORM_BLOCK, VK::ETC2_R8G8B8A1_SRGB_BLOCK) ||
        in(VK::EAC_R11_UNORM_BLOCK, VK::EAC_R11_SNORM_BLOCK) ||
        in(VK::KELTC1_2BPP_UNORM_BLOCK_ZYR, VK::KELTC2_4BPP_SRGB_BLOCK_ZYR))
        return 8;
    return 0;
}

// Alignment of a level's data: that of the block, else the bytes of a texel.
uint32_t GetKTX2Alignment(uint32_t vkFormat, PixelType pixelFormat)
{
    const uint32_t block = GetKTX2BlockAlignment(vkFormat);
    return block != 0 ? block : std::max<uint32_t>(1, GetBitsPerPixel(pixelFormat) / 8);
}

// The size of the data type of a texel: 1 for block formats, the whole texel
// for the packed formats whose channels are not whole bytes, else one channel.
uint32_t GetKTX2TypeSize(uint32_t vkFormat, PixelType pixelFormat)
{
    if (GetKTX2BlockAlignment(vkFormat) != 0)
        return 1;
    const uint32_t bitsPerPixel = GetBitsPerPixel(pixelFormat);
    switch (vkFormat)
    {
    case VK::R4G4B4A4_UNORM_PACK16:
    case VK::R5G6B5_UNORM_PACK16:
    case VK::R5G5B5A1_UNORM_PACK16:
    case VK::A1R5G5B5_UNORM_PACK16:
    case VK::B10G11R11_UFLOAT_PACK32:
    case VK::E5B9G9R9_UFLOAT_PACK32:
        return bitsPerPixel / 8;
    default:
        break;
    }
    const uint32_t channels = GetChannelCount(pixelFormat);
    return channels == 0 ? 1 : std::max<uint32_t>(1, bitsPerPixel / channels / 8);
}

// ---- Reading ----------------------------------------------------------------

// Checks the header conditions (a MIP count within the chain among them) and
// that the descriptor and key/value data lie inside the file, and sets the
// shape of `texture`.
bool ReadKTX2Shape(const KTX2Header& h, uint64_t fileLength, CKELTexture& texture)
{
    if (h.pixelWidth == 0 || (h.pixelHeight == 0 && h.pixelDepth != 0) || h.faceCount == 0)
        return false;
    texture.width = h.pixelWidth;
    texture.height = std::max<uint32_t>(1, h.pixelHeight);
    texture.depth = std::max<uint32_t>(1, h.pixelDepth);
    texture.numArrayMembers = std::max<uint32_t>(1, h.layerCount);
    texture.numFaces = h.faceCount;
    texture.numMipMaps = std::max<uint32_t>(1, h.levelCount);
    if (!IsStorableShape(texture.width, texture.height, texture.depth, texture.numArrayMembers, texture.numFaces) ||
        texture.numMipMaps > texture.GetMaxMipLevels())
        return false;

    // The descriptor runs up to the key/value data and holds at least the
    // fields read from it; both lie inside the file.
    return h.dfdByteLength >= DFDBytesRead && h.kvdByteOffset >= h.dfdByteOffset &&
           h.kvdByteOffset - h.dfdByteOffset == h.dfdByteLength &&
           RangeInside(h.dfdByteOffset, h.dfdByteLength, fileLength) &&
           RangeInside(h.kvdByteOffset, h.kvdByteLength, fileLength);
}

// The header with its pixel format set accepts the file: a format with a
// size, a MIP count within the chain, less than 4 GiB of data.
bool HasStorableSize(const CKELTexture& texture)
{
    uint64_t size = 0;
    return texture.IsValid() && texture.GetDataSize64(size) && size != 0;
}

// Level data without supercompression: each level in one piece at its offset.
bool ReadUncompressedLevels(const std::vector<KTX2Level>& levels, const uint8_t* bytes, uint64_t length,
                            CKELTexture& texture)
{
    for (uint32_t i = 0; i < texture.numMipMaps; ++i)
    {
        const uint64_t size = texture.GetDataSize(int32_t(i), true, true);
        if (levels[i].byteLength < size || !RangeInside(levels[i].byteOffset, size, length))
            return false;
    }
    uint64_t dataSize = 0;
    texture.GetDataSize64(dataSize);
    // One level of a loaded file stays in the file's bytes.
    if (texture.numMipMaps == 1)
        if (std::shared_ptr<uint8_t[]> borrowed = BorrowFileBytes(bytes + levels[0].byteOffset, dataSize))
        {
            texture.SetDataBuffer(std::move(borrowed), dataSize);
            return true;
        }
    // The levels cover the whole buffer: nothing needs clearing first.
    texture.SetDataBuffer(CKELTexture::AllocateBuffer(dataSize, false), dataSize);
    for (uint32_t i = 0; i < texture.numMipMaps; ++i)
        std::memcpy(texture.GetDataPointer(i), bytes + levels[i].byteOffset,
                    size_t(texture.GetDataSize(int32_t(i), true, true)));
    return true;
}

// BasisLZ level data: every image's colour and alpha slice, found through the
// image descriptors at their offsets inside their level, go to the start of
// the image's share of its surface, the alpha slice right after the colour.
bool ReadBasisLZLevels(const std::vector<KTX2Level>& levels, const uint8_t* bytes, uint64_t length,
                       CKELTexture& texture)
{
    for (const KTX2Level& level : levels)
        if (!RangeInside(level.byteOffset, level.byteLength, length))
            return false;
    const auto slicesInside = [&](uint32_t level, const BasisImageDescriptor& image) {
        const uint64_t size = levels[level].byteLength;
        return RangeInside(image.rgbSliceByteOffset, image.rgbSliceByteLength, size) &&
               RangeInside(image.alphaSliceByteOffset, image.alphaSliceByteLength, size);
    };
    if (!ForEachETC1SImage(texture, [&](uint32_t level, uint32_t, uint32_t, uint32_t,
                                        const BasisImageDescriptor& image) { return slicesInside(level, image); }))
        return false;

    uint64_t dataSize = 0;
    texture.GetDataSize64(dataSize);
    texture.SetDataBuffer(CKELTexture::AllocateBuffer(dataSize), dataSize);
    return ForEachETC1SImage(texture, [&](uint32_t level, uint32_t member, uint32_t face, uint32_t slice,
                                          const BasisImageDescriptor& image) {
        uint8_t* target = texture.GetDataPointer(level, member, face, slice);
        if (target == nullptr)
            return false;
        const uint8_t* levelData = bytes + levels[level].byteOffset;
        std::memcpy(target, levelData + image.rgbSliceByteOffset, image.rgbSliceByteLength);
        std::memcpy(target + image.rgbSliceByteLength, levelData + image.alphaSliceByteOffset,
                    image.alphaSliceByteLength);
        return true;
    });
}

// Checks the head of BasisLZ global data against its size and the images of
// the texture, all in 64 bits, and the reserved bits of its selector codebook.
bool IsUsableGlobalData(const uint8_t* global, uint64_t size, uint64_t images)
{
    if (size < BasisGlobalDataHeadSize)
        return false;
    const uint64_t endpoints = LoadU32(global + 4);
    const uint64_t selectors = LoadU32(global + 8);
    const uint64_t tables = LoadU32(global + 12);
    const uint64_t extended = LoadU32(global + 16);
    uint64_t needed = 0;
    if (endpoints == 0 || selectors == 0 || tables == 0 || extended != 0 ||
        !CheckedMultiply(images, BasisImageDescriptorSize, needed) ||
        !CheckedAdd(needed, BasisGlobalDataHeadSize + endpoints + selectors + tables, needed) || needed > size)
        return false;
    const uint64_t selectorStart = BasisGlobalDataHeadSize + images * BasisImageDescriptorSize + endpoints;
    return (global[selectorStart] & BasisReservedSelectorBits) == 0;
}
} // namespace

uint32_t GetKTXPadding(uint32_t alignment, uint64_t offset)
{
    alignment = std::max<uint32_t>(1, alignment);
    const uint64_t unit = uint64_t(alignment) * 4 / ComputeGreatestCommonDivisor(alignment, 4);
    return uint32_t((unit - offset % unit) % unit);
}

bool ReadKTX2File(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    if (bytes == nullptr || length < KTX2HeaderSize ||
        std::memcmp(bytes, KTX20Identifier, sizeof(KTX20Identifier)) != 0)
        return false;
    const KTX2Header h = ParseHeader(bytes);
    CKELTexture loaded;
    if (!ReadKTX2Shape(h, length, loaded))
        return false;

    ByteReader reader(bytes, length);
    if (!reader.Seek(KTX2HeaderSize) || !reader.HasRemaining(uint64_t(loaded.numMipMaps) * KTX2LevelIndexEntrySize))
        return false;
    std::vector<KTX2Level> levels(loaded.numMipMaps);
    for (KTX2Level& level : levels)
    {
        reader.ReadU64(level.byteOffset);
        reader.ReadU64(level.byteLength);
        reader.ReadU64(level.uncompressedByteLength);
    }

    const uint8_t* dfd = bytes + h.dfdByteOffset;
    if (LoadU32(dfd) != h.dfdByteLength)
        return false;
    const uint8_t* keyValues = bytes + h.kvdByteOffset;

    if (h.supercompressionScheme == SupercompressionNone)
    {
        if (h.sgdByteLength != 0)
            return false;
        if (h.vkFormat != 0)
        {
            if (!GetFormatFromVulkan(loaded.pixelFormat, loaded.channelType, loaded.colourSpace, h.vkFormat))
                return false;
        }
        else if (dfd[DFDColourModelByte] == DFDModelUASTC)
        {
            if (h.dfdByteLength < DFDBytesReadUASTC || (dfd[DFDFirstChannelByte] & 0x0F) > MaxUASTCChannelId)
                return false;
            loaded.pixelFormat = PixelType(BASISU_UASTC);
            loaded.SetChannelType(UnsignedByte);
            loaded.colourSpace = ColourSpaceFromTransfer(dfd);
        }
        // Any other descriptor leaves the format unset unless a format key
        // of the key/value data sets it.
        loaded.ReadKTXKeyValueData(keyValues, h.kvdByteLength);
        if (!HasStorableSize(loaded) || !ReadUncompressedLevels(levels, bytes, length, loaded))
            return false;
    }
    else if (h.supercompressionScheme == SupercompressionBasisLZ && h.sgdByteLength != 0)
    {
        loaded.ReadKTXKeyValueData(keyValues, h.kvdByteLength);
        loaded.pixelFormat = PixelType(BASISU_ETC1S);
        loaded.SetChannelType(UnsignedByte);
        loaded.colourSpace = ColourSpaceFromTransfer(dfd);
        if (!HasStorableSize(loaded) || !RangeInside(h.sgdByteOffset, h.sgdByteLength, length) ||
            !IsUsableGlobalData(bytes + h.sgdByteOffset, h.sgdByteLength, loaded.GetSurfaceCount()) ||
            !loaded.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, bytes + h.sgdByteOffset,
                                              size_t(h.sgdByteLength))) ||
            !ReadBasisLZLevels(levels, bytes, length, loaded))
            return false;
    }
    else
        return false;

    texture = std::move(loaded);
    return true;
}

bool CKELTexture::WriteKTX2File(std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    if (!HeaderMatchesBuffer() || !IsStorableShape(width, height, depth, numArrayMembers, numFaces))
        return false;

    const uint64_t format = pixelFormat.PixelTypeID;
    const DFDSuffix suffix = colourSpace == sRGB ? DFDSuffix::SRGB : DFDSuffix::UNORM;
    KTX2Header h;
    DataFormatDescriptor dfd;
    std::vector<KTX2Level> levels(numMipMaps);
    // BasisLZ: the global data as written, and each level's slices in order.
    std::vector<uint8_t> globalData;
    struct Slice
    {
        const uint8_t* bytes;
        uint64_t length;
    };
    std::vector<std::vector<Slice>> levelSlices(numMipMaps);
    if (format == BASISU_ETC1S)
    {
        const MetaDataBlock* global = FindMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
        uint64_t described = 0;
        if (global == nullptr || global->data.empty() || !CountBasisImageDescriptors(*global, described) ||
            described < GetSurfaceCount())
            return false;
        bool hasAlpha = false;
        for (uint64_t i = 0; i < described; ++i)
            hasAlpha = hasAlpha || GetBasisImageDescriptor(*global, i).alphaSliceByteLength != 0;
        dfd = CreateCompressedDFD(hasAlpha ? DFDCompressionScheme::ETC1S_RGBA : DFDCompressionScheme::ETC1S, 4, 4, 1,
                                  suffix);
        // Supercompressed data has no fixed bytes per block.
        dfd[DFDWordBytesPlane0] = 0;
        h.supercompressionScheme = SupercompressionBasisLZ;

        // The images of a level follow each other, each its colour slice and
        // then its alpha slice. The descriptors' offsets are written to match
        // that layout, whatever the block held.
        globalData = global->data;
        uint64_t image = 0;
        if (!ForEachETC1SImage(*this, [&](uint32_t level, uint32_t member, uint32_t face, uint32_t slice,
                                          const BasisImageDescriptor& d) {
                uint8_t* entry = globalData.data() + BasisGlobalDataHeadSize + image++ * BasisImageDescriptorSize;
                const uint64_t rgbOffset = levels[level].byteLength;
                const uint64_t alphaOffset = d.alphaSliceByteLength != 0 ? rgbOffset + d.rgbSliceByteLength : 0;
                if (alphaOffset > 0xFFFFFFFFu || rgbOffset > 0xFFFFFFFFu)
                    return false;
                StoreU32(entry + 4, uint32_t(rgbOffset));
                StoreU32(entry + 12, uint32_t(alphaOffset));
                levels[level].byteLength += d.GetStoredLength();
                levelSlices[level].push_back({GetDataPointer(level, member, face, slice), d.GetStoredLength()});
                return true;
            }))
            return false;
    }
    else if (format == BASISU_UASTC)
    {
        // Described as RGBA whatever the data's alpha.
        dfd = CreateCompressedDFD(DFDCompressionScheme::UASTC_RGBA, 4, 4, 1, suffix);
    }
    else
    {
        if (!GetVulkanFormat(pixelFormat, channelType, colourSpace, h.vkFormat) || h.vkFormat == 0)
            return false;
        dfd = CreateDFDForVkFormat(h.vkFormat);
        if (dfd.empty())
            return false;
    }

    std::vector<uint8_t> keyValues;
    BuildKTXKeyValue(0, keyValues, true);
    BuildKTXKeyValue(1, keyValues, true);

    h.typeSize = GetKTX2TypeSize(h.vkFormat, pixelFormat);
    h.pixelWidth = width;
    // A height of 1 marks a 1D texture, except for cube maps, whose faces
    // are square, and volumes, which have a height.
    h.pixelHeight = height == 1 && numFaces == 1 && depth == 1 ? 0 : height;
    h.pixelDepth = depth == 1 ? 0 : depth;
    h.layerCount = numArrayMembers == 1 ? 0 : numArrayMembers;
    h.faceCount = numFaces;
    h.levelCount = numMipMaps;
    h.dfdByteOffset = KTX2HeaderSize + KTX2LevelIndexEntrySize * numMipMaps;
    h.dfdByteLength = uint32_t(dfd.size() * 4);
    h.kvdByteOffset = h.dfdByteOffset + h.dfdByteLength;
    h.kvdByteLength = uint32_t(keyValues.size());
    const uint64_t kvdEnd = uint64_t(h.kvdByteOffset) + h.kvdByteLength;

    // Level offsets, the smallest level first.
    uint64_t next = 0;
    if (h.supercompressionScheme == SupercompressionBasisLZ)
    {
        h.sgdByteOffset = kvdEnd + (GlobalDataAlignment - kvdEnd % GlobalDataAlignment) % GlobalDataAlignment;
        h.sgdByteLength = globalData.size();
        next = h.sgdByteOffset + h.sgdByteLength;
        for (uint32_t i = numMipMaps; i-- > 0;)
        {
            levels[i].byteOffset = next;
            next += levels[i].byteLength;
        }
    }
    else
    {
        const uint32_t alignment = GetKTX2Alignment(h.vkFormat, pixelFormat);
        next = kvdEnd + GetKTXPadding(alignment, kvdEnd);
        for (uint32_t i = numMipMaps; i-- > 0;)
        {
            levels[i].byteOffset = next;
            levels[i].byteLength = levels[i].uncompressedByteLength = GetDataSize(int32_t(i), true, true);
            next += levels[i].byteLength + GetKTXPadding(alignment, levels[i].byteLength);
        }
    }

    ByteWriter writer(bytes);
    writer.Reserve(next);
    WriteHeader(writer, h);
    for (const KTX2Level& level : levels)
    {
        writer.WriteU64(level.byteOffset);
        writer.WriteU64(level.byteLength);
        writer.WriteU64(level.uncompressedByteLength);
    }
    for (uint32_t word : dfd)
        writer.WriteU32(word);
    writer.WriteBytes(keyValues.data(), keyValues.size());
    if (h.supercompressionScheme == SupercompressionBasisLZ)
    {
        writer.WriteZeros(h.sgdByteOffset - kvdEnd);
        writer.WriteBytes(globalData.data(), globalData.size());
        for (uint32_t i = numMipMaps; i-- > 0;)
            for (const Slice& slice : levelSlices[i])
                writer.WriteBytes(slice.bytes, slice.length);
        return true;
    }
    for (uint32_t i = numMipMaps; i-- > 0;)
    {
        writer.WriteZeros(levels[i].byteOffset - writer.Size());
        writer.WriteBytes(GetDataPointer(i), levels[i].byteLength);
    }
    return true;
}

} // namespace keltexture
