// The channel-copy kernel and its dispatchers on small surfaces whose
// untouched bytes hold a sentinel: which positions each pair reads and
// writes, in-place copies, and the choice of kernel instance for every pair
// of source and destination pixel types.
#include "ChannelCopy/ChannelCopy.h"
#include "ChannelCopy/ChannelCopyKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace keltexture;

namespace
{

// Bytes the kernel leaves alone keep this value, so any expected byte written as S marks a
// position that must stay unwritten.
constexpr uint8_t Sentinel = 0xEE;

// An uncompressed format from up to four letters, each `bits` wide.
PixelType Format(const std::string& letters, uint8_t bits)
{
    // Zero-filled arrays give every unused position letter 0 and width 0, so "rg" yields a format
    // with only the first two positions filled; callers pass at most four letters.
    uint8_t l[4] = {}, b[4] = {};
    for (size_t i = 0; i < letters.size(); ++i)
    {
        // Each letter is stored as its character code, the same form the named PixelType constants
        // use, for example 'r' in RGBA8.
        l[i] = uint8_t(letters[i]);
        b[i] = bits;
    }
    // The constructor takes the four letters in position order, then the four widths in the same
    // order.
    return PixelType(l[0], l[1], l[2], l[3], b[0], b[1], b[2], b[3]);
}

// Resolves a format into the ChannelMap the kernel uses to find each named channel's position; if
// GetChannelIndices refuses the format, the calling test fails but still receives the
// value-initialised map.
ChannelMap MapOf(PixelType format)
{
    ChannelMap map{};
    EXPECT_TRUE(GetChannelIndices(format, map));
    return map;
}

// Fixes the source element type to uint8_t and its channel count to SrcN at compile time, leaving
// CopyPixelChannelsFrom to pick the destination instance from UnsignedByteNorm and
// destinationCount at run time.
template <uint32_t SrcN>
bool DispatchUInt8(uint32_t destinationCount, const uint8_t* source, uint8_t* destination, uint32_t texels,
                   const std::vector<int32_t>& destinationNames, const std::vector<int32_t>& sourceNames,
                   const ChannelMap& sourceMap, const ChannelMap& destinationMap)
{
    // The surface is texels wide and 1 high and deep; the pair count comes from destinationNames,
    // so sourceNames must be at least as long.
    return CopyPixelChannelsFrom<uint8_t, SrcN>(UnsignedByteNorm, destinationCount, source, destination, texels, 1, 1,
                                                uint32_t(destinationNames.size()), destinationNames.data(),
                                                sourceNames.data(), sourceMap, destinationMap);
}

// Copies uint8 texels through the dispatcher of the source's channel count
// into a destination filled with the sentinel; returns the destination bytes.
std::vector<uint8_t> CopyBytes(const std::string& sourceLetters, const std::vector<uint8_t>& source,
                               const std::string& destinationLetters,
                               const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    // The texel count is source bytes over channel count, so {10, 20, 30, 40, 50, 60} read as "rg"
    // gives 3 texels.
    const uint32_t sourceCount = uint32_t(sourceLetters.size());
    const uint32_t destinationCount = uint32_t(destinationLetters.size());
    const uint32_t texels = uint32_t(source.size()) / sourceCount;
    // One byte per destination element, all preset to the sentinel, so after the copy any byte
    // still at S was never written.
    std::vector<uint8_t> destination(size_t(texels) * destinationCount, Sentinel);
    std::vector<int32_t> destinationNames, sourceNames;
    // The pairs are split into two parallel arrays kept in list order, because the kernel applies
    // pairs in sequence and a later pair can overwrite an earlier one.
    for (const auto& [d, s] : pairs)
    {
        destinationNames.push_back(d);
        sourceNames.push_back(s);
    }
    // Both maps come from 8-bit formats to match the uint8_t elements on each side.
    const ChannelMap sourceMap = MapOf(Format(sourceLetters, 8));
    const ChannelMap destinationMap = MapOf(Format(destinationLetters, 8));
    bool ok = false;
    // Turns the run-time channel count into the template argument; any count above 3 uses the
    // four-channel instance.
    switch (sourceCount)
    {
    case 1:
        ok = DispatchUInt8<1>(destinationCount, source.data(), destination.data(), texels, destinationNames,
                              sourceNames, sourceMap, destinationMap);
        break;
    case 2:
        ok = DispatchUInt8<2>(destinationCount, source.data(), destination.data(), texels, destinationNames,
                              sourceNames, sourceMap, destinationMap);
        break;
    case 3:
        ok = DispatchUInt8<3>(destinationCount, source.data(), destination.data(), texels, destinationNames,
                              sourceNames, sourceMap, destinationMap);
        break;
    default:
        ok = DispatchUInt8<4>(destinationCount, source.data(), destination.data(), texels, destinationNames,
                              sourceNames, sourceMap, destinationMap);
        break;
    }
    EXPECT_TRUE(ok);
    return destination;
}

// Short alias so the expected vectors stay readable.
constexpr uint8_t S = Sentinel;

} // namespace

