// The channel-copy operation on whole textures: every surface of every array
// member, face and MIP level is copied, each refusal is reported with its
// reason and leaves the destination as it was, and the C-style entry
// forwards to it.
#include "API/APIHandles.h"
#include "ChannelCopy/ChannelCopy.h"
#include "VorluneAPI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace keltexture;

namespace
{

const PixelType RGBA8('r', 'g', 'b', 'a', 8, 8, 8, 8);
const PixelType RG16('r', 'g', 0, 0, 16, 16, 0, 0);

// A texture whose bytes count up from `seed`.
CKELTexture Ramp(const TextureHeader& header, uint8_t seed)
{
    CKELTexture texture(header);
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(seed + i * 7);
    return texture;
}

std::vector<uint8_t> BytesOf(const CKELTexture& texture)
{
    return std::vector<uint8_t>(texture.GetData(), texture.GetData() + texture.GetBufferSize());
}

const int32_t SwapTo[2] = {Red, Blue};
const int32_t SwapFrom[2] = {Blue, Red};

} // namespace

TEST(CopyChannels, WalksEveryMemberFaceLevelAndSlice)
{
    // 2 members x 6 faces x 3 levels of an 8 x 8 x 4 volume (levels 8x8x4,
    // 4x4x2, 2x2x1).
    const TextureHeader header(RGBA8, 8, 8, 4, 3, 2, 6);
    CKELTexture texture = Ramp(header, 3);
    const std::vector<uint8_t> before = BytesOf(texture);
    ASSERT_EQ(CopyTextureChannels(texture, texture, 2, SwapTo, SwapFrom), ChannelCopyFailure::None);
    const std::vector<uint8_t> after = BytesOf(texture);
    ASSERT_EQ(after.size(), size_t(2 * 6 * (256 + 32 + 4)) * 4);
    for (size_t texel = 0; texel < after.size() / 4; ++texel)
    {
        const uint8_t* was = &before[texel * 4];
        const uint8_t* now = &after[texel * 4];
        ASSERT_TRUE(now[0] == was[2] && now[1] == was[1] && now[2] == was[0] && now[3] == was[3]) << texel;
    }

    // Between two textures, across storage types: every uint8 value v lands
    // as 257 v in a 16-bit destination of the same shape.
    const TextureHeader wide(RG16, 8, 8, 4, 3, 2, 6, Linear, UnsignedShort);
    CKELTexture destination(wide);
    const int32_t names[2] = {Green, Red};
    const int32_t from[2] = {Alpha, Green};
    ASSERT_EQ(CopyTextureChannels(destination, texture, 2, names, from), ChannelCopyFailure::None);
    for (size_t texel = 0; texel < after.size() / 4; ++texel)
    {
        uint16_t rg[2];
        std::memcpy(rg, destination.GetData() + texel * 4, 4);
        ASSERT_EQ(rg[0], 257 * after[texel * 4 + 1]) << texel;
        ASSERT_EQ(rg[1], 257 * after[texel * 4 + 3]) << texel;
    }
}

