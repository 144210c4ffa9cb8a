// The SupercompressionGlobalData block that every BASISU_ETC1S texture
// carries (the KTX 2.0 BasisLZ global-data layout), as far as the containers
// need it: the image descriptors that give each slice's compressed lengths.
//
//   offset 0   u16 endpointCount, u16 selectorCount
//          4   u32 endpointsByteLength, selectorsByteLength, tablesByteLength,
//              extendedByteLength
//          20  one 20-byte image descriptor per image (level, member, face,
//              slice order), then the two codebooks and the tables.
#pragma once

#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "TextureHeader.h"

#include <algorithm>
#include <cstdint>

namespace keltexture
{

constexpr uint32_t BasisGlobalDataHeadSize = 20;
constexpr uint32_t BasisImageDescriptorSize = 20;
// imageFlags bit 1: the image is a video P-frame, coded against the frame
// before it.
constexpr uint32_t BasisImageIsPFrame = 0x02;

// The first two bits of a selector codebook once chose codebooks kept outside
// the data (a global codebook, or a hybrid of it and the data's own); .basis
// and KTX 2.0 files both reserve them as 0.
constexpr uint8_t BasisReservedSelectorBits = 0x03;

struct BasisImageDescriptor
{
    uint32_t imageFlags = 0;
    uint32_t rgbSliceByteOffset = 0;
    uint32_t rgbSliceByteLength = 0;
    uint32_t alphaSliceByteOffset = 0;
    uint32_t alphaSliceByteLength = 0;

    // Bytes the image takes in a container: colour slice then alpha slice.
    uint64_t GetStoredLength() const { return uint64_t(rgbSliceByteLength) + alphaSliceByteLength; }
};

// The descriptors a global-data block holds, derived from its size less the
// head and the codebook, table and extended-data lengths (summed in 64 bits);
// false when those do not fit.
inline bool CountBasisImageDescriptors(const MetaDataBlock& block, uint64_t& count)
{
    count = 0;
    if (block.data.size() < BasisGlobalDataHeadSize)
        return false;
    const uint8_t* head = block.data.data();
    uint64_t fixed = BasisGlobalDataHeadSize;
    for (uint32_t offset = 4; offset <= 16; offset += 4)
        fixed += LoadU32(head + offset);
    if (fixed > block.data.size())
        return false;
    count = (block.data.size() - fixed) / BasisImageDescriptorSize;
    return true;
}

// Descriptor `index`; the caller checks the index against the count.
inline BasisImageDescriptor GetBasisImageDescriptor(const MetaDataBlock& block, uint64_t index)
{
    uint8_t bytes[BasisImageDescriptorSize];
    block.ReadBytes(size_t(BasisGlobalDataHeadSize + index * BasisImageDescriptorSize), bytes, sizeof(bytes));
    BasisImageDescriptor d;
    d.imageFlags = LoadU32(bytes);
    d.rgbSliceByteOffset = LoadU32(bytes + 4);
    d.rgbSliceByteLength = LoadU32(bytes + 8);
    d.alphaSliceByteOffset = LoadU32(bytes + 12);
    d.alphaSliceByteLength = LoadU32(bytes + 16);
    return d;
}

// Writes `d` as the BasisImageDescriptorSize bytes at `out`.
inline void StoreBasisImageDescriptor(uint8_t* out, const BasisImageDescriptor& d)
{
    StoreU32(out, d.imageFlags);
    StoreU32(out + 4, d.rgbSliceByteOffset);
    StoreU32(out + 8, d.rgbSliceByteLength);
    StoreU32(out + 12, d.alphaSliceByteOffset);
    StoreU32(out + 16, d.alphaSliceByteLength);
}

// The number of image (level, member, face, slice) among a texture's images:
// those of the levels before it, then member, face and slice order.
inline uint64_t GetBasisImageIndex(const TextureHeader& header, uint32_t level, uint32_t member, uint32_t face,
                                   uint32_t slice)
{
    return uint64_t(header.CountDepthSlices(level)) * header.numArrayMembers * header.numFaces +
           uint64_t(header.GetDepth(level)) * (uint64_t(member) * header.numFaces + face) + slice;
}

// The SupercompressionGlobalData block a one-image texture of image (level,
// member, face, slice) of `texture` needs to decode that image as `texture`
// does: the head, codebooks and tables of texture's block, and that image's
// descriptor alone, its colour slice at the start of the level and its alpha
// slice right after. False when texture's block is missing or describes
// fewer images than it has, as its own decode requires.
inline bool ExtractBasisImageGlobalData(const TextureHeader& texture, uint32_t level, uint32_t member, uint32_t face,
                                        uint32_t slice, MetaDataBlock& single)
{
    const MetaDataBlock* global = texture.FindMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    uint64_t described = 0;
    const uint64_t image = GetBasisImageIndex(texture, level, member, face, slice);
    if (global == nullptr || !CountBasisImageDescriptors(*global, described) ||
        described < texture.GetSurfaceCount() || image >= described)
        return false;
    BasisImageDescriptor d = GetBasisImageDescriptor(*global, image);
    d.rgbSliceByteOffset = 0;
    d.alphaSliceByteOffset = d.alphaSliceByteLength != 0 ? d.rgbSliceByteLength : 0;
    const uint8_t* head = global->data.data();
    std::vector<uint8_t> bytes(head, head + BasisGlobalDataHeadSize);
    bytes.resize(BasisGlobalDataHeadSize + BasisImageDescriptorSize);
    StoreBasisImageDescriptor(bytes.data() + BasisGlobalDataHeadSize, d);
    bytes.insert(bytes.end(), head + BasisGlobalDataHeadSize + described * BasisImageDescriptorSize,
                 head + global->data.size());
    single = MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, std::move(bytes));
    return true;
}

