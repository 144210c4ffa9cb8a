// Flip, rotate and border: worked examples on one-byte "letter" texels, the
// tiled rotation checked texel for texel against the direct mapping for every
// axis, direction and texel size (the run-time sized path included), the
// identities of repeated turns, the mirror index beyond the image size, and
// refusals that leave the texture byte-identical. The comparisons with NumPy
// are in Tests/Python/test_flip_rotate_border.py.
#include "Operations/Operations.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::Get;
using testsupport::MakeFilledTexture;
using testsupport::TextureSnapshot;

namespace
{

// The raw values let the tests call the uint32_t entry points, and also pass values outside the
// enum such as 3.
constexpr uint32_t AxisX = uint32_t(VorluneAxis::X), AxisY = uint32_t(VorluneAxis::Y),
                   AxisZ = uint32_t(VorluneAxis::Z);

// A texture of one-byte texels spelled by `texels` (level 0 first, then the
// smaller levels), so that results read as strings.
CKELTexture Letters(uint32_t width, uint32_t height, uint32_t depth, const std::string& texels, uint32_t mips = 1)
{
    // at() throws if the string is shorter than the buffer; the size check below also fails a
    // string that is too long.
    CKELTexture texture = MakeFilledTexture(FormatOf("r", 8), UnsignedByte, width, height, depth, mips, 1, 1,
                                            [&](uint64_t i) { return texels.at(i); });
    EXPECT_EQ(texture.GetBufferSize(), texels.size());
    return texture;
}

std::string Level(CKELTexture& texture, uint32_t level = 0)
{
    const uint8_t* data = texture.GetDataPointer(level);
    // The length is the size GetDataSize gives for this level with the two flags off. Letters
    // builds one member and one face, so this is the whole level.
    return std::string(data, data + texture.GetDataSize(int32_t(level), false, false));
}

struct Size
{
    uint32_t width, height, depth;
};

Size SizeOf(const CKELTexture& texture, uint32_t level = 0)
{
    return {texture.GetWidth(level), texture.GetHeight(level), texture.GetDepth(level)};
}

// Where source texel (x, y, z) of a w x h x d surface lands, written out
// directly for each turn.
void TurnedPosition(uint32_t axis, bool clockwise, uint32_t w, uint32_t h, uint32_t d, uint32_t& x, uint32_t& y,
                    uint32_t& z)
{
    // The source coordinates are kept because x, y and z are overwritten in place. For example,
    // axis Z clockwise on a 4 x 2 surface sends (0, 0) to x = h - 1 - 0 = 1, y = 0. That is index
    // 1 of the 2 x 4 result, where "eafbgchd" holds 'a'.
    const uint32_t sx = x, sy = y, sz = z;
    if (axis == AxisX)
        clockwise ? (y = d - 1 - sz, z = sy) : (y = sz, z = h - 1 - sy);
    else if (axis == AxisY)
        clockwise ? (x = sz, z = w - 1 - sx) : (x = d - 1 - sz, z = sx);
    else
        clockwise ? (x = h - 1 - sy, y = sx) : (x = sy, y = w - 1 - sx);
}

Size TurnedSize(uint32_t axis, Size s)
{
    // Axis X exchanges height and depth, Y exchanges width and depth, and Z exchanges width and
    // height.
    return axis == AxisX ? Size{s.width, s.depth, s.height}
                         : axis == AxisY ? Size{s.depth, s.height, s.width} : Size{s.height, s.width, s.depth};
}

} // namespace

