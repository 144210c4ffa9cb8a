// Softimage PIC images through the image decoder: files of every coding made
// by the test encoder decode to their texels; every cut of them, broken
// packet chains, and headers that claim more texels than the packets can code
// are refused without a crash or an image-sized allocation.
#include "Support/FileTestSupport.h"
#include "Support/PICTestSupport.h"
#include "Containers/ImageFile.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace keltexture;
using testsupport::EncodePIC;
using testsupport::PICPacket;

namespace
{
constexpr uint8_t RGB = PICRed | PICGreen | PICBlue;

// Texels with something for every coding: a long run at the start of each
// row (longer than 128 texels when the row allows), then runs of three
// alternating with stretches where no two neighbours are equal.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, uint32_t runEnd)
{
    std::vector<uint8_t> rgba(uint64_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 4; ++c)
            {
                uint8_t value = 0;
                if (x < runEnd)
                    value = uint8_t(40 * y + 10 * c + 1);
                else if ((x / 3) % 2 == 0)
                    value = uint8_t(100 + 20 * c + x / 3);
                else
                    value = uint8_t(x * 29 + y * 7 + c * 13);
                rgba[(uint64_t(y) * width + x) * 4 + c] = value;
            }
    return rgba;
}

// What the decoder gives: the channels no packet names are 255, and a file
// without an alpha packet has three channels.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& rgba, const std::vector<PICPacket>& packets)
{
    uint8_t named = 0;
    for (const PICPacket& p : packets)
        named |= p.channels;
    const uint8_t masks[4] = {PICRed, PICGreen, PICBlue, PICAlpha};
    const uint32_t channels = (named & PICAlpha) ? 4 : 3;
    std::vector<uint8_t> texels;
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (uint32_t c = 0; c < channels; ++c)
            texels.push_back((named & masks[c]) ? rgba[i + c] : 255);
    return texels;
}
} // namespace

// Uncompressed, pure and mixed run-length packets, with and without alpha,
// one packet for all channels or one per channel: each file decodes to its
// texels, and every cut of it is refused with the texture left as it was.
// (Cut inside its texels, the decoder used to free its image and then convert
// the freed, null image to three channels: a crash at almost every length.)
TEST(PICFiles, DecodeToTheirTexelsAndEveryCutIsRefused)
{
    const struct
    {
        const char* name;
        uint32_t width, height, runEnd;
        std::vector<PICPacket> packets;
    } cases[] = {
        {"uncompressed rgb", 5, 3, 2, {{PICUncompressed, RGB}}},
        {"uncompressed rgb + alpha", 4, 3, 2, {{PICUncompressed, RGB}, {PICUncompressed, PICAlpha}}},
        {"pure rgb", 300, 2, 280, {{PICPureRunLength, RGB}}},
        {"pure rgba", 40, 3, 12, {{PICPureRunLength, RGB | PICAlpha}}},
        {"mixed rgb", 200, 3, 150, {{PICMixedRunLength, RGB}}},
        {"mixed rgb + pure alpha", 200, 2, 140, {{PICMixedRunLength, RGB}, {PICPureRunLength, PICAlpha}}},
        {"a packet per channel",
         30,
         3,
         9,
         {{PICMixedRunLength, PICRed},
          {PICUncompressed, PICGreen},
          {PICPureRunLength, PICBlue},
          {PICMixedRunLength, PICAlpha}}},
        {"red and green only", 6, 2, 3, {{PICMixedRunLength, PICRed | PICGreen}}},
    };
    testsupport::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> rgba = Pattern(c.width, c.height, c.runEnd);
        const std::vector<uint8_t> file = EncodePIC(c.width, c.height, c.packets, rgba);
        const std::vector<uint8_t> expected = Expected(rgba, c.packets);
        const uint32_t channels = uint32_t(expected.size() / (uint64_t(c.width) * c.height));
        EXPECT_LE(GetMinimumPICFileBytes(file.data(), file.size()), file.size());

        CKELTexture decoded;
        ASSERT_TRUE(ReadImageFile(decoded, file.data(), file.size()));
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.pixelFormat.PixelTypeID,
                  channels == 4 ? StandardPixelTypeRGBA8.PixelTypeID
                                : PixelType('r', 'g', 'b', 0, 8, 8, 8, 0).PixelTypeID);
        EXPECT_EQ(decoded.channelType, UnsignedByte);
        EXPECT_EQ(decoded.colourSpace, sRGB);
        ASSERT_EQ(decoded.GetBufferSize(), expected.size());
        EXPECT_EQ(0, std::memcmp(decoded.GetData(), expected.data(), expected.size()));

        for (size_t length = 0; length < file.size(); ++length)
        {
            CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
            ASSERT_FALSE(ReadImageFile(texture, file.data(), length)) << length;
            ASSERT_EQ(texture.width, 1u) << length; // untouched
        }
        // Files are known by their content, whatever their names say.
        const std::string path = folder.File("cut.png");
        testsupport::WriteFileBytes(path, std::vector<uint8_t>(file.begin(), file.end() - 1));
        EXPECT_TRUE(CKELTexture(path).IsEmpty());
    }
}

