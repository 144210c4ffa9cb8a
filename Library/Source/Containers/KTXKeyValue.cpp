// KTX key/value data, the same in KTX 1.1 and 2.0: a run of pairs, each a
// u32 byte count, then the key, its zero byte and the value, then zero bytes
// up to a multiple of 4 (not counted in the byte count).
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Containers/Formats.h"
#include "GraphicsAPIFormats.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace keltexture
{

namespace
{
// The value of a pair when it begins with `key` and its zero byte.
bool MatchKey(const uint8_t* pair, uint32_t size, std::string_view key, const uint8_t*& value, uint32_t& valueSize)
{
    if (size < key.size() + 1 || std::memcmp(pair, key.data(), key.size()) != 0 || pair[key.size()] != 0)
        return false;
    value = pair + key.size() + 1;
    valueSize = uint32_t(size - key.size() - 1);
    return true;
}

// Orientation flags from a text such as "S=r,T=d,R=i" or "rdi": Left with
// exactly one 'l', Down with exactly one 'd', Out with exactly one 'o'.
uint32_t ParseOrientation(std::string_view text)
{
    const auto count = [&](char letter) { return std::count(text.begin(), text.end(), letter); };
    uint32_t flags = 0;
    if (count('l') == 1)
        flags |= uint32_t(VorluneOrientation::Left);
    if (count('d') != 1)
        flags |= uint32_t(VorluneOrientation::Up);
    if (count('o') == 1)
        flags |= uint32_t(VorluneOrientation::Out);
    return flags;
}

// Face letters of the faces present, in the order +X, -X, +Y, -Y, +Z, -Z.
std::string CubeFacesFromBits(uint8_t bits)
{
    static constexpr char Letters[6] = {'X', 'x', 'Y', 'y', 'Z', 'z'};
    std::string faces;
    for (int bit = 0; bit < 6; ++bit)
        if ((bits >> bit & 1) != 0)
            faces += Letters[bit];
    return faces;
}

// Sets format, channel type and colour space from a mapping that succeeded.
void SetFormat(TextureHeader& header, PixelType format, uint32_t type, uint32_t space)
{
    header.pixelFormat = format;
    header.SetChannelType(type);
    header.colourSpace = space;
}
} // namespace

void TextureHeader::ReadKTXKeyValueData(const uint8_t* bytes, uint64_t byteCount)
{
    SetOrientation(0);
    ByteReader reader(bytes, byteCount);
    uint32_t size = 0;
    while (reader.ReadU32(size))
    {
        const uint8_t* pair = reader.Take(size);
        if (pair == nullptr)
            break;
        // Padding may be missing after the last pair.
        reader.SkipAtMost(PaddingTo4(size));

        const uint8_t* value = nullptr;
        uint32_t valueSize = 0;
        const bool formatUnset = pixelFormat == PixelType(NumCompressedPixelFormats);
        if (MatchKey(pair, size, "KTXorientation", value, valueSize))
        {
            // The text ends at its zero byte or at the end of the pair.
            const void* end = std::memchr(value, 0, valueSize);
            const size_t length = end ? size_t(static_cast<const uint8_t*>(end) - value) : valueSize;
            SetOrientation(ParseOrientation(std::string_view(reinterpret_cast<const char*>(value), length)));
        }
        else if (MatchKey(pair, size, "KTXcubemapIncomplete", value, valueSize))
        {
            if (valueSize >= 1 && value[0] != 0)
            {
                const std::string faces = CubeFacesFromBits(value[0]);
                AddMetaData(MetaDataBlock(VorluneFourCC, CubeMapOrder, faces.data(), faces.size()));
            }
        }
        else if (MatchKey(pair, size, "KTXglFormat", value, valueSize))
        {
            PixelType format;
            uint32_t type = 0, space = 0;
            if (formatUnset && valueSize >= 12 &&
                GetFormatFromOpenGL(format, type, space, LoadU32(value), LoadU32(value + 4), LoadU32(value + 8)))
                SetFormat(*this, format, type, space);
        }
        else if (MatchKey(pair, size, "KTXdxgiFormat__", value, valueSize))
        {
            PixelType format;
            uint32_t type = 0, space = 0;
            if (formatUnset && valueSize >= 4 && GetFormatFromDXGI(format, type, space, LoadU32(value)))
                SetFormat(*this, format, type, space);
        }
        // "KTXastcDecodeMode" only tells a decoder the precision it may use;
        // the blocks decode the same either way, so it changes nothing here.
        // Every other key is passed over.
    }
}

void TextureHeader::BuildKTXKeyValue(uint32_t which, std::vector<uint8_t>& bytes, bool isKTX2) const
{
    const size_t start = bytes.size();
    bytes.resize(start + 4);
    const auto append = [&](std::string_view text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    };
    if (which == 0)
    {
        const char x = GetOrientation(0) == uint32_t(VorluneOrientation::Left) ? 'l' : 'r';
        const char y = GetOrientation(1) == uint32_t(VorluneOrientation::Up) ? 'u' : 'd';
        const char z = GetOrientation(2) == uint32_t(VorluneOrientation::Out) ? 'o' : 'i';
        // The text names one letter per dimension the texture has. A reader
        // takes a missing y letter as Up and a missing z letter as In, so a
        // flat texture that is Down, or a single-slice one that is Out, also
        // names that letter, and every orientation reads back as written.
        const bool withZ = GetDepth(0) > 1 || z == 'o';
        const bool withY = GetHeight(0) > 1 || y == 'd' || withZ;
        std::string text;
        if (isKTX2)
        {
            text += x;
            if (withY)
                text += y;
            if (withZ)
                text += z;
        }
        else
        {
            text = std::string("S=") + x;
            if (withY)
                text += std::string(",T=") + y;
            if (withZ)
                text += std::string(",R=") + z;
        }
        append("KTXorientation");
        append(text);
    }
    else if (which == 1 && isKTX2)
    {
        append("KTXwriter");
        append("Vorlune v5.1.0");
    }
    const uint32_t size = uint32_t(bytes.size() - start - 4);
    StoreU32(bytes.data() + start, size);
    bytes.resize(bytes.size() + PaddingTo4(size));
}

} // namespace keltexture