// Each row copies into a sentinel-filled destination and compares every byte; in the first row,
// bgra {1, 2, 3, 4} holds Red 3 at position 2 and Blue 1 at position 0, so the rgba destination
// gets 3 at position 0 and 1 at position 3, with Green and Blue left at S.
TEST(ChannelCopyKernel, PairsReadAndWriteTheNamedPositions)
{
    const struct
    {
        const char* what;
        std::string sourceLetters;
        std::vector<uint8_t> source;
        std::string destinationLetters;
        // Pairs are applied in list order, which is what makes "a later pair wins" give Red 10
        // rather than 20.
        std::vector<std::pair<int32_t, int32_t>> pairs; // (destination, source)
        // In the Intensity row, "adxs" excludes only position 0 as Alpha, so the value is the
        // average of 10, 20 and 31, which is 61 / 3, truncated to 20.
        std::vector<uint8_t> expected;
    } cases[] = {
        {"channels go by name, not position", "bgra", {1, 2, 3, 4}, "rgba", {{Red, Red}, {Alpha, Blue}}, {3, S, S, 1}},
        {"a later pair wins", "rg", {10, 20}, "rg", {{Red, Green}, {Red, Red}}, {10, S}},
        {"Luminance as a destination skips Alpha", "rgba", {200, 1, 2, 3}, "la", {{Luminance, Red}}, {200, S}},
        {"Luminance as a destination fills a texel without Alpha",
         "rgba",
         {200, 1, 2, 3},
         "rg",
         {{Luminance, Red}},
         {200, 200}},
        {"Intensity as a destination spreads over all but Alpha",
         "rgba",
         {9, 8, 7, 6},
         "argb",
         {{Intensity, Green}},
         {S, 8, 8, 8}},
        {"Luminance from Luminance keeps Alpha",
         "rgba",
         {255, 255, 255, 7},
         "rgba",
         {{Luminance, Luminance}},
         {255, 255, 255, S}},
        {"Unspecified reads Alpha", "rgba", {1, 2, 3, 4}, "r", {{Red, Unspecified}}, {4}},
        {"Unspecified without Alpha yields nothing", "rgbx", {1, 2, 3, 4}, "r", {{Red, Unspecified}}, {S}},
        {"Unspecified as a destination is its own position",
         "rgba",
         {1, 2, 3, 4},
         "rgxa",
         {{Unspecified, Red}},
         {S, S, 1, S}},
        {"Unspecified destination absent", "rgba", {1, 2, 3, 4}, "rgba", {{Unspecified, Red}}, {S, S, S, S}},
        {"Luminance needs Red, Green and Blue", "rg", {1, 2}, "rg", {{Red, Luminance}}, {S, S}},
        {"a source channel the format lacks yields nothing",
         "rg",
         {1, 2},
         "rgb",
         {{Red, Blue}, {Green, Alpha}},
         {S, S, S}},
        {"a destination channel the format lacks is not written", "rgba", {1, 2, 3, 4}, "rg", {{Blue, Red}}, {S, S}},
        {"destination names without a position write nothing",
         "rgba",
         {1, 2, 3, 4},
         "rgba",
         {{NoChannel, Red}, {Depth, Red}, {Stencil, Red}, {-1, Red}, {10, Red}, {INT32_MIN, Red}},
         {S, S, S, S}},
        {"source names without a value are skipped",
         "rgbd",
         {1, 2, 3, 4},
         "rgba",
         {{Red, NoChannel}, {Green, Depth}, {Blue, Stencil}, {Alpha, -1}, {Red, 10}, {Green, 1000}, {Blue, INT32_MIN}},
         {S, S, S, S}},
        {"a skipped pair does not undo an earlier one",
         "rgba",
         {1, 2, 3, 4},
         "rgba",
         {{Red, Green}, {Red, Depth}, {Red, 42}},
         {2, S, S, S}},
        {"Intensity averages every position but Alpha, whatever its letter",
         "adxs",
         {100, 10, 20, 31},
         "r",
         {{Red, Intensity}},
         {20}},
        {"each texel reads its own values", "rg", {10, 20, 30, 40, 50, 60}, "r", {{Red, Green}}, {20, 40, 60}},
    };
    // The row's description is streamed into the failure message, so a mismatch names its case.
    for (const auto& c : cases)
        EXPECT_EQ(CopyBytes(c.sourceLetters, c.source, c.destinationLetters, c.pairs), c.expected) << c.what;
}