TEST(CopyChannels, EachRefusalHasItsReasonAndWritesNothing)
{
    const TextureHeader header(RGBA8, 4, 4, 1, 2, 1, 1);
    const struct
    {
        const char* what;
        std::function<void(TextureHeader& destination, TextureHeader& source)> change;
        ChannelCopyFailure expected;
    } cases[] = {
        {"compressed destination", [](TextureHeader& d, TextureHeader&) { d.pixelFormat = PixelType(BC1); },
         ChannelCopyFailure::DestinationFormat},
        {"8-bit destination channels with a 16-bit type",
         [](TextureHeader& d, TextureHeader&) { d.channelType = UnsignedShort; },
         ChannelCopyFailure::DestinationFormat},
        {"compressed source", [](TextureHeader&, TextureHeader& s) { s.pixelFormat = PixelType(ETC1); },
         ChannelCopyFailure::SourceFormat},
        {"8-bit source channels with a float type",
         [](TextureHeader&, TextureHeader& s) { s.channelType = SignedFloat; }, ChannelCopyFailure::SourceFormat},
        {"width", [](TextureHeader&, TextureHeader& s) { s.width = 8; }, ChannelCopyFailure::ShapeMismatch},
        {"height", [](TextureHeader&, TextureHeader& s) { s.height = 2; }, ChannelCopyFailure::ShapeMismatch},
        {"depth", [](TextureHeader&, TextureHeader& s) { s.depth = 2; }, ChannelCopyFailure::ShapeMismatch},
        {"array members", [](TextureHeader&, TextureHeader& s) { s.numArrayMembers = 2; },
         ChannelCopyFailure::ShapeMismatch},
        {"MIP levels", [](TextureHeader&, TextureHeader& s) { s.numMipMaps = 1; }, ChannelCopyFailure::ShapeMismatch},
        {"faces", [](TextureHeader&, TextureHeader& s) { s.numFaces = 6; }, ChannelCopyFailure::ShapeMismatch},
        // Bits under letters that name no channel: the kernels would step
        // over texels of N values where the texels are wider.
        {"a destination without a named channel",
         [](TextureHeader& d, TextureHeader&) { d.pixelFormat = PixelType('q', 'w', 'e', 'y', 8, 8, 8, 8); },
         ChannelCopyFailure::DestinationFormat},
        {"a source without a named channel",
         [](TextureHeader&, TextureHeader& s) { s.pixelFormat = PixelType('q', 'w', 'e', 'y', 8, 8, 8, 8); },
         ChannelCopyFailure::SourceFormat},
        {"a destination with an unnamed 8-bit position",
         [](TextureHeader& d, TextureHeader&) { d.pixelFormat = PixelType('r', 'g', 'b', 0, 8, 8, 8, 8); },
         ChannelCopyFailure::DestinationFormat},
        {"a source with an unnamed 8-bit position",
         [](TextureHeader&, TextureHeader& s) { s.pixelFormat = PixelType('r', 'g', 'b', 0, 8, 8, 8, 8); },
         ChannelCopyFailure::SourceFormat},
    };
    for (const auto& c : cases)
    {
        TextureHeader destinationHeader = header, sourceHeader = header;
        c.change(destinationHeader, sourceHeader);
        CKELTexture destination = Ramp(destinationHeader, 1);
        const CKELTexture source = Ramp(sourceHeader, 100);
        const std::vector<uint8_t> before = BytesOf(destination);
        EXPECT_EQ(CopyTextureChannels(destination, source, 2, SwapTo, SwapFrom), c.expected) << c.what;
        EXPECT_EQ(BytesOf(destination), before) << c.what;
        EXPECT_FALSE(destination.CopyChannels(source, 2, SwapTo, SwapFrom)) << c.what;
    }

    // Lists that are missing while the count says otherwise, and textures
    // whose buffers are gone or no longer match their headers.
    CKELTexture destination = Ramp(header, 1);
    const CKELTexture source = Ramp(header, 100);
    const std::vector<uint8_t> before = BytesOf(destination);
    EXPECT_EQ(CopyTextureChannels(destination, source, 1, nullptr, SwapFrom), ChannelCopyFailure::ChannelList);
    EXPECT_EQ(CopyTextureChannels(destination, source, 1, SwapTo, nullptr), ChannelCopyFailure::ChannelList);
    CKELTexture empty(header);
    empty.ReleaseData();
    EXPECT_EQ(CopyTextureChannels(destination, empty, 2, SwapTo, SwapFrom), ChannelCopyFailure::SourceData);
    EXPECT_EQ(CopyTextureChannels(empty, source, 2, SwapTo, SwapFrom), ChannelCopyFailure::DestinationData);
    CKELTexture resized = Ramp(header, 5);
    resized.pixelFormat = PixelType('r', 'g', 'b', 'a', 8, 8, 8, 8);
    resized.channelType = UnsignedByte;
    resized.width = 16;
    resized.numArrayMembers = 1;
    CKELTexture wideSource = Ramp(resized, 9); // a buffer of the header's size
    EXPECT_EQ(CopyTextureChannels(resized, wideSource, 2, SwapTo, SwapFrom), ChannelCopyFailure::DestinationData);
    EXPECT_EQ(BytesOf(destination), before);
    EXPECT_EQ(CopyTextureChannels(destination, source, 0, nullptr, nullptr), ChannelCopyFailure::None);
    EXPECT_EQ(BytesOf(destination), before);
}

TEST(CopyChannels, TexturesWithoutSurfacesSucceedAndWidthZeroMeansOne)
{
    for (const auto& [members, faces, levels] : {std::array<uint32_t, 3>{0, 1, 1}, {1, 0, 1}, {1, 1, 0}})
    {
        TextureHeader header(RGBA8, 4, 4, 1, levels, members, faces);
        CKELTexture a(header), b(header);
        EXPECT_EQ(CopyTextureChannels(a, b, 2, SwapTo, SwapFrom), ChannelCopyFailure::None)
            << members << " " << faces << " " << levels;
        // A source whose channel type has no storage type passes the width
        // test only through a zero-width letter beside an unnamed position
        // holding the bits; that layout is refused before any surface is
        // visited, surfaces or not.
        b.channelType = Invalid;
        b.pixelFormat = PixelType('r', 0, 0, 0, 0, 8, 0, 0);
        EXPECT_EQ(CopyTextureChannels(a, b, 2, SwapTo, SwapFrom), ChannelCopyFailure::SourceFormat)
            << members << " " << faces << " " << levels;
    }

    TextureHeader zeroWidth(RGBA8, 2, 0);
    CKELTexture destination = Ramp(zeroWidth, 1);
    const CKELTexture source = Ramp(TextureHeader(RGBA8, 2, 1), 50);
    ASSERT_EQ(destination.GetBufferSize(), 8u);
    EXPECT_EQ(CopyTextureChannels(destination, source, 2, SwapTo, SwapFrom), ChannelCopyFailure::None);
    EXPECT_EQ(destination.GetData()[0], source.GetData()[2]);
    EXPECT_EQ(destination.GetData()[6], source.GetData()[4]);
}

TEST(CopyChannels, TheCStyleEntryForwardsAndRefusesNullHandles)
{
    CKELTexture texture = Ramp(TextureHeader(RGBA8, 2, 2), 10);
    const std::vector<uint8_t> before = BytesOf(texture);
    const TextureHandle handle = ToHandle(&texture);
    EXPECT_FALSE(CopyChannels(nullptr, handle, 2, SwapTo, SwapFrom));
    EXPECT_FALSE(CopyChannels(handle, nullptr, 2, SwapTo, SwapFrom));
    EXPECT_FALSE(CopyChannels(handle, handle, 2, nullptr, nullptr));
    EXPECT_EQ(BytesOf(texture), before);
    EXPECT_TRUE(CopyChannels(handle, handle, 2, SwapTo, SwapFrom));
    EXPECT_EQ(texture.GetData()[0], before[2]);
    EXPECT_EQ(texture.GetData()[2], before[0]);
}
