// ASTC files: a 16-byte header (magic, block footprint, 24-bit image size)
// and the 16-byte blocks of one image. There is no room for MIP levels,
// array members, faces, colour space or channel type.
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Containers/Formats.h"
#include "Core/StartupTables.h"

namespace keltexture
{

namespace
{
constexpr uint32_t ASTCMagic = 0x5CA1AB13;
constexpr uint64_t ASTCHeaderSize = 16;
// Image dimensions are stored in 24 bits.
constexpr uint32_t ASTCMaxDimension = 0xFFFFFF;

uint32_t LoadU24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

void WriteU24(ByteWriter& writer, uint32_t value)
{
    writer.WriteU8(uint8_t(value));
    writer.WriteU8(uint8_t(value >> 8));
    writer.WriteU8(uint8_t(value >> 16));
}

// The ASTC format number of a block footprint (z 1 for the 2D formats), or
// false when no format has it.
bool FindASTCFormat(uint32_t x, uint32_t y, uint32_t z, PixelType& format)
{
    for (const auto& [number, size] : GetASTCBlockSizeMap())
        if (size.x == x && size.y == y && size.z == z)
        {
            format = PixelType(number);
            return true;
        }
    return false;
}
} // namespace

bool ReadASTCFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    ByteReader reader(bytes, length);
    const uint8_t* head = reader.Take(ASTCHeaderSize);
    if (head == nullptr || LoadU32(head) != ASTCMagic)
        return false;

    // Colour space and channel type keep the defaults of a new texture:
    // the file does not store them.
    CKELTexture loaded;
    if (!FindASTCFormat(head[4], head[5], head[6], loaded.pixelFormat))
        return false;
    loaded.width = LoadU24(head + 7);
    loaded.height = LoadU24(head + 10);
    loaded.depth = LoadU24(head + 13);
    loaded.numMipMaps = loaded.numArrayMembers = loaded.numFaces = 1;

    if (!AllocateFileTextureData(loaded, reader.Remaining()) ||
        !reader.ReadBytes(loaded.GetData(), loaded.GetBufferSize()))
        return false;
    texture = std::move(loaded);
    return true;
}

bool CKELTexture::WriteASTCFile(std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    ASTCBlockSize block = {};
    if (!HeaderMatchesBuffer() || !GetASTCBlockSize(pixelFormat, block))
        return false;
    // Larger images cannot be described by the 24-bit fields.
    if (width > ASTCMaxDimension || height > ASTCMaxDimension || depth > ASTCMaxDimension)
        return false;

    // Level 0 of the first member and face, with all its depth slices.
    const uint64_t imageBytes = GetDataSize(0, false, false);
    ByteWriter writer(bytes);
    writer.Reserve(ASTCHeaderSize + imageBytes);
    writer.WriteU32(ASTCMagic);
    writer.WriteU8(block.x);
    writer.WriteU8(block.y);
    writer.WriteU8(uint8_t(block.z));
    WriteU24(writer, width);
    WriteU24(writer, height);
    WriteU24(writer, depth);
    writer.WriteBytes(GetData(), imageBytes);
    return true;
}

} // namespace keltexture
