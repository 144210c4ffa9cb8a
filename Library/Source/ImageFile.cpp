#include "ImageFile.h"

#include "ByteReader.h"

#include <stb/stb_image.h>

#include <climits>
#include <memory>

namespace keltexture
{

namespace
{
struct StbFree
{
    void operator()(void* pixels) const { stbi_image_free(pixels); }
};

// r, rg, rgb or rgba with every channel `bits` wide.
PixelType ImagePixelType(int channels, uint8_t bits)
{
    const uint8_t letters[4] = {'r', 'g', 'b', 'a'};
    uint8_t c[4] = {}, b[4] = {};
    for (int i = 0; i < channels; ++i)
        c[i] = letters[i], b[i] = bits;
    return PixelType(c[0], c[1], c[2], c[3], b[0], b[1], b[2], b[3]);
}

uint32_t LoadU32BigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// An uncompressed PSD with 16 bits per channel. The decoder reads these at
// full depth but its own 16-bit probe misses them, so they are found here:
// "8BPS", version 1, depth 16 at byte 22, then after the colour-mode,
// resource and layer sections (each a big-endian length and its bytes) a
// compression word of 0.
bool IsUncompressed16BitPSD(const uint8_t* bytes, uint64_t length)
{
    ByteReader reader(bytes, length);
    const uint8_t* head = reader.Take(26);
    if (head == nullptr || LoadU32BigEndian(head) != 0x38425053 || head[4] != 0 || head[5] != 1 ||
        head[22] != 0 || head[23] != 16)
        return false;
    for (int section = 0; section < 3; ++section)
    {
        const uint8_t* size = reader.Take(4);
        if (size == nullptr || !reader.Skip(LoadU32BigEndian(size)))
            return false;
    }
    const uint8_t* compression = reader.Take(2);
    return compression != nullptr && compression[0] == 0 && compression[1] == 0;
}
} // namespace

bool ReadImageFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    // The decoder takes its length as an int.
    if (bytes == nullptr || length == 0 || length > uint64_t(INT_MAX))
        return false;
    const int size = int(length);

    int width = 0, height = 0, channels = 0;
    std::unique_ptr<void, StbFree> pixels;
    uint8_t bits = 8;
    uint32_t channelType = UnsignedByte;
    uint32_t colourSpace = sRGB;
    if (stbi_is_hdr_from_memory(bytes, size))
    {
        // Radiance images are RGB; asking for three channels pins that.
        pixels.reset(stbi_loadf_from_memory(bytes, size, &width, &height, &channels, 3));
        channels = 3;
        bits = 32;
        channelType = SignedFloat;
        colourSpace = Linear;
    }
    else if (stbi_is_16_bit_from_memory(bytes, size) || IsUncompressed16BitPSD(bytes, length))
    {
        pixels.reset(stbi_load_16_from_memory(bytes, size, &width, &height, &channels, 0));
        bits = 16;
        channelType = UnsignedShort;
    }
    else
        pixels.reset(stbi_load_from_memory(bytes, size, &width, &height, &channels, 0));
    if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4)
        return false;

    const TextureHeader header(ImagePixelType(channels, bits), uint32_t(height), uint32_t(width), 1, 1, 1, 1,
                               colourSpace, channelType);
    const uint64_t decodedSize = uint64_t(width) * uint64_t(height) * uint64_t(channels) * (bits / 8);
    CKELTexture decoded(header, static_cast<const uint8_t*>(pixels.get()), decodedSize);
    if (decoded.IsEmpty())
        return false;
    texture = std::move(decoded);
    return true;
}

} // namespace keltexture
