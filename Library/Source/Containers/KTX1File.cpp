// KTX 1.1 files: a 64-byte header, the key/value data, then every MIP level
// as a u32 imageSize followed by its surfaces. Rows of uncompressed formats
// are padded to 4 bytes, each face of a non-array cube map is padded to 4
// bytes, and so is each level. Only little-endian files are read.
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Core/FileIO.h"
#include "Containers/Formats.h"
#include "GraphicsAPIFormats.h"

#include <algorithm>
#include <cstring>

namespace keltexture
{

namespace
{
constexpr uint64_t KTX11HeaderSize = 64;

// KTX stores these formats as rows of texels, padded to 4 bytes: the
// uncompressed layouts and the shared-exponent format. Every other format
// number is block data, stored without row padding.
bool HasKTXRows(PixelType format)
{
    return IsUncompressed(format) || format.PixelTypeID == SharedExponentR9G9B9E5;
}

// Where the bytes of one MIP level lie in the file.
struct KTXLevelLayout
{
    bool paddedRows = false;   // each surface stored row by row
    uint64_t rowBytes = 0;     // texel bytes of one row
    uint32_t rowPadding = 0;   // zero bytes after every row
    uint64_t surfaceBytes = 0; // one face of one member, row padding included
    uint32_t cubePadding = 0;  // zero bytes after every face of a non-array cube map
    uint64_t levelBytes = 0;   // the whole level, without its own padding
};

KTXLevelLayout GetLevelLayout(const TextureHeader& header, uint32_t level, bool paddedRows, bool nonArrayCube)
{
    KTXLevelLayout layout;
    layout.paddedRows = paddedRows;
    if (paddedRows)
    {
        layout.rowBytes = uint64_t(GetBitsPerPixel(header.pixelFormat) / 8) * header.GetWidth(level);
        layout.rowPadding = PaddingTo4(layout.rowBytes);
        layout.surfaceBytes = uint64_t(header.GetDepth(level)) * header.GetHeight(level) *
                              (layout.rowBytes + layout.rowPadding);
    }
    else
        layout.surfaceBytes = header.GetDataSize(int32_t(level), false, false);
    if (nonArrayCube)
        layout.cubePadding = PaddingTo4(layout.surfaceBytes);
    // Below 2^32 surfaces of below 2^40 bytes: no overflow in 64 bits.
    layout.levelBytes = uint64_t(header.numArrayMembers) * header.numFaces * (layout.surfaceBytes + layout.cubePadding);
    return layout;
}

// Walks the surfaces of one level in file order (member, face, depth slice,
// row): texels(surface, offset, count) for every run of texel bytes at
// `offset` in the surface, padding(count) for the zero bytes after a row or
// a cube face. Either returning false stops the walk.
template <class Texels, class Padding>
bool WalkLevel(const TextureHeader& header, uint32_t level, const KTXLevelLayout& layout, Texels texels,
               Padding padding)
{
    const uint64_t rows = uint64_t(header.GetDepth(level)) * header.GetHeight(level);
    for (uint32_t member = 0; member < header.numArrayMembers; ++member)
        for (uint32_t face = 0; face < header.numFaces; ++face)
        {
            if (layout.paddedRows)
            {
                for (uint64_t row = 0; row < rows; ++row)
                    if (!texels(member, face, row * layout.rowBytes, layout.rowBytes) || !padding(layout.rowPadding))
                        return false;
            }
            else if (!texels(member, face, 0, layout.surfaceBytes))
                return false;
            if (!padding(layout.cubePadding))
                return false;
        }
    return true;
}

bool ReadKTX11(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    ByteReader reader(bytes, length);
    const uint8_t* head = reader.Take(KTX11HeaderSize);
    if (head == nullptr || LoadU32(head + 12) != KTXEndianness)
        return false;
    const uint32_t glType = LoadU32(head + 16);
    const uint32_t glFormat = LoadU32(head + 24);
    const uint32_t glInternalFormat = LoadU32(head + 28);
    const uint32_t fileArrayElements = LoadU32(head + 48);
    const uint32_t keyValueBytes = LoadU32(head + 60);

    CKELTexture loaded;
    loaded.width = LoadU32(head + 36);
    loaded.height = std::max<uint32_t>(1, LoadU32(head + 40));
    loaded.depth = std::max<uint32_t>(1, LoadU32(head + 44));
    loaded.numArrayMembers = std::max<uint32_t>(1, fileArrayElements);
    loaded.numFaces = LoadU32(head + 52);
    loaded.numMipMaps = LoadU32(head + 56);
    // A cube map has faces with a height: a height of 0 (a 1D texture) only
    // fits faces one texel wide.
    if (loaded.numFaces == 6 && LoadU32(head + 40) == 0 && loaded.width != 1)
        return false;
    if (!GetFormatFromOpenGL(loaded.pixelFormat, loaded.channelType, loaded.colourSpace, glInternalFormat, glFormat,
                             glType))
        return false;

    const uint8_t* keyValues = reader.Take(keyValueBytes);
    if (keyValues == nullptr)
        return false;
    loaded.ReadKTXKeyValueData(keyValues, keyValueBytes);

    if (!AllocateFileTextureData(loaded, reader.Remaining()))
        return false;
    if (!loaded.ReadKTXImageData(bytes + reader.Position(), reader.Remaining(), fileArrayElements, false))
        return false;
    texture = std::move(loaded);
    return true;
}
} // namespace

bool ReadKTXFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    if (bytes == nullptr || length < sizeof(KTX11Identifier))
        return false;
    if (std::memcmp(bytes, KTX11Identifier, sizeof(KTX11Identifier)) == 0)
        return ReadKTX11(texture, bytes, length);
    if (std::memcmp(bytes, KTX20Identifier, sizeof(KTX20Identifier)) == 0)
        return ReadKTX2File(texture, bytes, length);
    return false;
}

