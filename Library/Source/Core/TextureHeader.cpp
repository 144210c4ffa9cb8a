/*
 * Writes and reads the header's thirteen 32-bit words, derives per-level dimensions and data sizes
 * with every product and sum checked for 64-bit overflow, and checks that a header's shape is
 * usable. Meta data blocks sit in a map keyed by four-character code, then by key, and
 * metaDataSize is kept as a running total of each block's data plus MetaDataBlockOverhead:
 * AddMetaData and RemoveMetaData adjust it, and UpdateMetaDataSize recomputes it. Channel types,
 * orientation, bump map, border and maximum range are each stored as one block under
 * VorluneFourCC.
 */
#include "TextureHeader.h"

#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"

#include <algorithm>
#include <cstring>

namespace keltexture
{

MetaDataBlock::MetaDataBlock(uint32_t fourCC, uint32_t blockKey, const void* bytes, size_t size)
    : devFOURCC(fourCC), key(blockKey)
{
    // A null pointer or a zero size leaves data empty, giving a block with no payload.
    if (bytes != nullptr && size != 0)
        data.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
}

void MetaDataBlock::ReadBytes(size_t offset, void* out, size_t count) const
{
    auto* dst = static_cast<uint8_t*>(out);
    // Zeroing first makes bytes past the end of data read as 0: reading 4 bytes at offset 2 of a
    // 3-byte block gives byte 2, then three zeros.
    std::memset(dst, 0, count);
    if (offset >= data.size())
        return;
    std::memcpy(dst, data.data() + offset, std::min(count, data.size() - offset));
}

TextureHeader::TextureHeader(PixelType format, uint32_t h, uint32_t w, uint32_t d, uint32_t mips,
                             uint32_t members, uint32_t faces, uint32_t colour, uint32_t type,
                             bool preMultiplied)
    : flags(preMultiplied ? FlagPremultiplied : 0), pixelFormat(format), colourSpace(colour),
      channelType(type), height(h), width(w), depth(d), numArrayMembers(members), numFaces(faces),
      numMipMaps(mips)
{
}

void TextureHeader::WriteHeaderBytes(uint8_t out[TextureHeaderSize]) const
{
    // The offsets must match ReadHeaderBytes word for word; the pixel format goes out as two
    // 32-bit halves at 8 and 12 and comes back as one 64-bit load at 8.
    StoreU32(out + 0, version);
    StoreU32(out + 4, flags);
    StoreU32(out + 8, pixelFormat.Low());
    StoreU32(out + 12, pixelFormat.High());
    StoreU32(out + 16, colourSpace);
    StoreU32(out + 20, channelType);
    StoreU32(out + 24, height);
    StoreU32(out + 28, width);
    StoreU32(out + 32, depth);
    StoreU32(out + 36, numArrayMembers);
    StoreU32(out + 40, numFaces);
    StoreU32(out + 44, numMipMaps);
    StoreU32(out + 48, metaDataSize);
}

void TextureHeader::ReadHeaderBytes(const uint8_t in[TextureHeaderSize])
{
    version = LoadU32(in + 0);
    flags = LoadU32(in + 4);
    pixelFormat = PixelType(LoadU64(in + 8));
    colourSpace = LoadU32(in + 16);
    channelType = LoadU32(in + 20);
    height = LoadU32(in + 24);
    width = LoadU32(in + 28);
    depth = LoadU32(in + 32);
    numArrayMembers = LoadU32(in + 36);
    numFaces = LoadU32(in + 40);
    numMipMaps = LoadU32(in + 44);
    metaDataSize = LoadU32(in + 48);
}

namespace
{
// The last level whose dimensions can differ: every later one is 1 x 1 x 1.
constexpr uint32_t LastDistinctLevel = 31;

// max(1, dimension >> level), safe for levels of 32 and more.
uint32_t LevelDimension(uint32_t dimension, uint32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such levels are answered
    // first; width 1000 gives 125 at level 3 and max(1, 0) = 1 at level 10.
    if (level > LastDistinctLevel)
        return 1;
    return std::max<uint32_t>(1, dimension >> level);
}

uint64_t RoundUp(uint64_t value, uint64_t multiple)
{
    // A multiple of 0 or 1 leaves the value as it is, which also keeps the division off zero;
    // RoundUp(13, 4) is 16.
    return multiple <= 1 ? value : (value + multiple - 1) / multiple * multiple;
}

// Bits of one surface (one member, one face) of a level, or false on overflow.
bool LevelBits(PixelType format, uint32_t w, uint32_t h, uint32_t d, uint64_t& bits)
{
    const uint64_t id = format.PixelTypeID;
    bits = 0;
    if (IsUncompressed(format))
    {
        uint64_t texels = 0;
        // w times h cannot overflow, as both are below 2^32; only the later products are checked.
        return !__builtin_mul_overflow(uint64_t(w) * uint64_t(h), uint64_t(d), &texels) &&
               !__builtin_mul_overflow(texels, uint64_t(GetBitsPerPixel(format)), &bits);
    }
    if (IsKELTCHDRFormat(id))
    {
        // The HDR size rule ignores depth. The rounded dimensions reach 2^32,
        // so their products can pass 64 bits: checked like the others.
        const bool firstGen = id <= KELTCI_HDR_8bpp;
        // Formats with ids up to KELTCI_HDR_8bpp round both dimensions to 8, the rest to 4.
        const uint64_t W = RoundUp(w, firstGen ? 8 : 4);
        const uint64_t H = RoundUp(h, firstGen ? 8 : 4);
        // For KELTCI_HDR_6bpp at 10 x 10: W = H = 16, extraW = 16, area 256, extraArea 256, so 128
        // + 64 = 192 bytes, 1536 bits, as GetKELTCHDRDataSize gives.
        const uint64_t extraW = id == KELTCI_HDR_6bpp ? RoundUp(W, 16) : id == KELTCII_HDR_6bpp ? RoundUp(W, 8) : 0;
        uint64_t area = 0, extraArea = 0, bytes = 0;
        if (__builtin_mul_overflow(W, H, &area) || __builtin_mul_overflow(extraW, H, &extraArea))
            return false;
        // 6 bpp: half a byte per texel plus a quarter byte per texel of the
        // rounded extra width; 8 bpp: one byte per texel.
        bytes = extraW != 0 ? area / 2 + extraArea / 4 : area / 2 + area / 2;
        return !__builtin_mul_overflow(bytes, uint64_t(8), &bits);
    }
    uint32_t bx, by, bz;
    GetMinimumDimensions(format, bx, by, bz);
    if (IsASTCFormat(id))
    {
        // Every ASTC block is 128 bits whatever its footprint: 10 x 10 x 1 in 6 x 6 blocks takes 2
        // x 2 x 1 = 4 blocks, 512 bits.
        const uint64_t blocks = ((uint64_t(w) + bx - 1) / bx) * ((uint64_t(h) + by - 1) / by);
        uint64_t all = 0;
        return !__builtin_mul_overflow(blocks, (uint64_t(d) + bz - 1) / bz, &all) &&
               !__builtin_mul_overflow(all, uint64_t(128), &bits);
    }
    // Rounded up to whole blocks each dimension can reach 2^32, so even the
    // area of one slice can pass 64 bits.
    uint64_t area = 0, texels = 0;
    // Other formats pad each dimension to whole blocks: 5 x 5 x 1 with 4 x 4 x 1 blocks becomes 8
    // x 8 x 1 = 64 texels, times the bits per pixel.
    return !__builtin_mul_overflow(RoundUp(w, bx), RoundUp(h, by), &area) &&
           !__builtin_mul_overflow(area, RoundUp(d, bz), &texels) &&
           !__builtin_mul_overflow(texels, uint64_t(GetBitsPerPixel(format)), &bits);
}
} // namespace

uint32_t TextureHeader::GetWidth(uint32_t level) const
{
    // Levels at or past numMipMaps report 0, so an absent level is told apart from a 1-texel one.
    return level < numMipMaps ? LevelDimension(width, level) : 0;
}

uint32_t TextureHeader::GetHeight(uint32_t level) const
{
    return level < numMipMaps ? LevelDimension(height, level) : 0;
}

uint32_t TextureHeader::GetDepth(uint32_t level) const
{
    return level < numMipMaps ? LevelDimension(depth, level) : 0;
}

namespace
{
// Bits of the selected levels (mipLevel < 0: all) of one surface; false when
// the 64-bit sum overflows.
bool SelectedLevelBits(const TextureHeader& header, int32_t mipLevel, uint64_t& total)
{
    uint32_t first = 0, last = 0;
    // A mipLevel at or past numMipMaps leaves first and last both 0, selecting no level, so the
    // total is 0.
    if (mipLevel < 0)
        last = header.numMipMaps;
    else if (uint32_t(mipLevel) < header.numMipMaps)
        first = uint32_t(mipLevel), last = first + 1;
    total = 0;
    // From level 32 on every dimension is 1, so the levels past it are all the
    // same size and are counted at once: a MIP count of 2^32 - 1 costs no
    // more than one of 33.
    const uint32_t walked = std::min(last, std::max(first, LastDistinctLevel + 1));
    for (uint32_t i = first; i < walked; ++i)
    {
        uint64_t bits = 0;
        if (!LevelBits(header.pixelFormat, header.GetWidth(i), header.GetHeight(i), header.GetDepth(i), bits) ||
            __builtin_add_overflow(total, bits, &total))
            return false;
    }
    if (walked < last)
    {
        uint64_t bits = 0, repeated = 0;
        if (!LevelBits(header.pixelFormat, 1, 1, 1, bits) ||
            __builtin_mul_overflow(bits, uint64_t(last - walked), &repeated) ||
            __builtin_add_overflow(total, repeated, &total))
            return false;
    }
    return true;
}
} // namespace

uint32_t TextureHeader::GetDataSize(int32_t mipLevel, bool allSurfaces, bool allFaces) const
{
    // A size of 4 GiB or more cannot be told in 32 bits: it is reported as 0,
    // like a shape that holds no data, never as a wrapped size.
    uint64_t size = 0;
    if (!GetDataSize64(size, mipLevel, allSurfaces, allFaces) || size > MaxTextureDataSize)
        return 0;
    return uint32_t(size);
}

bool TextureHeader::GetDataSize64(uint64_t& size, int32_t mipLevel, bool allSurfaces, bool allFaces) const
{
    size = 0;
    uint64_t total = 0;
    if (!SelectedLevelBits(*this, mipLevel, total))
        return false;
    // Bits are summed over all levels before dividing by 8, so the part bytes of small levels add
    // up instead of each being dropped.
    uint64_t bytes = total / 8;
    // Members and faces multiply the size only when asked for; otherwise it covers one member and
    // one face.
    if (allSurfaces && __builtin_mul_overflow(bytes, uint64_t(numArrayMembers), &bytes))
        return false;
    if (allFaces && __builtin_mul_overflow(bytes, uint64_t(numFaces), &bytes))
        return false;
    size = bytes;
    return true;
}

uint32_t TextureHeader::CountDepthSlices(uint32_t n) const
{
    // Depth 8 over 4 levels gives 8 + 4 + 2 + 1 = 15 slices.
    n = std::min(n, numMipMaps);
    uint32_t slices = 0;
    for (uint32_t i = 0; i < n; ++i)
        slices += GetDepth(i);
    return slices;
}

uint32_t TextureHeader::GetMaxMipLevels() const
{
    // The 1 keeps __builtin_clz, undefined on 0, away from zero; a largest dimension of 1000 has
    // 22 leading zeros, so 10 levels.
    const uint32_t largest = std::max({width, height, depth, 1u});
    return 32 - uint32_t(__builtin_clz(largest));
}

bool TextureHeader::IsValid() const
{
    if (numMipMaps > GetMaxMipLevels())
        return false;
    // The HDR size rule ignores depth, so a deeper texture could not be sized.
    if (IsKELTCHDRFormat(pixelFormat.PixelTypeID) && depth > 1)
        return false;
    uint64_t size = 0;
    return GetDataSize64(size) && size <= MaxTextureDataSize;
}

void TextureHeader::GetChannelTypes(std::array<uint32_t, 4>& types) const
{
    // A per-channel block overrides channelType; a block shorter than 4 bytes leaves the missing
    // channels 0 through ReadBytes.
    if (const MetaDataBlock* block = FindMetaDataBlock(VorluneFourCC, PerChannelType))
    {
        uint8_t bytes[4];
        block->ReadBytes(0, bytes, 4);
        for (int i = 0; i < 4; ++i)
            types[i] = bytes[i];
        return;
    }
    types.fill(channelType);
}

void TextureHeader::SetChannelType(uint32_t type)
{
    // Once the block exists, GetChannelTypes reads only it, so a single type must be written into
    // it as well.
    if (HasMetaData(VorluneFourCC, PerChannelType))
        SetPerChannelType({type, type, type, type});
    else
        channelType = type;
}

void TextureHeader::SetPerChannelType(const std::array<uint32_t, 4>& types)
{
    // Each type is cut to one byte; channelType keeps the first channel's type.
    std::vector<uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(types[i]);
    AddMetaData(MetaDataBlock(VorluneFourCC, PerChannelType, std::move(bytes)));
    channelType = types[0];
}

bool TextureHeader::AddMetaData(const MetaDataBlock& block)
{
    // Replacing a block takes back the old block's share, so newSize is the total after the
    // change.
    uint64_t newSize = uint64_t(metaDataSize) + block.data.size() + MetaDataBlockOverhead;
    if (const MetaDataBlock* old = FindMetaDataBlock(block.devFOURCC, block.key))
        newSize -= old->data.size() + MetaDataBlockOverhead;
    // Both limits are checked before anything changes: on false the header is left as it was.
    if (block.data.size() > MaxTextureDataSize || newSize > 0xFFFFFFFFull)
        return false;
    // The copy and any new map nodes are made before anything is replaced,
    // so a shortage of memory leaves the meta data as it was.
    MetaDataBlock copy = block;
    const auto code = metaData.find(block.devFOURCC);
    if (code == metaData.end())
    {
        std::map<uint32_t, MetaDataBlock> blocks;
        blocks.emplace(block.key, std::move(copy));
        metaData.emplace(block.devFOURCC, std::move(blocks));
    }
    else if (const auto [entry, added] = code->second.try_emplace(block.key, std::move(copy)); !added)
        entry->second = std::move(copy);
    // newSize was checked to fit 32 bits above, so the cast loses nothing.
    metaDataSize = uint32_t(newSize);
    return true;
}

void TextureHeader::RemoveMetaData(uint32_t devFOURCC, uint32_t key)
{
    auto code = metaData.find(devFOURCC);
    if (code == metaData.end())
        return;
    auto entry = code->second.find(key);
    if (entry == code->second.end())
        return;
    // Takes off the same share AddMetaData added; erasing an emptied inner map keeps no code
    // without blocks.
    metaDataSize -= entry->second.GetDataSize() + MetaDataBlockOverhead;
    code->second.erase(entry);
    if (code->second.empty())
        metaData.erase(code);
}

MetaDataBlock TextureHeader::GetMetaDataBlock(uint32_t devFOURCC, uint32_t key) const
{
    const MetaDataBlock* block = FindMetaDataBlock(devFOURCC, key);
    // A missing block comes back as a default block, so callers that must know whether one exists
    // use FindMetaDataBlock.
    return block ? *block : MetaDataBlock();
}

// The pointer refers into the map and stays valid until that entry is removed.
const MetaDataBlock* TextureHeader::FindMetaDataBlock(uint32_t devFOURCC, uint32_t key) const
{
    auto code = metaData.find(devFOURCC);
    if (code == metaData.end())
        return nullptr;
    auto entry = code->second.find(key);
    return entry == code->second.end() ? nullptr : &entry->second;
}

bool TextureHeader::UpdateMetaDataSize()
{
    uint64_t total = 0;
    for (const auto& code : metaData)
        for (const auto& entry : code.second)
            total += entry.second.data.size() + MetaDataBlockOverhead;
    if (total > 0xFFFFFFFFull)
        return false;
    metaDataSize = uint32_t(total);
    return true;
}

uint32_t TextureHeader::GetOrientation(uint32_t axis) const
{
    const MetaDataBlock* block = FindMetaDataBlock(VorluneFourCC, TextureOrientation);
    // An axis past 2 gives 0, as does a header with no orientation block.
    if (block == nullptr || axis > 2)
        return 0;
    uint8_t value = 0;
    block->ReadBytes(axis, &value, 1);
    return value;
}

void TextureHeader::SetOrientation(uint32_t orientation)
{
    // Each byte keeps its bit in place rather than 0 or 1: orientation 6 stores 0, 2, 4, and
    // GetOrientation returns those values.
    std::vector<uint8_t> bytes = {uint8_t(orientation & 1), uint8_t(orientation & 2),
                                  uint8_t(orientation & 4)};
    AddMetaData(MetaDataBlock(VorluneFourCC, TextureOrientation, std::move(bytes)));
}

void TextureHeader::SetBumpMap(float scale, const std::string& order)
{
    std::vector<uint8_t> bytes(8, 0);
    // The float's raw bytes go at 0 to 3 and up to four characters of the order at 4 to 7; a
    // shorter order leaves zeros.
    std::memcpy(bytes.data(), &scale, 4);
    std::memcpy(bytes.data() + 4, order.data(), std::min<size_t>(order.size(), 4));
    AddMetaData(MetaDataBlock(VorluneFourCC, BumpData, std::move(bytes)));
}

void TextureHeader::SetBorder(uint32_t x, uint32_t y, uint32_t z)
{
    const uint32_t values[3] = {x, y, z};
    // The three values are stored as 12 raw bytes in the machine's byte order.
    AddMetaData(MetaDataBlock(VorluneFourCC, BorderData, values, sizeof(values)));
}

float TextureHeader::GetMaxRange() const
{
    const MetaDataBlock* block = FindMetaDataBlock(VorluneFourCC, MaxRange);
    // With no block the range is 1.0; a block shorter than 4 bytes fills the rest of the float
    // with zero bytes.
    if (block == nullptr)
        return 1.0f;
    float range = 0.0f;
    block->ReadBytes(0, &range, 4);
    return range;
}

uint32_t GetKELTCHDRDataSize(uint32_t w, uint32_t h, uint64_t format)
{
    if (!IsKELTCHDRFormat(format))
        return 0;
    // The same rounding and byte rule as LevelBits, here in 32-bit arithmetic.
    const uint32_t step = format <= KELTCI_HDR_8bpp ? 8 : 4;
    const uint32_t W = (w + step - 1) / step * step;
    const uint32_t H = (h + step - 1) / step * step;
    switch (format)
    {
    case KELTCI_HDR_6bpp:
        return W * H / 2 + ((W + 15) / 16 * 16) * H / 4;
    case KELTCII_HDR_6bpp:
        return W * H / 2 + ((W + 7) / 8 * 8) * H / 4;
    default:
        return W * H;
    }
}

uint32_t CountTextureAtlasMembers(const TextureHeader& header, const MetaDataBlock& atlas)
{
    if (header.numMipMaps == 0)
        return 0;
    // n counts the dimensions above 1: a 2D texture with a 32-byte atlas block gives 2 x 32 / 4 =
    // 16 members.
    const uint32_t n = uint32_t(header.width > 1) + uint32_t(header.height > 1) + uint32_t(header.depth > 1);
    // n x size passes 32 bits for blocks from 1.4 GiB on; the quotient fits.
    return uint32_t(uint64_t(n) * atlas.GetDataSize() / 4);
}

} // namespace keltexture
