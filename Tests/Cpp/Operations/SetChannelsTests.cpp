// Setting channels: the value conversion of both forms into every storage
// type (plain numbers, no scaling, no saturation, and the defined results
// for floats no intermediate can hold), which positions each channel name
// writes, the order of entries, every surface, and the refusals. The
// undefined-behaviour sanitizer build runs the conversion table.
#include "API/APIHandles.h"
#include "Operations/Operations.h"
#include "Support/OperationTestSupport.h"
#include "VorluneAPI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::Get;
using testsupport::TextureSnapshot;

namespace
{

// The first channel of a one-texel 'r' texture of type T after setting Red.
template <typename T, typename Value>
double StoredValue(uint32_t variableType, Value value)
{
    // Builds a one-texel, one-channel texture whose channel width is the bit size of T (8 for
    // uint8_t, 32 for float), with every dimension and count set to 1.
    CKELTexture texture(TextureHeader(FormatOf("r", uint32_t(8 * sizeof(T))), 1, 1, 1, 1, 1, 1, Linear,
                                      variableType));
    // Fills the buffer with 0x5A first, so the many expected zeros in the table prove a write
    // happened rather than untouched memory.
    std::memset(texture.GetData(), 0x5A, texture.GetBufferSize());
    const int32_t red = Red;
    // The type of value picks the form: a uint32_t goes through the integer form of SetChannels, a
    // float through the float form.
    EXPECT_TRUE(texture.SetChannels(1, &red, &value));
    // Widening to double lets every storage type compare against one expected column; double holds
    // every uint8 to uint32, int32 and float value exactly.
    return double(Get<T>(texture.GetData(), 0));
}

// Maps a variable type to its storage type so the table can name variable types; both branches
// return double, so the generic lambda has one return type.
double StoredValueOfType(uint32_t variableType, uint32_t integer, float floating, bool floatForm)
{
    return VisitStorageType(GetStorageType(variableType), [&](auto tag) {
        using T = typename decltype(tag)::Type;
        return floatForm ? StoredValue<T>(variableType, floating) : StoredValue<T>(variableType, integer);
    });
}

} // namespace

TEST(SetChannels, ValuesAreStoredAsPlainNumbersWithoutSaturation)
{
    struct Case
    {
        uint32_t variableType;
        bool floatForm;
        uint32_t integer;
        float floating;
        double expected;
    };
    // NaN and the infinities take the no-intermediate path below: 3.0e9f as a byte has no signed
    // 32-bit value, becomes INT32_MIN, and its low 8 bits are 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Worked rows: integer 300 in a byte keeps 300 - 256 = 44; 40000 as a signed short reads 40000
    // - 65536; 16777217 is not a float and rounds to 2^24. Float 70000.0 as uint16 keeps 70000 -
    // 65536 = 4464; -32769.0 truncates to -32769, whose low 16 bits are 0x7FFF = 32767; 200.0 as
    // int8 gives 200 - 256 = -56; -1.0 as uint32 goes through 64 bits and keeps 4294967295. The
    // Norm types store the same plain numbers.
    const Case cases[] = {
        // Integer form: low bits, or the nearest float.
        {UnsignedByteNorm, false, 300, 0, 44},
        {UnsignedByte, false, 255, 0, 255},
        {SignedByte, false, 255, 0, -1},
        {SignedByteNorm, false, 128, 0, -128},
        {UnsignedShort, false, 65536, 0, 0},
        {UnsignedShortNorm, false, 65535, 0, 65535},
        {SignedShort, false, 40000, 0, 40000 - 65536},
        {UnsignedInteger, false, 4294967295u, 0, 4294967295.0},
        {SignedInteger, false, 4294967295u, 0, -1},
        {SignedIntegerNorm, false, 2147483648u, 0, -2147483648.0},
        {SignedFloat, false, 16777217, 0, 16777216.0},
        {UnsignedFloat, false, 4294967295u, 0, 4294967296.0},
        // Float form: truncated toward zero through a signed 32-bit integer
        // (64-bit for uint32), whose low bits are kept.
        {UnsignedByteNorm, true, 0, 1.0f, 1},
        {UnsignedByte, true, 0, 0.99f, 0},
        {UnsignedByte, true, 0, 255.9f, 255},
        {UnsignedByte, true, 0, -1.0f, 255},
        {UnsignedByte, true, 0, 256.0f, 0},
        {SignedByte, true, 0, -1.5f, -1},
        {SignedByte, true, 0, 200.0f, -56},
        {UnsignedShort, true, 0, 70000.0f, 4464},
        {SignedShortNorm, true, 0, -32769.0f, 32767},
        {UnsignedInteger, true, 0, 4294967295.0f, 0}, // the float is 2^32
        {UnsignedInteger, true, 0, 3.0e9f, 3000000000.0},
        {UnsignedInteger, true, 0, -1.0f, 4294967295.0},
        {SignedInteger, true, 0, -2147483648.0f, -2147483648.0},
        {SignedInteger, true, 0, 2147483520.0f, 2147483520.0},
        {SignedFloat, true, 0, -0.1f, double(-0.1f)},
        // No intermediate holds these: its most negative value, cut to the
        // channel.
        {UnsignedByte, true, 0, 3.0e9f, 0},
        {SignedByteNorm, true, 0, -3.0e9f, 0},
        {UnsignedShort, true, 0, inf, 0},
        {SignedShort, true, 0, nan, 0},
        {UnsignedByte, true, 0, nan, 0},
        {UnsignedInteger, true, 0, 1.0e20f, 0},
        {UnsignedInteger, true, 0, -inf, 0},
        {UnsignedIntegerNorm, true, 0, nan, 0},
        {SignedInteger, true, 0, 2147483648.0f, -2147483648.0},
        {SignedInteger, true, 0, -3.0e9f, -2147483648.0},
        {SignedIntegerNorm, true, 0, nan, -2147483648.0},
    };
    // The failure message names the variable type, the form and the input, so a failing row can be
    // found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(StoredValueOfType(c.variableType, c.integer, c.floating, c.floatForm), c.expected)
            << "type " << c.variableType << (c.floatForm ? " float " : " integer ")
            << (c.floatForm ? double(c.floating) : double(c.integer));
    // A float stays a float, NaN included.
    EXPECT_TRUE(std::isnan(StoredValue<float>(SignedFloat, nan)));
}