bool CKELTexture::ReadKTXImageData(const uint8_t* bytes, uint64_t length, uint32_t fileArrayElements, bool isKTX2)
{
    if (isKTX2 || !HeaderMatchesBuffer())
        return false;
    ByteReader reader(bytes, length);
    const bool nonArrayCube = numFaces == 6 && fileArrayElements == 0;
    const bool hasRows = HasKTXRows(pixelFormat) && GetBitsPerPixel(pixelFormat) % 8 == 0;
    for (uint32_t level = 0; level < numMipMaps; ++level)
    {
        uint32_t imageSize = 0;
        if (!reader.ReadU32(imageSize))
            return false;
        // Rows count as padded when imageSize differs from the unpadded size
        // and padding was needed; files that did not pad them read as one piece.
        const uint64_t unpadded = nonArrayCube ? GetDataSize(int32_t(level), false, false)
                                               : GetDataSize(int32_t(level), true, true);
        const bool paddedRows = hasRows && imageSize != unpadded &&
                                (uint64_t(GetBitsPerPixel(pixelFormat) / 8) * GetWidth(level)) % 4 != 0;
        const KTXLevelLayout layout = GetLevelLayout(*this, level, paddedRows, nonArrayCube);
        // A single surface without padding stays in the bytes of a loaded file.
        if (numMipMaps == 1 && numArrayMembers == 1 && numFaces == 1 && layout.levelBytes == GetBufferSize())
            if (std::shared_ptr<uint8_t[]> borrowed = BorrowFileBytes(bytes + reader.Position(), GetBufferSize()))
            {
                SetDataBuffer(std::move(borrowed), GetBufferSize());
                return true;
            }
        const bool read = WalkLevel(
            *this, level, layout,
            [&](uint32_t member, uint32_t face, uint64_t offset, uint64_t count) {
                uint8_t* surface = GetDataPointer(level, member, face, 0);
                return surface != nullptr && reader.ReadBytes(surface + offset, count);
            },
            // Padding that other writers may leave out at the very end of a
            // file is skipped as far as the file goes.
            [&](uint64_t count) {
                reader.SkipAtMost(count);
                return true;
            });
        if (!read)
            return false;
        reader.SkipAtMost(PaddingTo4(layout.levelBytes));
    }
    return true;
}

