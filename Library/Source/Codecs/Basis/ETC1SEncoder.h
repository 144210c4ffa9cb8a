// Our ETC1S encoder with BasisLZ supercompression (the KTX 2.0
// specification's BasisLZ/ETC1S appendix; ETC1 blocks as the Khronos Data
// Format Specification defines them). Every block is first fitted on its
// own (one 5:5:5 base colour and one intensity table for the whole block),
// then the blocks' endpoints and selectors are quantised into codebooks
// shared by every image, sized by the quality level, and each slice is coded
// as codebook references with the shared Huffman tables.
#pragma once

#include "Codecs/Basis/BasisEncode.h"
#include "Codecs/Basis/BasisLZWriter.h"
#include "Core/KeptMemory.h"

#include <cstdint>
#include <vector>

namespace keltexture
{

// The coded images: the global codebooks and tables (endpoint codebook,
// selector codebook, slice tables, in that order) and each image's colour
// slice and, when any texel of any image is not opaque, alpha slice.
struct ETC1SEncodedImages
{
    uint32_t endpointCount = 0, selectorCount = 0;
    uint32_t endpointBytes = 0, selectorBytes = 0, tableBytes = 0;
    WorkingVector<uint8_t> codebooks;
    bool hasAlpha = false;
    WorkingVector<WorkingVector<uint8_t>> rgbSlices, alphaSlices;
    // The ETC1 blocks the slices code, colour slices then alpha slices, for
    // checking the coded slices against.
    WorkingVector<WorkingVector<uint8_t>> etc1Blocks;
};

// The 8-byte ETC1 block of an endpoint and a selector entry.
void WriteETC1SBlock(const ETC1SEndpoint& endpoint, const ETC1SSelector& selector, uint8_t* block);

// The codebook sizes the encoder aims for at an ETC1S quality level (1 to
// 255; -1 or any other value: the caps alone), at most the caps when they
// are set and at most the number of blocks.
void GetETC1SCodebookSizes(const BasisEncoderParams& params, uint64_t blocks, uint32_t& endpoints,
                           uint32_t& selectors);

// Encodes the images. Each image's colour and alpha slices together must
// fit its share: when one does not, the codebooks shrink and the images are
// coded again; SliceTooLong when even the smallest do not fit.
BasisEncodeError EncodeETC1SImages(const BasisEncoderParams& params, const std::vector<BasisSourceImage>& images,
                                   ETC1SEncodedImages& encoded);

} // namespace keltexture