TEST(Flip, WorkedExamples)
{
    struct Case
    {
        Size size;
        uint32_t axis;
        const char* before;
        const char* after;
    };
    // The last two cases flip an axis of length 1, which must leave the bytes unchanged.
    const Case cases[] = {
        {{3, 1, 1}, AxisX, "abc", "cba"},
        {{4, 2, 1}, AxisX, "abcdefgh", "dcbahgfe"},
        {{2, 3, 1}, AxisY, "abcdef", "efcdab"},
        {{3, 3, 1}, AxisY, "abcdefghi", "ghidefabc"}, // the middle row stays
        {{2, 2, 2}, AxisZ, "abcdefgh", "efghabcd"},
        {{2, 2, 3}, AxisZ, "abcdefghijkl", "ijklefghabcd"}, // the middle slice stays
        {{2, 2, 1}, AxisZ, "abcd", "abcd"},
        {{2, 1, 2}, AxisY, "abcd", "abcd"},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = Letters(c.size.width, c.size.height, c.size.depth, c.before);
        ASSERT_EQ(FlipTexture(texture, c.axis), OperationFailure::None) << c.before;
        EXPECT_EQ(Level(texture), c.after) << c.before << " axis " << c.axis;
        ASSERT_EQ(FlipTexture(texture, c.axis), OperationFailure::None);
        EXPECT_EQ(Level(texture), c.before) << "flipping twice restores";
    }
}

TEST(Flip, MovesPackedAndMismatchedTexelsWhole)
{
    // 5-6-5 in 16 bits and 8-bit letters with a 16-bit variable type: texels
    // of two bytes exchanged whole, on every level of every member and face.
    for (const uint32_t variableType : {uint32_t(UnsignedShortNorm), uint32_t(UnsignedByte)})
    {
        // Both formats give two-byte texels: the 5-6-5 one packs 16 bits, and rg has two 8-bit
        // channels.
        const PixelType format = variableType == UnsignedShortNorm ? PixelType('r', 'g', 'b', 0, 5, 6, 5, 0)
                                                                   : FormatOf("rg", 8);
        CKELTexture texture = MakeFilledTexture(format, variableType, 5, 3, 1, 3, 2, 6,
                                                [](uint64_t i) { return i * 37 + i / 256; });
        const CKELTexture before = texture;
        ASSERT_TRUE(texture.Flip(VorluneAxis::X));
        for (uint32_t member = 0; member < 2; ++member)
            for (uint32_t face = 0; face < 6; ++face)
                for (uint32_t level = 0; level < 3; ++level)
                {
                    // Levels shrink (5, then 2, then 1 wide), so the row width is taken per level.
                    const uint32_t w = texture.GetWidth(level), texels = w * texture.GetHeight(level);
                    const uint8_t* was = before.GetDataPointer(level, member, face);
                    const uint8_t* now = texture.GetDataPointer(level, member, face);
                    // i - i % w is the start of the row and w - 1 - i % w the mirrored column.
                    // With w = 5, i = 5 reads texel 9, and i = 7 reads itself as the middle
                    // column. Reading 16 bits checks that both bytes moved together.
                    for (uint32_t i = 0; i < texels; ++i)
                        ASSERT_EQ(Get<uint16_t>(now, i), Get<uint16_t>(was, i - i % w + w - 1 - i % w))
                            << level << " " << member << " " << face;
                }
    }
}

