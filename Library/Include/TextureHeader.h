// The texture header: shape, format and meta data of a texture, and the size
// rules for every format the library knows.
#pragma once

#include "PixelFormat.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keltexture
{

// One meta-data block. Its bytes live in `data`, so the data size is always
// the vector's size and can never disagree with it.
struct MetaDataBlock
{
    uint32_t devFOURCC = 0;
    uint32_t key = 0;
    std::vector<uint8_t> data;

    MetaDataBlock() = default;
    MetaDataBlock(uint32_t fourCC, uint32_t blockKey, std::vector<uint8_t> bytes = {})
        : devFOURCC(fourCC), key(blockKey), data(std::move(bytes))
    {
    }
    MetaDataBlock(uint32_t fourCC, uint32_t blockKey, const void* bytes, size_t size);

    uint32_t GetDataSize() const { return uint32_t(data.size()); }
    bool IsEmpty() const { return devFOURCC == 0 && key == 0 && data.empty(); }

    // Copies `count` bytes from `offset`; bytes the block does not hold read
    // as zero, so a short fixed-payload block is never read past its end.
    void ReadBytes(size_t offset, void* out, size_t count) const;
};

// Blocks by four-character code, then by key, both ascending: the order in
// which containers write them.
using MetaDataMap = std::map<uint32_t, std::map<uint32_t, MetaDataBlock>>;

// Bytes of the fixed part of the header as stored in the version-3 container.
constexpr size_t TextureHeaderSize = 52;
// Every block costs 12 bytes (code, key, size) on top of its data.
constexpr uint32_t MetaDataBlockOverhead = 12;
// Textures hold less than 4 GiB: sizes at or above this are refused.
constexpr uint64_t MaxTextureDataSize = 0xFFFFFFFFull;

class TextureHeader
{
public:
    uint32_t version = VorluneFourCC;
    uint32_t flags = 0;
    PixelType pixelFormat = PixelType(NumCompressedPixelFormats);
    uint32_t colourSpace = Linear;
    uint32_t channelType = UnsignedByteNorm;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t depth = 0;
    uint32_t numArrayMembers = 0;
    uint32_t numFaces = 0;
    uint32_t numMipMaps = 0;
    uint32_t metaDataSize = 0;
    MetaDataMap metaData;

    static constexpr uint32_t FlagFileCompressed = 1;
    static constexpr uint32_t FlagPremultiplied = 2;

    TextureHeader() = default;
    // Note: height before width, as in the container.
    TextureHeader(PixelType format, uint32_t height, uint32_t width, uint32_t depth = 1,
                  uint32_t numMipMaps = 1, uint32_t numArrayMembers = 1, uint32_t numFaces = 1,
                  uint32_t colourSpace = Linear, uint32_t channelType = UnsignedByteNorm,
                  bool preMultiplied = false);

    // The 52 little-endian header bytes of the version-3 container.
    void WriteHeaderBytes(uint8_t out[TextureHeaderSize]) const;
    // Sets the twelve fields from 52 bytes; the meta-data map is not touched.
    void ReadHeaderBytes(const uint8_t in[TextureHeaderSize]);

    // Dimensions of a MIP level: 0 past the last level, else max(1, dim >> level).
    uint32_t GetWidth(uint32_t level = 0) const;
    uint32_t GetHeight(uint32_t level = 0) const;
    uint32_t GetDepth(uint32_t level = 0) const;

    // Bytes of one level (mipLevel < 0: all levels), for one or all array
    // members and faces, as the container stores it in 32 bits; 0 when the
    // size is 4 GiB or more.
    uint32_t GetDataSize(int32_t mipLevel = -1, bool allSurfaces = true, bool allFaces = true) const;
    // The same size in checked 64-bit arithmetic; false when it overflows.
    bool GetDataSize64(uint64_t& size, int32_t mipLevel = -1, bool allSurfaces = true,
                       bool allFaces = true) const;
    // Depth slices of one surface stack over the first n levels.
    uint32_t CountDepthSlices(uint32_t n) const;
    // Images of a Basis Universal texture: one per depth slice of every face
    // of every array member at every MIP level.
    uint64_t GetSurfaceCount() const
    {
        return uint64_t(numFaces) * numArrayMembers * CountDepthSlices(numMipMaps);
    }

    // 1 + floor(log2(largest dimension)): the longest MIP chain of this shape.
    uint32_t GetMaxMipLevels() const;
    // A header the library can hold: a MIP count within the chain, a total
    // size below 4 GiB, KELTC HDR data only in 2D.
    bool IsValid() const;

    bool IsPreMultiplied() const { return (flags & FlagPremultiplied) != 0; }

    // Variable type per channel: from the PerChannelType block when present,
    // else channelType; all four entries are written.
    void GetChannelTypes(std::array<uint32_t, 4>& types) const;
    void SetChannelType(uint32_t type);
    void SetPerChannelType(const std::array<uint32_t, 4>& types);

    // Stores a copy of the block, replacing one under the same code and key.
    // False (nothing changed) when the meta-data size would pass 32 bits.
    bool AddMetaData(const MetaDataBlock& block);
    void RemoveMetaData(uint32_t devFOURCC, uint32_t key);
    // A copy of the block, or an empty block.
    MetaDataBlock GetMetaDataBlock(uint32_t devFOURCC, uint32_t key) const;
    // The stored block, or null; valid until the map changes.
    const MetaDataBlock* FindMetaDataBlock(uint32_t devFOURCC, uint32_t key) const;
    bool HasMetaData(uint32_t devFOURCC, uint32_t key) const { return FindMetaDataBlock(devFOURCC, key) != nullptr; }
    // Recomputes metaDataSize from the blocks; false if it passes 32 bits.
    bool UpdateMetaDataSize();

    uint32_t GetOrientation(uint32_t axis) const;
    void SetOrientation(uint32_t flags);
    bool IsBumpMap() const { return HasMetaData(VorluneFourCC, BumpData); }
    void SetBumpMap(float scale, const std::string& order);
    void SetBorder(uint32_t x, uint32_t y, uint32_t z);
    // Range scale of RGBM/RGBD data: the MaxRange block, 1.0 when absent.
    float GetMaxRange() const;

    // KTX key/value data (KTX 1.1 and 2.0). Reading walks `byteCount` bytes
    // of pairs (the caller makes sure they exist) and applies the keys the
    // library knows: the orientation (reset to Right, Down, In first), an
    // incomplete cube map's face order, and the format keys while the pixel
    // format is still unset. A pair that runs past the end stops the walk.
    void ReadKTXKeyValueData(const uint8_t* bytes, uint64_t byteCount);
    // Appends one whole pair, padded to 4 bytes: which 0 is "KTXorientation",
    // which 1 "KTXwriter" (KTX 2.0 only; KTX 1.1 gets an empty pair).
    void BuildKTXKeyValue(uint32_t which, std::vector<uint8_t>& bytes, bool isKTX2) const;
};

// Bytes of one KELTC HDR surface of one level; 0 outside formats 55 to 58.
uint32_t GetKELTCHDRDataSize(uint32_t width, uint32_t height, uint64_t format);

uint32_t CountTextureAtlasMembers(const TextureHeader& header, const MetaDataBlock& atlas);

} // namespace keltexture