// Starts from a texel holding 1, 2, 3, 4, so any position left untouched keeps its index.
TEST(SetChannels, EachNameWritesItsPositions)
{
    struct Entry
    {
        int32_t channel;
        uint32_t value;
    };
    struct Case
    {
        const char* letters;
        std::vector<Entry> entries;
        std::vector<uint8_t> expected; // from the texel 1, 2, 3, 4 (fewer for fewer channels)
    };
    // Rows read by the table: Luminance writes r, g and b but not a; Red on an 'l' texture writes
    // nothing; in argb, Intensity skips the leading a. Entries apply in order, so Luminance then
    // Red leaves red 20, and the reverse leaves 10. A second Alpha of 300 stores 44. Unknown ids
    // such as -1, 10 and INT32_MIN change nothing and the call still succeeds. On "ds", the last
    // entry, Luminance, leaves 7 in both positions.
    const Case cases[] = {
        {"rgba", {{Alpha, 255}}, {1, 2, 3, 255}},
        {"rgba", {{Luminance, 10}}, {10, 10, 10, 4}},
        {"rgb", {{Intensity, 10}}, {10, 10, 10}},
        {"l", {{Luminance, 10}}, {10}},
        {"l", {{Red, 10}}, {1}},
        {"rgba", {{Unspecified, 7}}, {1, 2, 3, 7}},
        {"rgbx", {{Unspecified, 7}}, {1, 2, 3, 4}},
        {"argb", {{Intensity, 9}}, {1, 9, 9, 9}},
        {"bgra", {{Red, 5}, {Blue, 6}}, {6, 2, 5, 4}},
        {"la", {{Intensity, 8}, {Alpha, 9}}, {8, 9}},
        {"rgba", {{Luminance, 10}, {Red, 20}}, {20, 10, 10, 4}},
        {"rgba", {{Red, 20}, {Luminance, 10}}, {10, 10, 10, 4}},
        {"rgba", {{Alpha, 1}, {Alpha, 300}}, {1, 2, 3, 44}},
        {"rgba", {{NoChannel, 9}, {-1, 9}, {Depth, 9}, {Stencil, 9}, {10, 9}, {INT32_MIN, 9}}, {1, 2, 3, 4}},
        {"ds", {{Depth, 9}, {Stencil, 9}, {Luminance, 7}}, {7, 7}},
    };
    for (const Case& c : cases)
    {
        // At 8 bits per channel the letter count is also the texel's byte count.
        const uint32_t count = uint32_t(std::strlen(c.letters));
        CKELTexture texture(TextureHeader(FormatOf(c.letters, 8), 1, 1, 1, 1, 1, 1, Linear, UnsignedByte));
        for (uint32_t i = 0; i < count; ++i)
            texture.GetData()[i] = uint8_t(i + 1);
        std::vector<int32_t> channels;
        std::vector<uint32_t> values;
        for (const Entry& e : c.entries)
            channels.push_back(e.channel), values.push_back(e.value);
        // The call returns true in every row, including rows where no entry matches a channel
        // present.
        EXPECT_TRUE(texture.SetChannels(uint32_t(channels.size()), channels.data(), values.data()));
        EXPECT_EQ(std::vector<uint8_t>(texture.GetData(), texture.GetData() + count), c.expected)
            << c.letters << " " << c.entries.size();
    }
}

