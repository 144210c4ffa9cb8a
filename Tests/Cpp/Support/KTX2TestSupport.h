// Textures and checksums shared by the KTX 2.0 tests.
#pragma once

#include "Support/ContainerTestSupport.h"
#include "Texture.h"

#include <cstdint>
#include <vector>

namespace testsupport
{

// 32-bit FNV-1a, which the KTX 2.0 peer script computes the same way.
inline uint32_t Fnv1a(const uint8_t* bytes, uint64_t count)
{
    uint32_t hash = 0x811C9DC5u;
    for (uint64_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 0x01000193u;
    return hash;
}

// A BASISU_ETC1S texture with synthetic global data: codebooks of 5 and 7
// bytes, tables of 9, and image n holding a colour slice of 2 + n % 4 bytes
// and, with `alpha`, an alpha slice of 1 + n % 3 bytes (at most 8 bytes, the
// share of a 4 x 4 image). The slices hold recognisable bytes, the rest of
// each share zeros; the descriptors' offsets follow the KTX 2.0 level layout.
inline keltexture::CKELTexture ETC1STexture(const keltexture::TextureHeader& header, bool alpha)
{
    using namespace keltexture;
    CKELTexture texture(header);
    ByteBuilder global;
    global.U16(3).U16(2).U32(5).U32(7).U32(9).U32(0);
    uint32_t n = 0;
    for (uint32_t level = 0; level < header.numMipMaps; ++level)
    {
        uint32_t offset = 0;
        for (uint32_t member = 0; member < header.numArrayMembers; ++member)
            for (uint32_t face = 0; face < header.numFaces; ++face)
                for (uint32_t slice = 0; slice < header.GetDepth(level); ++slice, ++n)
                {
                    const uint32_t rgb = 2 + n % 4;
                    const uint32_t alphaLength = alpha ? 1 + n % 3 : 0;
                    const uint32_t alphaOffset = alphaLength != 0 ? offset + rgb : 0;
                    global.U32(n % 2 * 2).U32(offset).U32(rgb).U32(alphaOffset).U32(alphaLength);
                    offset += rgb + alphaLength;
                    const std::vector<uint8_t> bytes = Ramp(rgb + alphaLength, uint8_t(13 * n + 1));
                    std::copy(bytes.begin(), bytes.end(), texture.GetDataPointer(level, member, face, slice));
                }
    }
    // The selector bytes start with the two reserved bits clear.
    global.Raw(Ramp(5, 100)).Raw(Ramp(7, 112)).Raw(Ramp(9, 120));
    texture.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, global.bytes));
    return texture;
}

} // namespace testsupport