TEST(ChannelCopyKernel, InPlaceCopiesSeeEachTexelAsItWas)
{
    const ChannelMap rgba = MapOf(Format("rgba", 8));
    // The vector is taken by value, so each call edits its own copy; the same pointer is passed as
    // both source and destination, with four elements per texel.
    auto copyInPlace = [&](std::vector<uint8_t> texels, std::vector<int32_t> destinationNames,
                           std::vector<int32_t> sourceNames) {
        // The fully fixed instance is called directly, bypassing the dispatchers.
        EXPECT_TRUE((CopyPixelChannels<uint8_t, 4, uint8_t, 4>(
            texels.data(), texels.data(), uint32_t(texels.size() / 4), 1, 1, uint32_t(destinationNames.size()),
            destinationNames.data(), sourceNames.data(), rgba, rgba)));
        return texels;
    };
    // A swap exchanges the two channels in every texel.
    EXPECT_EQ(copyInPlace({10, 20, 1, 2, 30, 40, 3, 4}, {Red, Green}, {Green, Red}),
              (std::vector<uint8_t>{20, 10, 1, 2, 40, 30, 3, 4}));
    // A chain: Blue receives the former Green, not the new one.
    EXPECT_EQ(copyInPlace({10, 20, 30, 40}, {Green, Blue}, {Red, Green}), (std::vector<uint8_t>{10, 10, 20, 40}));
    // Derived values come from the texel as it was.
    EXPECT_EQ(copyInPlace({255, 0, 0, 9}, {Red, Green}, {Green, Intensity}), (std::vector<uint8_t>{0, 85, 0, 9}));

    // int16 to int16 is not exact: a swapped 515 arrives as 514.
    const ChannelMap rgba16 = MapOf(Format("rgba", 16));
    // One int16 texel of four values; Blue and Alpha are not named by any pair and must come back
    // unchanged.
    std::vector<int16_t> shorts{7, 515, -515, 32767};
    const int32_t destinationNames[2] = {Red, Green};
    const int32_t sourceNames[2] = {Green, Red};
    // Width 1 with two pairs swaps Red and Green: 7 arrives intact, while 515 arrives as 514.
    EXPECT_TRUE((CopyPixelChannels<int16_t, 4, int16_t, 4>(shorts.data(), shorts.data(), 1, 1, 1, 2, destinationNames,
                                                           sourceNames, rgba16, rgba16)));
    EXPECT_EQ(shorts, (std::vector<int16_t>{514, 7, -515, 32767}));
}

