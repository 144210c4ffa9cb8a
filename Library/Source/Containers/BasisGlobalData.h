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
#include "TextureHeader.h"

#include <cstdint>

namespace keltexture
{

constexpr uint32_t BasisGlobalDataHeadSize = 20;
constexpr uint32_t BasisImageDescriptorSize = 20;
// imageFlags bit 1: the image is a video P-frame, coded against the frame
// before it.
constexpr uint32_t BasisImageIsPFrame = 0x02;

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

// Calls visit(level, member, face, slice, image) for every image of a
// BASISU_ETC1S texture in image order (level, member, face, slice), with the
// image's descriptor. False when the global-data block is missing or empty,
// describes fewer images than the texture has, an image is longer than its
// slice's share of the surface, or `visit` returns false.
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
        for (uint32_t member = 0; member < header.numArrayMembers; ++member)
            for (uint32_t face = 0; face < header.numFaces; ++face)
                for (uint32_t slice = 0; slice < depth; ++slice, ++image)
                {
                    if (image >= described)
                        return false;
                    const BasisImageDescriptor descriptor = GetBasisImageDescriptor(*global, image);
                    if (descriptor.GetStoredLength() > share || !visit(level, member, face, slice, descriptor))
                        return false;
                }
    }
    return true;
}

} // namespace keltexture