// The fewest bits that can code `count` items when each item costs `single`
// bits alone, and runs are coded as a head of `runHead` bits plus a count in
// chunks of `chunkBits` bits, each chunk carrying `chunkValueBits` of the
// count and at most `maxChunks` of them; a run covers up to the count plus
// `runExtra` items. Two runs always cost more than one run with their chunks
// together, which covers more, so the cheapest coding has at most one run,
// and the items it leaves cost `single` bits per `perSingle` items.
inline uint64_t GetDensestCodingBits(uint64_t count, uint64_t single, uint64_t perSingle, uint64_t runHead,
                                     uint32_t chunkBits, uint32_t chunkValueBits, uint32_t maxChunks,
                                     uint64_t runExtra)
{
    const auto singles = [&](uint64_t items) { return (items * single + perSingle - 1) / perSingle; };
    uint64_t best = singles(count);
    for (uint32_t chunks = 1; chunks <= maxChunks; ++chunks)
    {
        // The count is read into 32 bits, whatever its chunks hold.
        const uint32_t valueBits = std::min<uint32_t>(32, chunks * chunkValueBits);
        const uint64_t covered = (uint64_t(1) << valueBits) - 1 + runExtra;
        best = std::min(best, runHead + uint64_t(chunks) * chunkBits + singles(count - std::min(count, covered)));
    }
    return best;
}

// The fewest bytes an ETC1S slice of `blocksX` x `blocksY` blocks can take
// (KTX 2.0 specification, BasisLZ/ETC1S slice decoding). Every Huffman code
// takes at least one bit. Endpoints: one prediction symbol per 2 x 2 blocks,
// or a repeat symbol and a count in five-bit chunks (at most eight) covering
// the count plus 3 groups. Selectors: one symbol per block, or a run symbol
// and a run-length symbol covering up to 65 blocks, or those two and a count
// in eight-bit chunks (at most five) covering the count plus 3 blocks; a
// P-frame may take every block's selector from the previous frame.
inline uint64_t GetMinimumETC1SSliceBytes(uint64_t blocksX, uint64_t blocksY, bool pFrame)
{
    const uint64_t groups = ((blocksX + 1) / 2) * ((blocksY + 1) / 2);
    const uint64_t blocks = blocksX * blocksY;
    const uint64_t endpointBits = GetDensestCodingBits(groups, 1, 1, 1, 5, 4, 8, 3);
    const uint64_t selectorBits = pFrame ? 0 : GetDensestCodingBits(blocks, 2, 65, 2, 8, 7, 5, 3);
    return (endpointBits + selectorBits + 7) / 8;
}

// Calls visit(level, member, face, slice, image) for every image of a
// BASISU_ETC1S texture in image order (level, member, face, slice), with the
// image's descriptor. False when the global-data block is missing or empty,
// describes fewer images than the texture has, an image is longer than its
// slice's share of the surface, a slice is shorter than the densest coding of
// its image's blocks, or `visit` returns false. The length check ties what a
// file declares to its bytes, but loosely: runs of up to 65 selectors cost a
// few bits, so a file of a few kilobytes can still declare a few hundred
// megabytes of texels. What it bounds is the allocation a file can cause per
// byte, not the allocation itself.
template <class Visit>
bool ForEachETC1SImage(const TextureHeader& header, Visit visit)
{
    const MetaDataBlock* global = header.FindMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    uint64_t described = 0;
    if (global == nullptr || global->data.empty() || !CountBasisImageDescriptors(*global, described))
        return false;
    uint64_t image = 0;
    for (uint32_t level = 0; level < header.numMipMaps; ++level)
    {
        const uint32_t depth = header.GetDepth(level);
        const uint64_t share = header.GetDataSize(int32_t(level), false, false) / depth;
        const uint64_t blocksX = (uint64_t(header.GetWidth(level)) + 3) / 4;
        const uint64_t blocksY = (uint64_t(header.GetHeight(level)) + 3) / 4;
        for (uint32_t member = 0; member < header.numArrayMembers; ++member)
            for (uint32_t face = 0; face < header.numFaces; ++face)
                for (uint32_t slice = 0; slice < depth; ++slice, ++image)
                {
                    if (image >= described)
                        return false;
                    const BasisImageDescriptor descriptor = GetBasisImageDescriptor(*global, image);
                    const uint64_t shortest = GetMinimumETC1SSliceBytes(
                        blocksX, blocksY, (descriptor.imageFlags & BasisImageIsPFrame) != 0);
                    if (descriptor.GetStoredLength() > share || descriptor.rgbSliceByteLength < shortest ||
                        (descriptor.alphaSliceByteLength != 0 && descriptor.alphaSliceByteLength < shortest) ||
                        !visit(level, member, face, slice, descriptor))
                        return false;
                }
    }
    return true;
}

} // namespace keltexture