TEST(ChannelCopyKernel, RefusesMissingSurfacesAndListsAndIgnoresEmptyWork)
{
    const ChannelMap rgba = MapOf(Format("rgba", 8));
    const int32_t names[1] = {Red};
    const uint8_t source[4] = {1, 2, 3, 4};
    uint8_t destination[4] = {S, S, S, S};
    const std::vector<uint8_t> untouched(4, S);
    auto copy = [&](const uint8_t* from, uint8_t* to, uint32_t width, uint32_t count, const int32_t* d,
                    const int32_t* s) {
        // The plain UnsignedByte type is used here, so refusals are checked through the plain
        // variable type too; width is the surface width in texels.
        return CopyPixelChannelsFrom<uint8_t, 4>(UnsignedByte, 4, from, to, width, 1, 1, count, d, s, rgba, rgba);
    };
    // A missing surface is refused even when there is no work, as the zero-width, zero-pair call
    // shows.
    EXPECT_FALSE(copy(nullptr, destination, 1, 1, names, names));
    EXPECT_FALSE(copy(source, nullptr, 1, 1, names, names));
    EXPECT_FALSE(copy(nullptr, destination, 0, 0, names, names)); // even an empty surface needs both
    EXPECT_FALSE(copy(source, destination, 1, 1, nullptr, names));
    EXPECT_FALSE(copy(source, destination, 1, 1, names, nullptr));
    // Zero width means no texels, so the call succeeds and writes nothing.
    EXPECT_TRUE(copy(source, destination, 0, 1, names, names));
    // With zero pairs, both name lists may be null.
    EXPECT_TRUE(copy(source, destination, 1, 0, nullptr, nullptr));
    // Neither successful empty call may have touched the destination.
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + 4), untouched);
    EXPECT_TRUE(copy(source, destination, 1, 1, names, names));
    // Only now does Red receive the source's Red, 1.
    EXPECT_EQ(destination[0], 1);
}