// The fewest bytes a row of one packet needs, worked out by hand: k bytes
// per texel uncompressed; 1 + k bytes per 255 texels in pure runs; in mixed
// coding 3 + k bytes per 65535 texels, and for the rest 1 + k bytes per 128
// texels or one more long run, whichever is less.
TEST(PICFiles, RowsNeedTheBytesOfTheirDensestPackets)
{
    const struct
    {
        uint8_t coding, channels;
        uint64_t width, bytes;
    } cases[] = {
        {PICUncompressed, RGB, 5, 15},
        {PICUncompressed, PICAlpha, 7, 7},
        {PICUncompressed, 0x0F, 1000, 0}, // no channel the decoder reads
        {PICPureRunLength, RGB, 0, 0},
        {PICPureRunLength, RGB, 255, 4},
        {PICPureRunLength, RGB, 256, 8},
        {PICPureRunLength, PICAlpha, 510, 4},
        {PICPureRunLength, 0, 65535, 257},  // 257 x 255 texels
        {PICMixedRunLength, RGB, 1, 4},
        {PICMixedRunLength, RGB, 128, 4},
        {PICMixedRunLength, RGB, 129, 6},      // one long run beats two short ones
        {PICMixedRunLength, PICAlpha, 256, 4}, // two short runs tie with a long one
        {PICMixedRunLength, PICAlpha, 257, 4},
        {PICMixedRunLength, RGB | PICAlpha, 65535, 7},
        {PICMixedRunLength, RGB, 65535 * 2 + 100, 6 + 6 + 4},
        {PICMixedRunLength, 0, 128, 1},
        {3, RGB, 1, UINT64_MAX},
        {255, RGB, 0, UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetMinimumPICRowBytes(c.coding, c.channels, c.width), c.bytes)
            << int(c.coding) << " " << int(c.channels) << " " << c.width;

    // Images of one colour are coded that densely by the encoder: the file
    // is exactly as long as the fewest bytes, and loads.
    for (const uint8_t coding : {PICUncompressed, PICPureRunLength, PICMixedRunLength})
        for (const uint32_t width : {1u, 2u, 128u, 129u, 255u, 256u, 300u, 65535u})
        {
            const std::vector<uint8_t> rgba(uint64_t(width) * 2 * 4, 77);
            const std::vector<uint8_t> file = EncodePIC(width, 2, {{coding, RGB}}, rgba);
            EXPECT_EQ(GetMinimumPICFileBytes(file.data(), file.size()), file.size())
                << int(coding) << " " << width;
            CKELTexture decoded;
            EXPECT_TRUE(ReadImageFile(decoded, file.data(), file.size())) << int(coding) << " " << width;
        }
}

// Headers that claim more texels than their packets can code, and chains the
// decoder refuses. The decoder allocates and fills the whole image before it
// reads the chain, so these are refused before decoding.
TEST(PICFiles, RefusesChainsAndSizesTheDecoderCannotFill)
{
    const auto setSize = [](std::vector<uint8_t> file, uint32_t width, uint32_t height) {
        file[92] = uint8_t(width >> 8), file[93] = uint8_t(width);
        file[94] = uint8_t(height >> 8), file[95] = uint8_t(height);
        return file;
    };
    const std::vector<uint8_t> rgba = Pattern(4, 2, 2);
    const std::vector<uint8_t> mixed = EncodePIC(4, 2, {{PICMixedRunLength, RGB}}, rgba);
    ASSERT_EQ(GetMinimumPICFileBytes(mixed.data(), mixed.size()), PICHeaderSize + 4 + 2 * 4);

    // 252 bytes claiming 17999 x 21069 texels (1.5 GB decoded): long runs of
    // 17999 texels for 24 rows. Each row needs at least 6 bytes.
    std::vector<uint8_t> bomb = setSize(EncodePIC(1, 1, {{PICMixedRunLength, RGB}}, {1, 2, 3, 4}), 17999, 21069);
    bomb.resize(PICHeaderSize + 4);
    for (int row = 0; row < 24; ++row)
        bomb.insert(bomb.end(), {128, 17999 >> 8, 17999 & 0xFF, 10, 20, 30});
    ASSERT_EQ(bomb.size(), 252u);
    EXPECT_EQ(GetMinimumPICFileBytes(bomb.data(), bomb.size()), PICHeaderSize + 4 + 6 * 21069);

    // Packets naming no channel read no bytes at all: 65535 x 8191 texels
    // (2 GB) from a file of 109 bytes.
    std::vector<uint8_t> noChannel = setSize(EncodePIC(1, 1, {{PICUncompressed, 0x0F}}, {1, 2, 3, 4}), 65535, 8191);
    noChannel.push_back(0);
    EXPECT_EQ(GetMinimumPICFileBytes(noChannel.data(), noChannel.size()), UINT64_MAX);

    // Eleven packets (the decoder reads ten), and exactly ten.
    std::vector<PICPacket> ten(10, PICPacket{PICUncompressed, PICRed});
    const std::vector<uint8_t> tenPackets = EncodePIC(4, 2, ten, rgba);
    ten.push_back({PICUncompressed, PICGreen});
    const std::vector<uint8_t> elevenPackets = EncodePIC(4, 2, ten, rgba);
    CKELTexture loaded;
    EXPECT_TRUE(ReadImageFile(loaded, tenPackets.data(), tenPackets.size()));

    std::vector<uint8_t> sixteenBits = mixed, unknownCoding = mixed, chainedPastTheEnd = mixed;
    sixteenBits[PICHeaderSize + 1] = 16;
    unknownCoding[PICHeaderSize + 2] = 3;
    chainedPastTheEnd[PICHeaderSize] = 1; // the texels then read as packets
    const std::vector<uint8_t> cutChain(mixed.begin(), mixed.begin() + PICHeaderSize + 3);
    const std::vector<uint8_t> hugeMixed = setSize(mixed, 65535, 8191);

    const struct
    {
        const char* name;
        const std::vector<uint8_t>& bytes;
    } refused[] = {
        {"bomb", bomb},
        {"no channel", noChannel},
        {"eleven packets", elevenPackets},
        {"16-bit channels", sixteenBits},
        {"unknown coding", unknownCoding},
        {"chained past the end", chainedPastTheEnd},
        {"cut inside the chain", cutChain},
        {"65535 x 8191 texels", hugeMixed},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        EXPECT_GT(GetMinimumPICFileBytes(r.bytes.data(), r.bytes.size()), r.bytes.size());
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
        EXPECT_FALSE(ReadImageFile(texture, r.bytes.data(), r.bytes.size()));
        EXPECT_EQ(texture.width, 1u);
    }
}