TEST(Rotate, WorkedExamples)
{
    // Level 0 is "abcdefgh" at 4 x 2, and level 1 is "ij" at 2 x 1.
    CKELTexture texture = Letters(4, 2, 1, "abcdefgh" "ij", 2);
    texture.SetBorder(4, 2, 0);
    // After turning, level 1 is 1 x 2. Its (0, 0) and (1, 0) land at (0, 0) and (0, 1), so "ij"
    // keeps its byte order.
    ASSERT_EQ(RotateTexture(texture, AxisZ, true), OperationFailure::None);
    EXPECT_EQ(texture.numMipMaps, 2u);
    EXPECT_EQ(SizeOf(texture).width, 2u);
    EXPECT_EQ(SizeOf(texture).height, 4u);
    EXPECT_EQ(Level(texture), "eafbgchd");
    EXPECT_EQ(SizeOf(texture, 1).width, 1u);
    EXPECT_EQ(SizeOf(texture, 1).height, 2u);
    EXPECT_EQ(Level(texture, 1), "ij");
    // BorderData is not exchanged.
    const MetaDataBlock* border = texture.FindMetaDataBlock(VorluneFourCC, BorderData);
    ASSERT_NE(border, nullptr);
    // The widths still read 4 then 2, in the order they were set, not exchanged to follow the
    // turned axes.
    EXPECT_EQ(border->data, (std::vector<uint8_t>{4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));

    CKELTexture counter = Letters(4, 2, 1, "abcdefgh");
    ASSERT_TRUE(counter.Rotate(VorluneAxis::Z, false));
    // Counter-clockwise sends (x, y) to (y, w - 1 - x): 'a' at (0, 0) goes to (0, 3), index 6, and
    // 'd' at (3, 0) goes to (0, 0), index 0.
    EXPECT_EQ(Level(counter), "dhcgbfae");

    // A 2 x 2 x 2 cube turned about x and y: the sizes stay, the texels move.
    CKELTexture aboutX = Letters(2, 2, 2, "abcdefgh");
    ASSERT_TRUE(aboutX.Rotate(VorluneAxis::X, true));
    EXPECT_EQ(Level(aboutX), "efabghcd"); // (x, y, z) -> (x, 1 - z, y)
    CKELTexture aboutY = Letters(2, 2, 2, "abcdefgh");
    ASSERT_TRUE(aboutY.Rotate(VorluneAxis::Y, true));
    EXPECT_EQ(Level(aboutY), "bfdhaecg"); // (x, y, z) -> (z, y, 1 - x)
}

TEST(Rotate, HeaderTakesTheExchangedSizesAndKeepsTheRest)
{
    struct Case
    {
        uint32_t axis;
        Size after;
    };
    // The 64 x 32 x 1 source gives one expected size per axis, for example 64, 1, 32 when height
    // and depth are exchanged about x.
    for (const Case& c : {Case{AxisX, {64, 1, 32}}, Case{AxisY, {1, 32, 64}}, Case{AxisZ, {32, 64, 1}}})
    {
        CKELTexture texture = MakeFilledTexture(FormatOf("rgba", 16), UnsignedShort, 64, 32, 1, 4, 2, 1,
                                                [](uint64_t i) { return i; });
        texture.SetBumpMap(2.5f, "xyz");
        // The bump metadata and the flag must come through the turn unchanged.
        texture.flags = TextureHeader::FlagPremultiplied;
        // The expected header is copied before the turn and only its sizes are changed, so any
        // other field that moves shows up in the byte comparison.
        TextureHeader expected(texture);
        expected.width = c.after.width, expected.height = c.after.height, expected.depth = c.after.depth;
        // Only axis y turns counter-clockwise, so both directions reach the header code.
        ASSERT_TRUE(texture.Rotate(VorluneAxis(c.axis), c.axis == AxisY));
        uint8_t want[TextureHeaderSize], got[TextureHeaderSize];
        expected.WriteHeaderBytes(want);
        texture.WriteHeaderBytes(got);
        EXPECT_EQ(std::vector<uint8_t>(got, got + TextureHeaderSize),
                  std::vector<uint8_t>(want, want + TextureHeaderSize)) << "axis " << c.axis;
        EXPECT_EQ(texture.GetMetaDataBlock(VorluneFourCC, BumpData).data,
                  expected.GetMetaDataBlock(VorluneFourCC, BumpData).data);
        EXPECT_EQ(texture.GetBufferSize(), uint64_t(expected.GetDataSize()));
    }
}

TEST(Rotate, TiledTurnsMatchTheDirectMappingForEveryTexelSize)
{
    // Shapes that cross the transpose tiles, and thin ones whose turned plane
    // is one texel wide; texel sizes with a fixed copy and without one.
    const Size shapes[] = {{70, 33, 3}, {3, 35, 66}, {33, 2, 40}, {1, 37, 1}, {37, 1, 1}, {1, 1, 37}, {1, 1, 1}};
    for (const size_t bytes : {1, 2, 3, 4, 5, 6, 8, 12, 16, 17, 127})
        for (const Size& s : shapes)
        {
            const size_t texels = size_t(s.width) * s.height * s.depth;
            std::vector<uint8_t> source(texels * bytes), destination(source.size()), expected(source.size());
            // The byte pattern differs between neighbours and across texel boundaries, so a
            // misplaced or split texel is caught.
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = uint8_t(i * 131 + i / 251);
            for (const uint32_t axis : {AxisX, AxisY, AxisZ})
                for (const bool clockwise : {true, false})
                {
                    // Every source texel is mapped once, and turning is one-to-one, so `expected`
                    // is filled completely.
                    const Size t = TurnedSize(axis, s);
                    for (uint32_t z = 0; z < s.depth; ++z)
                        for (uint32_t y = 0; y < s.height; ++y)
                            for (uint32_t x = 0; x < s.width; ++x)
                            {
                                uint32_t tx = x, ty = y, tz = z;
                                TurnedPosition(axis, clockwise, s.width, s.height, s.depth, tx, ty, tz);
                                const size_t from = (size_t(z) * s.height + y) * s.width + x;
                                const size_t to = (size_t(tz) * t.height + ty) * t.width + tx;
                                std::copy_n(&source[from * bytes], bytes, &expected[to * bytes]);
                            }
                    // Any destination byte the rotation never writes keeps 0xEE and fails the
                    // comparison, unless the expected byte happens to be 0xEE too.
                    std::fill(destination.begin(), destination.end(), 0xEE);
                    ASSERT_TRUE(RotateSurface(source.data(), destination.data(), bytes, s.width, s.height, s.depth,
                                              axis, clockwise));
                    ASSERT_EQ(destination, expected) << bytes << " bytes, " << s.width << "x" << s.height << "x"
                                                     << s.depth << " axis " << axis << " clockwise " << clockwise;
                }
        }
}

TEST(Rotate, RepeatedTurnsRestoreTheTexture)
{
    for (const uint32_t axis : {AxisX, AxisY, AxisZ})
    {
        CKELTexture texture = MakeFilledTexture(FormatOf("rgb", 8), UnsignedByte, 5, 3, 4, 3, 2, 1,
                                                [](uint64_t i) { return i * 11 + 5; });
        // BorderData becomes part of the snapshot, so the turns must carry the metadata along as
        // well.
        texture.SetBorder(1, 2, 3);
        const TextureSnapshot before(texture);
        ASSERT_TRUE(texture.Rotate(VorluneAxis(axis), true));
        // The sizes 5, 3 and 4 are unequal, so one turn about any axis changes the header.
        EXPECT_FALSE(before.Matches(texture));
        ASSERT_TRUE(texture.Rotate(VorluneAxis(axis), false));
        EXPECT_TRUE(before.Matches(texture)) << "clockwise then counter-clockwise, axis " << axis;
        for (const bool clockwise : {true, false})
        {
            for (int turn = 0; turn < 4; ++turn)
                ASSERT_TRUE(texture.Rotate(VorluneAxis(axis), clockwise));
            EXPECT_TRUE(before.Matches(texture)) << "four turns, axis " << axis << " clockwise " << clockwise;
        }
        // Two turns either way are the same half turn.
        CKELTexture other(texture);
        // Both rotations run only if the first succeeds, through &&, so a failure stops the
        // assertion at once.
        ASSERT_TRUE(texture.Rotate(VorluneAxis(axis), true) && texture.Rotate(VorluneAxis(axis), true));
        ASSERT_TRUE(other.Rotate(VorluneAxis(axis), false) && other.Rotate(VorluneAxis(axis), false));
        EXPECT_TRUE(TextureSnapshot(texture).Matches(other));
    }
}

TEST(FlipRotate, RefusalsLeaveTheTextureByteIdentical)
{
    struct Case
    {
        const char* name;
        PixelType format;
        uint32_t axis;
        // Runs after the fill to put the header out of step with the buffer, or to remove the
        // data.
        void (*change)(CKELTexture&);
        OperationFailure reason;
    };
    const Case cases[] = {
        {"compressed", PixelType(BC1), AxisX, nullptr, OperationFailure::Compressed},
        {"axis 3", FormatOf("rgba", 8), 3, nullptr, OperationFailure::BadArgument},
        {"axis 0xFFFFFFFF", FormatOf("rgba", 8), 0xFFFFFFFFu, nullptr, OperationFailure::BadArgument},
        {"4-4-4 texels of 12 bits", PixelType('r', 'g', 'b', 0, 4, 4, 4, 0), AxisY, nullptr,
         OperationFailure::PartialByteTexels},
        {"1-bit texels", PixelType('r', 0, 0, 0, 1, 0, 0, 0), AxisZ, nullptr, OperationFailure::PartialByteTexels},
        {"texels of 20 bits", PixelType('r', 'g', 0, 0, 16, 4, 0, 0), AxisX, nullptr,
         OperationFailure::PartialByteTexels},
        {"height changed by a setter", FormatOf("rgba", 8), AxisZ, [](CKELTexture& t) { t.height = 9; },
         OperationFailure::BufferMismatch},
        {"buffer released", FormatOf("rg", 16), AxisY, [](CKELTexture& t) { t.ReleaseData(); },
         OperationFailure::BufferMismatch},
        {"no array member", FormatOf("rgba", 8), AxisX,
         [](CKELTexture& t) {
             t.numArrayMembers = 0;
             // With no member and no buffer, there is no surface to read.
             t.ReleaseData();
         },
         OperationFailure::NoSourceData},
    };
    const std::function<OperationFailure(CKELTexture&, uint32_t)> operations[] = {
        [](CKELTexture& t, uint32_t axis) { return FlipTexture(t, axis); },
        [](CKELTexture& t, uint32_t axis) { return RotateTexture(t, axis, true); },
    };
    for (const Case& c : cases)
        for (int op = 0; op < 2; ++op)
        {
            CKELTexture texture = MakeFilledTexture(c.format, UnsignedByte, 6, 4, 2, 2, 1, 1,
                                                    [](uint64_t i) { return i * 5 + 1; });
            // The BorderData written here is part of the snapshot, so a refusal must not touch the
            // metadata either.
            texture.SetBorder(1, 1, 0);
            if (c.change)
                c.change(texture);
            const TextureSnapshot before(texture);
            const bool noSurface = c.reason == OperationFailure::NoSourceData;
            // This case passes AxisZ instead of the case's axis, so the header change is visible.
            // Width 6 and height 4 become 4 and 6, yet the result is NoSourceData and the texture
            // stays empty.
            if (noSurface && op == 1)
            {
                // Rotate of a texture with no surface takes the turned header
                // and still reports failure.
                EXPECT_EQ(operations[op](texture, AxisZ), OperationFailure::NoSourceData);
                EXPECT_EQ(texture.width, 4u);
                EXPECT_EQ(texture.height, 6u);
                EXPECT_TRUE(texture.IsEmpty());
                continue;
            }
            // Flip and rotate must give the same reason for the same fault.
            EXPECT_EQ(operations[op](texture, c.axis), c.reason) << c.name << (op ? " rotate" : " flip");
            EXPECT_TRUE(before.Matches(texture)) << c.name << (op ? " rotate" : " flip");
        }
    // Null surfaces and a bad axis at the surface level write nothing.
    uint8_t texels[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
    // The arguments are the data, the bytes per texel, the three sizes and the axis. Null data and
    // axis 3 are both refused.
    EXPECT_FALSE(FlipSurface(nullptr, 1, 8, 1, 1, AxisX));
    EXPECT_FALSE(FlipSurface(texels, 1, 8, 1, 1, 3));
    EXPECT_FALSE(RotateSurface(texels, nullptr, 1, 8, 1, 1, AxisZ, true));
    EXPECT_FALSE(RotateSurface(nullptr, out, 1, 8, 1, 1, AxisZ, true));
    EXPECT_FALSE(RotateSurface(texels, out, 1, 8, 1, 1, 3, true));
    EXPECT_EQ(std::vector<uint8_t>(texels, texels + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // `out` still holds its zeros, and `texels` its original bytes, after every refusal.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0));
}

TEST(Border, MirroredIndexRepeatsTheEdgeAndKeepsMirroringPastTheImage)
{
    struct Case
    {
        uint32_t border, size;
        std::vector<uint32_t> indices; // for every output line
    };
    const Case cases[] = {
        {2, 4, {1, 0, 0, 1, 2, 3, 3, 2}},
        {1, 1, {0, 0, 0}},
        {3, 3, {2, 1, 0, 0, 1, 2, 2, 1, 0}}, // a border as wide as the image: the whole line reversed
        {5, 2, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}},
        {4, 3, {2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0}},
        {0, 3, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        // Each case lists one source index for every output position, size + 2 * border of them.
        ASSERT_EQ(c.indices.size(), c.size + 2 * c.border);
        for (uint32_t i = 0; i < c.indices.size(); ++i)
            EXPECT_EQ(MirroredIndex(i, c.border, c.size), c.indices[i]) << c.border << " " << c.size << " " << i;
    }
    // Far from the image the pattern still has period twice the size.
    const uint64_t far = 0xFFFFFFFFu;
    // The position is 10005 past the image start. The pattern has period 2 * 5 = 10, and 10005 mod
    // 10 = 5, the first step past the right edge, which repeats index 4.
    EXPECT_EQ(MirroredIndex(far + 5 + 10 * 1000, uint32_t(far), 5), 4u); // just past the right edge
    // This is 10001 before the start; modulo 10 that is position 9, the last of the reversed half,
    // which reads index 0.
    EXPECT_EQ(MirroredIndex(far - 1 - 10 * 1000, uint32_t(far), 5), 0u); // just before the left edge
    // Position 0 lies 0x7FFFFFFF before the image. That is one less than a multiple of the period
    // 6, so it behaves like position -1 and mirrors to 0.
    EXPECT_EQ(MirroredIndex(0, 0x7FFFFFFFu, 3), 0u);
}

TEST(Border, WorkedExamples)
{
    CKELTexture row = Letters(4, 1, 1, "ABCD");
    ASSERT_EQ(BorderTexture(row, 2, 0, 0), OperationFailure::None);
    // The border repeats the edge texel: "BA" before "ABCD", then "DC" after it.
    EXPECT_EQ(Level(row), "BAABCDDC");

    CKELTexture wide = Letters(3, 1, 1, "ABC");
    ASSERT_TRUE(wide.Border(3, 0, 0));
    EXPECT_EQ(Level(wide), "CBAABCCBA");

    CKELTexture square = Letters(4, 4, 1, "abcdefghijklmnop");
    ASSERT_TRUE(square.Border(1, 1, 0));
    // A 4 x 4 image with a border of 1 becomes 6 x 6. Edge rows and columns are duplicated, and
    // the corners repeat the corner texel.
    EXPECT_EQ(Level(square), "aabcdd" "aabcdd" "eefghh" "iijkll" "mmnopp" "mmnopp");

    CKELTexture flat = Letters(2, 2, 1, "abcd");
    ASSERT_TRUE(flat.Border(1, 0, 1));
    EXPECT_EQ(SizeOf(flat).depth, 3u);
    // Width grows to 4 and depth to 3. All three slices copy the single source slice, and each row
    // doubles its texels.
    EXPECT_EQ(Level(flat), "aabbccdd" "aabbccdd" "aabbccdd");

    CKELTexture deep = Letters(1, 1, 3, "012");
    ASSERT_TRUE(deep.Border(0, 0, 2));
    // A depth of 3 with a border of 2 gives 7 slices: 1, 0 | 0, 1, 2 | 2, 1.
    EXPECT_EQ(Level(deep), "1001221");

    // Corners mirror on both axes; a border wider than the image keeps going.
    CKELTexture small = Letters(2, 1, 1, "ab");
    ASSERT_TRUE(small.Border(3, 1, 0));
    EXPECT_EQ(Level(small), "bbaabbaa" "bbaabbaa" "bbaabbaa");
}

TEST(Border, LevelsMembersFacesAndBorderData)
{
    CKELTexture untouched = MakeFilledTexture(FormatOf("rgba", 8), UnsignedByte, 8, 4, 1, 3, 1, 1,
                                              [](uint64_t i) { return i; });
    const TextureSnapshot before(untouched);
    // Zero widths succeed and change nothing, not even the metadata.
    EXPECT_TRUE(untouched.Border(0, 0, 0));
    EXPECT_TRUE(before.Matches(untouched)) << "levels kept, no BorderData written";
    EXPECT_FALSE(untouched.HasMetaData(VorluneFourCC, BorderData));

    // Several levels, members and faces: one level afterwards, each member and
    // face bordered from its own level 0.
    CKELTexture cube = MakeFilledTexture(FormatOf("r", 8), UnsignedByte, 2, 2, 1, 2, 2, 6,
                                         [](uint64_t i) { return i; });
    const CKELTexture source = cube;
    // The bordered texture keeps one level, and the smaller level is dropped.
    ASSERT_TRUE(cube.Border(1, 0, 0));
    EXPECT_EQ(cube.numMipMaps, 1u);
    EXPECT_EQ(cube.numArrayMembers, 2u);
    EXPECT_EQ(cube.numFaces, 6u);
    for (uint32_t member = 0; member < 2; ++member)
        for (uint32_t face = 0; face < 6; ++face)
        {
            const uint8_t* s = source.GetDataPointer(0, member, face);
            const uint8_t* b = cube.GetDataPointer(0, member, face);
            // Each 2-texel row becomes 4 with both edge texels repeated.
            EXPECT_EQ(std::vector<uint8_t>(b, b + 8),
                      (std::vector<uint8_t>{s[0], s[0], s[1], s[1], s[2], s[2], s[3], s[3]}));
        }

    // BorderData holds the widths of the latest call, not their sum.
    CKELTexture twice = Letters(2, 2, 1, "abcd");
    ASSERT_TRUE(twice.Border(2, 2, 0));
    ASSERT_TRUE(twice.Border(1, 1, 0));
    // 2 x 2 plus 2 on each side is 6 x 6, then plus 1 on each side is 8 x 8.
    EXPECT_EQ(SizeOf(twice).width, 8u);
    EXPECT_EQ(SizeOf(twice).height, 8u);
    EXPECT_EQ(twice.GetMetaDataBlock(VorluneFourCC, BorderData).data,
              (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // The metadata size is checked too, so the second call must not leave more metadata than this.
    EXPECT_EQ(twice.metaDataSize, 24u);

    // No member: nothing to fill, but the texture takes the bordered header.
    CKELTexture empty = MakeFilledTexture(FormatOf("rgba", 8), UnsignedByte, 4, 4, 1, 3, 0, 1,
                                          [](uint64_t i) { return i; });
    ASSERT_TRUE(empty.Border(1, 2, 3));
    // The sizes are 4 + 2 * 1, 4 + 2 * 2 and 1 + 2 * 3.
    EXPECT_EQ(empty.width, 6u);
    EXPECT_EQ(empty.height, 8u);
    EXPECT_EQ(empty.depth, 7u);
    EXPECT_EQ(empty.numMipMaps, 1u);
    EXPECT_TRUE(empty.HasMetaData(VorluneFourCC, BorderData));
}

TEST(Border, TexelsOfOneSizeGiveOneLayoutWhateverTheirType)
{
    struct Pair
    {
        PixelType format;
        uint32_t variableType;
    };
    // Each pair has equal texel sizes: 12, 4 and 8 bytes.
    const std::pair<Pair, Pair> pairs[] = {
        {{FormatOf("rgb", 32), SignedFloat}, {FormatOf("rgb", 32), UnsignedInteger}},
        {{FormatOf("rg", 16), SignedShort}, {FormatOf("rgba", 8), UnsignedByteNorm}},
        {{FormatOf("rgba", 16), UnsignedShort}, {FormatOf("rg", 32), SignedInteger}},
    };
    for (const auto& [one, other] : pairs)
    {
        auto fill = [](uint64_t i) { return i * 29 + 3; };
        CKELTexture a = MakeFilledTexture(one.format, one.variableType, 5, 3, 2, 1, 1, 1, fill);
        CKELTexture b = MakeFilledTexture(other.format, other.variableType, 5, 3, 2, 1, 1, 1, fill);
        ASSERT_TRUE(a.Border(2, 3, 1));
        ASSERT_TRUE(b.Border(2, 3, 1));
        ASSERT_EQ(a.GetBufferSize(), b.GetBufferSize());
        // Bordering moves whole texels, so equal bytes of equal texel size give equal results
        // whatever the channel types.
        EXPECT_TRUE(std::equal(a.GetData(), a.GetData() + a.GetBufferSize(), b.GetData()));
    }
}

TEST(Border, RefusalsLeaveTheTextureByteIdentical)
{
    struct Case
    {
        const char* name;
        PixelType format;
        uint32_t variableType;
        uint32_t width, mips;
        uint32_t border[3];
        void (*change)(CKELTexture&);
        OperationFailure reason;
    };
    // Compressed data and a mismatched type are refused even with zero widths. The two TooLarge
    // cases overflow: 8 + 2 * 0x7FFFFFFC = 2^32, and 40008 * 40004 * 4 bytes is about 6.4e9.
    const Case cases[] = {
        {"compressed, zero widths", PixelType(BC1), UnsignedByteNorm, 8, 1, {0, 0, 0}, nullptr,
         OperationFailure::Compressed},
        {"16-bit type on 8-bit channels, zero widths", FormatOf("rgba", 8), UnsignedShort, 8, 1, {0, 0, 0}, nullptr,
         OperationFailure::ChannelWidths},
        {"packed 5-6-5", PixelType('r', 'g', 'b', 0, 5, 6, 5, 0), UnsignedShort, 8, 1, {1, 1, 0}, nullptr,
         OperationFailure::ChannelWidths},
        {"depth changed by a setter", FormatOf("rgba", 8), UnsignedByte, 8, 1, {1, 1, 1},
         [](CKELTexture& t) { t.depth = 2; }, OperationFailure::BufferMismatch},
        {"no letter names a channel", FormatOf("qq", 8), UnsignedByte, 8, 1, {1, 0, 0}, nullptr,
         OperationFailure::UnnamedBits},
        {"width past 32 bits", FormatOf("r", 8), UnsignedByte, 8, 1, {0x7FFFFFFCu, 0, 0}, nullptr,
         OperationFailure::TooLarge},
        {"4 GiB of data", FormatOf("rgba", 8), UnsignedByte, 8, 1, {20000, 20000, 0}, nullptr,
         OperationFailure::TooLarge},
        {"no MIP level", FormatOf("rgba", 8), UnsignedByte, 8, 0, {1, 0, 0}, nullptr,
         OperationFailure::NoSourceData},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = MakeFilledTexture(c.format, c.variableType, c.width, 4, 1, c.mips, 1, 1,
                                                [](uint64_t i) { return i * 3 + 7; });
        // Widths of 9 in the existing BorderData must survive every refusal.
        texture.SetBorder(9, 9, 9);
        if (c.change)
            c.change(texture);
        const TextureSnapshot before(texture);
        EXPECT_EQ(BorderTexture(texture, c.border[0], c.border[1], c.border[2]), c.reason) << c.name;
        EXPECT_TRUE(before.Matches(texture)) << c.name;
    }
}