// Every dispatcher reaches, for every destination storage type and channel
// count, the instance with that destination's element type and stride: the
// source maximum in Red becomes the destination maximum in Red of each
// texel, and no other byte changes. Both variable types of a storage type
// give the same bytes; anything else is refused untouched.
TEST(ChannelCopyKernel, EveryDispatcherReachesTheInstanceOfEachDestination)
{
    // Three texels, so a wrong destination stride shows up at texels 1 and 2 even if texel 0 is
    // right.
    constexpr uint32_t Texels = 3;
    const int32_t destinationNames[1] = {Red};
    const int32_t sourceNames[1] = {Red};
    const char* letters[4] = {"r", "rg", "rgb", "rgba"};
    uint32_t instances = 0;
    // Covers every storage type paired with each count from 1 to 4; VisitStorageType hands the
    // lambda a tag whose Type is that storage type's element type.
    for (uint32_t sourceType = 0; sourceType < NumStorageTypes; ++sourceType)
        for (uint32_t sourceCount = 1; sourceCount <= 4; ++sourceCount)
            VisitStorageType(StorageType(sourceType), [&](auto sourceTag) {
                using SrcT = typename decltype(sourceTag)::Type;
                // Bit widths follow the element size, for example 16 for a two-byte type, so the
                // source format agrees with SrcT.
                const ChannelMap sourceMap = MapOf(Format(letters[sourceCount - 1], uint8_t(8 * sizeof(SrcT))));
                std::vector<SrcT> source(Texels * sourceCount, SrcT(0));
                // Only Red, at position 0 of each texel, holds the type's largest value; every
                // other source element is zero and is never read, since the only pair is Red to
                // Red.
                for (uint32_t i = 0; i < Texels; ++i)
                    source[i * sourceCount] = StorageTraits<SrcT>::Largest;

                // The destination map always comes from an 8-bit format; (count - 1) & 3 keeps the
                // letters index within 0..3 even for the refused counts, so 0 maps to "rgba" and 5
                // maps to "r".
                auto dispatch = [&](uint32_t variableType, uint32_t count, void* destination) {
                    switch (sourceCount)
                    {
                    case 1:
                        return CopyPixelChannelsFrom<SrcT, 1>(variableType, count, source.data(), destination, Texels,
                                                              1, 1, 1, destinationNames, sourceNames, sourceMap,
                                                              MapOf(Format(letters[(count - 1) & 3], 8)));
                    case 2:
                        return CopyPixelChannelsFrom<SrcT, 2>(variableType, count, source.data(), destination, Texels,
                                                              1, 1, 1, destinationNames, sourceNames, sourceMap,
                                                              MapOf(Format(letters[(count - 1) & 3], 8)));
                    case 3:
                        return CopyPixelChannelsFrom<SrcT, 3>(variableType, count, source.data(), destination, Texels,
                                                              1, 1, 1, destinationNames, sourceNames, sourceMap,
                                                              MapOf(Format(letters[(count - 1) & 3], 8)));
                    default:
                        return CopyPixelChannelsFrom<SrcT, 4>(variableType, count, source.data(), destination, Texels,
                                                              1, 1, 1, destinationNames, sourceNames, sourceMap,
                                                              MapOf(Format(letters[(count - 1) & 3], 8)));
                    }
                };

                for (uint32_t destinationCount = 1; destinationCount <= 4; ++destinationCount)
                {
                    // The first variable type seen for a storage type records its bytes, and any
                    // later one with the same storage type must match them.
                    std::map<StorageType, std::vector<uint8_t>> seen;
                    for (uint32_t variableType = 0; variableType < NumVarTypes; ++variableType)
                    {
                        VisitStorageType(GetStorageType(variableType), [&](auto destinationTag) {
                            using DstT = typename decltype(destinationTag)::Type;
                            const size_t bytes = Texels * destinationCount * sizeof(DstT);
                            // Sixteen extra sentinel bytes past the surface catch writes beyond
                            // the last texel.
                            std::vector<uint8_t> destination(bytes + 16, Sentinel);
                            EXPECT_TRUE(dispatch(variableType, destinationCount, destination.data()));
                            std::vector<uint8_t> expected(bytes + 16, Sentinel);
                            const DstT top = StorageTraits<DstT>::Largest;
                            for (uint32_t i = 0; i < Texels; ++i)
                                std::memcpy(&expected[i * destinationCount * sizeof(DstT)], &top, sizeof(DstT));
                            EXPECT_EQ(destination, expected)
                                << "source type " << sourceType << " x" << sourceCount << " into variable type "
                                << variableType << " x" << destinationCount;
                            // The normalised and the plain type of a
                            // storage type give the same bytes.
                            const auto [first, inserted] = seen.emplace(GetStorageType(variableType), destination);
                            if (!inserted)
                            {
                                EXPECT_EQ(destination, first->second) << "variable type " << variableType;
                            }
                            // Counts successful visits for the final total.
                            ++instances;
                            return true;
                        });
                    }
                    std::vector<uint8_t> destination(64, Sentinel);
                    // NumVarTypes itself, Invalid and a high-bit value all lie outside the
                    // variable-type range; each must be refused.
                    for (const uint32_t variableType : {uint32_t(NumVarTypes), uint32_t(Invalid), 0x80000000u})
                        EXPECT_FALSE(dispatch(variableType, destinationCount, destination.data()));
                    // None of the refused calls may write into the 64 bytes.
                    EXPECT_EQ(destination, std::vector<uint8_t>(64, Sentinel));
                }
                std::vector<uint8_t> destination(64, Sentinel);
                // Counts 0, 5 and the largest uint32_t are outside 1..4 and must be refused
                // without writes, whatever the source instance.
                for (const uint32_t count : {0u, 5u, 0xFFFFFFFFu})
                    EXPECT_FALSE(dispatch(UnsignedByteNorm, count, destination.data()));
                EXPECT_EQ(destination, std::vector<uint8_t>(64, Sentinel));
                return true;
            });
    // 28 source pixel types x 14 destination variable types x 4 counts: each
    // of the 784 instances reached through both of its variable types.
    EXPECT_EQ(instances, 28u * NumVarTypes * 4);
}
