// Readers of the KTX, DDS and ASTC containers, and the pieces the container
// readers and writers share. Every reader parses a whole file image held in
// memory into a freshly made texture and never looks past `length`; when it
// returns false the texture is to be discarded.
#pragma once

#include "Texture.h"

#include <cstdint>
#include <string>

namespace keltexture
{

// The 12-byte file identifiers of the two KTX versions.
constexpr uint8_t KTX11Identifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr uint8_t KTX20Identifier[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr uint32_t KTXEndianness = 0x04030201;

// Zero bytes that take `size` up to the next multiple of 4.
constexpr uint32_t PaddingTo4(uint64_t size) { return uint32_t((4 - size % 4) % 4); }

// The header fields of the version-3 container describe a texture: every
// dimension at least 1, a colour space and a channel type the library
// defines. The reader refuses other headers as corrupt, and the writer does
// not write them.
bool HasStorableKELHeaderFields(const TextureHeader& header);

// Gives a texture read from a file its zero-filled buffer, once the header
// describes a texture the library can hold (every dimension at least 1, a MIP
// count within the chain, less than 4 GiB of data) whose data fits in the
// `available` bytes the file still holds. False, before any allocation,
// otherwise.
bool AllocateFileTextureData(CKELTexture& texture, uint64_t available);

// Calls visit(level, member, face) for every surface in the order DDS and the
// legacy containers store them: each array member's faces, each face's MIP
// levels. Stops at, and returns, the first false.
template <class Visit>
bool ForEachSurfaceMemberFirst(const TextureHeader& header, Visit visit)
{
    for (uint32_t member = 0; member < header.numArrayMembers; ++member)
        for (uint32_t face = 0; face < header.numFaces; ++face)
            for (uint32_t level = 0; level < header.numMipMaps; ++level)
                if (!visit(level, member, face))
                    return false;
    return true;
}

// KTX 1.1 or 2.0, told apart by the identifier.
bool ReadKTXFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);
// KTX 2.0 alone: Vulkan formats, UASTC, and ETC1S with BasisLZ supercompression.
bool ReadKTX2File(CKELTexture& texture, const uint8_t* bytes, uint64_t length);
// The zero bytes that take `offset` to the next multiple of lcm(alignment, 4),
// where KTX 2.0 level data starts.
uint32_t GetKTXPadding(uint32_t alignment, uint64_t offset);
bool ReadDDSFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);
bool ReadASTCFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);

// `name` made a valid C identifier: every byte but letters, digits and '_'
// becomes '_', a leading digit, an empty name or a keyword gets a prefix.
std::string MakeCIdentifier(const std::string& name);

} // namespace keltexture