bool CKELTexture::WriteKTX1File(std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    if (!HeaderMatchesBuffer())
        return false;
    uint32_t internalFormat = 0, baseInternalFormat = 0, format = 0, type = 0, typeSize = 0;
    if (!GetOpenGLFormat(pixelFormat, channelType, colourSpace, internalFormat, baseInternalFormat, format, type,
                         typeSize))
        return false;
    // Rows are addressed in whole bytes.
    const bool paddedRows = HasKTXRows(pixelFormat);
    if (paddedRows && GetBitsPerPixel(pixelFormat) % 8 != 0)
        return false;

    std::vector<uint8_t> keyValues;
    BuildKTXKeyValue(0, keyValues, false);

    // The file's exact size, so that its bytes are placed once: every level
    // adds its imageSize field, row and cube-face padding and its own padding.
    const bool nonArrayCube = numFaces == 6 && numArrayMembers == 1;
    uint64_t fileSize = KTX11HeaderSize + keyValues.size();
    for (uint32_t level = 0; level < numMipMaps; ++level)
    {
        const uint64_t levelBytes = GetLevelLayout(*this, level, paddedRows, nonArrayCube).levelBytes;
        fileSize += 4 + levelBytes + PaddingTo4(levelBytes);
    }

    ByteWriter writer(bytes);
    writer.Reserve(fileSize);
    writer.WriteBytes(KTX11Identifier, sizeof(KTX11Identifier));
    writer.WriteU32(KTXEndianness);
    writer.WriteU32(type);
    writer.WriteU32(typeSize);
    writer.WriteU32(format);
    writer.WriteU32(internalFormat);
    writer.WriteU32(baseInternalFormat);
    const bool hasLevels = numMipMaps > 0;
    writer.WriteU32(hasLevels ? std::max<uint32_t>(1, width) : 0);
    // A height of 0 marks a 1D texture; cube maps keep theirs, since their
    // faces are square and readers refuse a cube map of height 0.
    writer.WriteU32(hasLevels && (height >= 2 || numFaces > 1) ? std::max<uint32_t>(1, height) : 0);
    writer.WriteU32(hasLevels && depth >= 2 ? depth : 0);
    writer.WriteU32(numArrayMembers == 1 ? 0 : numArrayMembers);
    writer.WriteU32(numFaces);
    writer.WriteU32(numMipMaps);
    writer.WriteU32(uint32_t(keyValues.size()));
    writer.WriteBytes(keyValues.data(), keyValues.size());

    for (uint32_t level = 0; level < numMipMaps; ++level)
    {
        const KTXLevelLayout layout = GetLevelLayout(*this, level, paddedRows, nonArrayCube);
        const uint64_t imageSize = nonArrayCube ? layout.surfaceBytes : layout.levelBytes;
        if (imageSize > 0xFFFFFFFFull)
            return false;
        writer.WriteU32(uint32_t(imageSize));
        const bool written = WalkLevel(
            *this, level, layout,
            [&](uint32_t member, uint32_t face, uint64_t offset, uint64_t count) {
                const uint8_t* surface = GetDataPointer(level, member, face, 0);
                if (surface == nullptr)
                    return false;
                writer.WriteBytes(surface + offset, count);
                return true;
            },
            [&](uint64_t count) {
                writer.WriteZeros(count);
                return true;
            });
        if (!written)
            return false;
        writer.WriteZeros(PaddingTo4(layout.levelBytes));
    }
    return true;
}

} // namespace keltexture