TEST(SetChannels, EveryTexelOfEverySurfaceIsWritten)
{
    // 16-bit RGBA, 3D, three levels, two array members, six faces.
    CKELTexture texture = testsupport::MakeFilledTexture(FormatOf("rgba", 16), UnsignedShortNorm, 8, 4, 4, 3, 2, 6,
                                                         [](uint64_t i) { return i * 7; });
    // The snapshot keeps the old data for checking the red and blue channels, which must not
    // change.
    const TextureSnapshot before(texture);
    const int32_t channels[2] = {Alpha, Green};
    // Float form without scaling: 65535.0 fits exactly and 513.75 truncates to 513, even though
    // the type is a Norm type.
    const float values[2] = {65535.0f, 513.75f};
    ASSERT_TRUE(texture.SetChannels(2, channels, values));
    // Half the byte count is the number of 16-bit values; in rgba, i % 4 == 3 is alpha and i % 4
    // == 1 is green.
    for (uint64_t i = 0; i < texture.GetBufferSize() / 2; ++i)
    {
        const uint16_t expected = i % 4 == 3 ? 65535 : i % 4 == 1 ? 513 : Get<uint16_t>(before.data.data(), i);
        ASSERT_EQ(Get<uint16_t>(texture.GetData(), i), expected) << i;
    }
    // Setting channels may change data only; the header must compare equal.
    EXPECT_EQ(TextureSnapshot(texture).header, before.header);
}

TEST(SetChannels, RefusesWhatItCannotWriteAndLeavesTheTextureAsItWas)
{
    const int32_t channels[1] = {Red};
    const uint32_t values[1] = {1};
    struct Case
    {
        PixelType format;
        uint32_t variableType;
        uint32_t count;
        const int32_t* channels;
        const uint32_t* values;
        OperationFailure reason;
    };
    // Type 14 is refused as ChannelWidths, the same as a 16-bit type on 8-bit channels; a null
    // array with count 1 is BadArgument, while count 0 with both null succeeds as a no-op.
    const Case cases[] = {
        {PixelType(BC1), UnsignedByteNorm, 1, channels, values, OperationFailure::Compressed},
        {FormatOf("rgba", 8), UnsignedShort, 1, channels, values, OperationFailure::ChannelWidths},
        {FormatOf("rgba", 8), 14, 1, channels, values, OperationFailure::ChannelWidths},
        {FormatOf("rgba", 8), UnsignedByte, 1, nullptr, values, OperationFailure::BadArgument},
        {FormatOf("rgba", 8), UnsignedByte, 1, channels, nullptr, OperationFailure::BadArgument},
        {FormatOf("rgba", 8), UnsignedByte, 0, nullptr, nullptr, OperationFailure::None},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = testsupport::MakeFilledTexture(c.format, c.variableType, 4, 4, 1, 2, 1, 1,
                                                             [](uint64_t i) { return i + 3; });
        const TextureSnapshot before(texture);
        EXPECT_EQ(SetTextureChannels(texture, c.count, c.channels, c.values), c.reason);
        // Every row, the success with count 0 included, must leave the texture matching the
        // snapshot.
        EXPECT_TRUE(before.Matches(texture));
    }
    // A header changed to describe more data than the buffer holds.
    CKELTexture texture(TextureHeader(FormatOf("rgba", 8), 4, 4, 1, 1, 1, 1, Linear, UnsignedByte));
    // Width 64 makes the header describe more data than the 4 x 4 buffer holds.
    texture.width = 64;
    EXPECT_EQ(SetTextureChannels(texture, 1, channels, values), OperationFailure::BufferMismatch);
}

TEST(SetChannels, CStyleEntriesPickTheirForm)
{
    // Two rgba8 texels make 8 bytes; index 4 is the second texel's red and index 7 its alpha.
    CKELTexture owned(TextureHeader(FormatOf("rgba", 8), 1, 2, 1, 1, 1, 1, Linear, UnsignedByte));
    CKELTexture* texture = &owned;
    std::memset(texture->GetData(), 0, 8);
    const TextureHandle handle = ToHandle(texture);
    const int32_t channels[2] = {Red, Alpha};
    const uint32_t integers[2] = {258, 7};
    const float floats[2] = {-1.0f, 7.9f};
    // Integer 258 keeps its low 8 bits, 2; checking the second texel shows the write reaches past
    // the first.
    ASSERT_TRUE(SetChannels(handle, 2, channels, integers));
    EXPECT_EQ(texture->GetData()[4], 2);
    EXPECT_EQ(texture->GetData()[7], 7);
    // Float -1.0 truncates to -1, whose low bits are 255; 7.9 truncates to 7.
    ASSERT_TRUE(SetChannelsFloat(handle, 2, channels, floats));
    EXPECT_EQ(texture->GetData()[4], 255);
    EXPECT_EQ(texture->GetData()[7], 7);
    // A null handle or a null channel array makes both C entry points return false.
    EXPECT_FALSE(SetChannelsFloat(nullptr, 2, channels, floats));
    EXPECT_FALSE(SetChannels(handle, 2, nullptr, integers));
}
