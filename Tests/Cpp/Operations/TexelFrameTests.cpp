// The frame of the typed texel operations: dispatch to the 28 (type, channel
// count) instances, and refusal of textures the operations cannot work on,
// leaving header, meta data and data exactly as they were.
#include "Operations/Operations.h"
#include "Support/APITestHandles.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::TextureSnapshot;

TEST(TexelFrame, DispatchReachesTheInstanceOfTypeAndChannelCount)
{
    struct Expected
    {
        uint32_t bytes;
        bool isSigned, isFloat;
    };
    // Indexed by storage type; variable types fold pairwise onto them.
    const Expected types[NumStorageTypes] = {{1, false, false}, {1, true, false}, {2, false, false}, {2, true, false},
                                             {4, false, false}, {4, true, false}, {4, true, true}};
    // Variable types 0 and 2 both reach storage 0 (1-byte unsigned), and 12 and 13 both reach
    // storage 6 (4-byte float).
    const uint32_t storageOf[NumVarTypes] = {0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 6};
    for (uint32_t variableType = 0; variableType < NumVarTypes; ++variableType)
        for (uint32_t n = 1; n <= 4; ++n)
        {
            // Starts at ~0u so a visitor that never runs cannot match the expected index.
            uint32_t instance = ~0u;
            const bool called = VisitTexelInstance(variableType, n, [&]<typename T, uint32_t N>() {
                instance = TexelInstance(StorageTraits<T>::Type, N);
                const Expected& e = types[storageOf[variableType]];
                EXPECT_EQ(sizeof(Pixel<T, N>), e.bytes * n);
                EXPECT_EQ(std::is_signed_v<T>, e.isSigned);
                EXPECT_EQ(std::is_floating_point_v<T>, e.isFloat);
                return true;
            });
            EXPECT_TRUE(called);
            // The index is 4 * storage + n - 1: storage 3 with two channels gives 13, and seven
            // storage types times four counts give 28 instances.
            EXPECT_EQ(instance, 4 * storageOf[variableType] + n - 1) << variableType << " " << n;
        }
    // The comma operator records a failure, then returns true, so the lambda has the return type
    // the visitor needs.
    auto never = [&]<typename T, uint32_t N>() { return ADD_FAILURE() << "called", true; };
    // An out-of-range variable type, or a channel count of 0 or 5, returns false without calling
    // the visitor.
    EXPECT_FALSE(VisitTexelInstance(NumVarTypes, 4, never));
    EXPECT_FALSE(VisitTexelInstance(Invalid, 4, never));
    EXPECT_FALSE(VisitTexelInstance(UnsignedByte, 0, never));
    EXPECT_FALSE(VisitTexelInstance(UnsignedByte, 5, never));
}

TEST(TexelFrame, ChannelCountAndWidthCheckFollowTheLetters)
{
    // Two 8-bit channels with zero letters after them count 2; a letter that
    // names no channel does not count but is held to the width test.
    EXPECT_EQ(GetChannelCount(FormatOf("rg", 8)), 2u);
    // 'q' names no channel, so only r and g count.
    EXPECT_EQ(GetChannelCount(PixelType('r', 'q', 'g', 0, 8, 8, 8, 0)), 2u);
    // The 32-bit width under an empty letter is not held to the type, so the check passes.
    EXPECT_TRUE(HasTypeWidthChannels(PixelType('r', 'g', 0, 0, 8, 8, 32, 0), UnsignedByte));
    // The 16-bit width under 'q' fails against a byte type even though 'q' is not counted.
    EXPECT_FALSE(HasTypeWidthChannels(PixelType('r', 'q', 'g', 0, 8, 16, 8, 0), UnsignedByte));
    EXPECT_FALSE(HasTypeWidthChannels(FormatOf("rgba", 8), UnsignedShort));
    EXPECT_FALSE(HasTypeWidthChannels(FormatOf("rgba", 8), Invalid));
}

TEST(TexelFrame, EveryTexturePassingTheTypedChecksHasAnInstanceOfItsTexelSize)
{
    // The operations dispatch without a fallback once CheckTypedTexture has
    // passed, and copy texels of GetBitsPerPixel / 8 bytes. Walk layouts of
    // an empty, a known and an unknown letter at every width, with variable
    // types of every storage width and three beyond UnsignedFloat: only
    // layouts whose first 1 to 4 positions are 'r' at the type's width, the
    // rest empty, pass (4 a valid type). A named position after an empty one
    // would lie past the texel's values.
    const uint8_t letters[] = {0, 'r', 'q'};
    const uint8_t widths[] = {0, 8, 16, 32};
    uint32_t passed = 0;
    // Each position takes one of 3 letters times 4 widths, 12 choices, so there are 12^4 layouts.
    for (uint32_t layout = 0; layout < 12 * 12 * 12 * 12; ++layout)
    {
        uint8_t letter[4], bits[4];
        for (uint32_t i = 0, rest = layout; i < 4; ++i, rest /= 12)
        {
            // The digit rest % 12 splits into a letter (digit / 4) and a width (digit % 4).
            letter[i] = letters[rest % 12 / 4];
            bits[i] = widths[rest % 4];
        }
        const PixelType format(letter[0], letter[1], letter[2], letter[3], bits[0], bits[1], bits[2], bits[3]);
        for (const uint32_t variableType : {0u, 3u, 6u, 9u, 12u, 13u, 14u, 15u, uint32_t(Invalid)})
        {
            const CKELTexture texture(TextureHeader(format, 1, 1, 1, 1, 1, 1, Linear, variableType));
            if (CheckTypedTexture(texture) != OperationFailure::None)
                continue;
            ++passed;
            size_t texelBytes = 0;
            // Passing the typed checks must guarantee an instance exists, and its texel size must
            // equal the format's bits per pixel.
            EXPECT_TRUE(VisitTexelInstance(variableType, GetChannelCount(format), [&]<typename T, uint32_t N>() {
                texelBytes = sizeof(Pixel<T, N>);
                return true;
            })) << std::hex << format.PixelTypeID << " type " << std::dec << variableType;
            EXPECT_EQ(texelBytes * 8, GetBitsPerPixel(format)) << std::hex << format.PixelTypeID;
            // Named letters must sit exactly in the first GetChannelCount positions.
            for (uint32_t i = 0; i < 4; ++i)
                EXPECT_EQ(letter[i] != 0, i < GetChannelCount(format)) << std::hex << format.PixelTypeID;
        }
    }
    // Per the comment above, four layouts pass (one per channel count) for each of six types: 6 ×
    // 4 = 24.
    EXPECT_EQ(passed, 4u * 6);
}

TEST(TexelFrame, SurfaceWalkVisitsMembersThenFacesThenLevels)
{
    CKELTexture texture(TextureHeader(FormatOf("r", 8), 2, 8, 1, 4, 2, 3, Linear, UnsignedByte));
    std::string order;
    // The callback returns true to keep walking; false stops the walk.
    ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& s) {
        order += std::to_string(s.arrayMember) + std::to_string(s.face) + std::to_string(s.mipLevel) + ",";
        EXPECT_EQ(s.data, texture.GetDataPointer(s.mipLevel, s.arrayMember, s.face, 0));
        if (s.mipLevel == 3) // level 3 of 8 x 2 is 1 x 1 x 1
        {
            EXPECT_TRUE(s.width == 1 && s.height == 1 && s.depth == 1);
        }
        return true;
    });
    // The level changes fastest, then the face, then the array member: member 0, face 0, levels 0
    // to 3, then face 1.
    EXPECT_EQ(order.substr(0, 32), "000,001,002,003,010,011,012,013,");
    // Each entry has four characters, so this checks 2 members × 3 faces × 4 levels = 24 surfaces.
    EXPECT_EQ(order.size(), 2u * 3 * 4 * 4);
    int visits = 0;
    // The callback returns false on its second call, which ends the walk after two surfaces and
    // makes ForEachSurface return false.
    EXPECT_FALSE(ForEachSurface(texture, 1, 4, [&](const SurfaceView&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
}

TEST(TexelFrame, ClampToStorageTruncatesAndDefinesEveryConversion)
{
    // Unlike SetChannels, this clamps: values truncate toward zero, then saturate to T's range,
    // and NaN becomes INT32_MIN for integers. A second argument acts as a lower bound, as the
    // -40.0, 0.0 and -1.0, 0.0 rows show.
    EXPECT_EQ(ClampToStorage<uint8_t>(199.999), 199);
    EXPECT_EQ(ClampToStorage<uint8_t>(-0.5), 0);
    EXPECT_EQ(ClampToStorage<uint8_t>(300.0), 255);
    EXPECT_EQ(ClampToStorage<int8_t>(-39.9), -39);
    EXPECT_EQ(ClampToStorage<int8_t>(-200.0), -128);
    EXPECT_EQ(ClampToStorage<int8_t>(-40.0, 0.0), 0);
    EXPECT_EQ(ClampToStorage<uint32_t>(4294967296.0), 4294967295u);
    EXPECT_EQ(ClampToStorage<uint32_t>(4294967294.9), 4294967294u);
    EXPECT_EQ(ClampToStorage<int32_t>(-3e9), INT32_MIN);
    EXPECT_EQ(ClampToStorage<int32_t>(std::nan("")), INT32_MIN);
    EXPECT_EQ(ClampToStorage<float>(1e300), FLT_MAX);
    EXPECT_EQ(ClampToStorage<float>(-1e300), -FLT_MAX);
    EXPECT_EQ(ClampToStorage<float>(-1.0, 0.0), 0.0f);
    EXPECT_EQ(ClampToStorage<float>(0.1), 0.1f); // rounded to the nearest float
    EXPECT_TRUE(std::isnan(ClampToStorage<float>(std::nan(""))));
}

namespace
{

struct Operation
{
    const char* name;
    // Each entry wraps one operation with fixed arguments so every refusal case runs through the
    // same call.
    std::function<OperationFailure(CKELTexture&)> run;
};

const Operation Operations[] = {
    {"PreMultiplyAlpha", [](CKELTexture& t) { return PreMultiplyTexture(t); }},
    {"Resize", [](CKELTexture& t) { return ResizeTexture(t, 4, 4, 1, VorluneResizeMode::Linear); }},
    {"GenerateMIPMaps", [](CKELTexture& t) { return GenerateMIPMapChain(t, VorluneResizeMode::Cubic, ~0u); }},
    {"ResizeCanvas", [](CKELTexture& t) { return ResizeTextureCanvas(t, 9, 9, 1, 1, 1, 0); }},
    {"Border", [](CKELTexture& t) { return BorderTexture(t, 1, 2, 0); }},
};

} // namespace

TEST(TexelFrame, RefusedTexturesStayByteIdentical)
{
    struct Case
    {
        const char* name;
        PixelType format;
        uint32_t variableType;
        void (*change)(CKELTexture&);
        OperationFailure reason;
    };
    // An empty letter with 8 bits, or the unknown 'q', is UnnamedBits. The setter rows change the
    // header after the fill so it no longer matches the buffer; 9 levels exceed the 8 x 8 chain of
    // four.
    const Case cases[] = {
        {"compressed", PixelType(BC1), UnsignedByteNorm, nullptr, OperationFailure::Compressed},
        {"variable type 255", FormatOf("rgba", 8), Invalid, nullptr, OperationFailure::ChannelWidths},
        {"16-bit type on 8-bit channels", FormatOf("rgba", 8), UnsignedShort, nullptr,
         OperationFailure::ChannelWidths},
        {"an unnamed 8-bit position", PixelType('r', 'g', 'b', 0, 8, 8, 8, 8), UnsignedByte, nullptr,
         OperationFailure::UnnamedBits},
        {"an unknown letter", PixelType('r', 'q', 'g', 'a', 16, 16, 16, 16), UnsignedShort, nullptr,
         OperationFailure::UnnamedBits},
        {"width changed by a setter", FormatOf("rgba", 8), UnsignedByte, [](CKELTexture& t) { t.width = 16; },
         OperationFailure::BufferMismatch},
        {"array members changed by a setter", FormatOf("rgba", 16), UnsignedShort,
         [](CKELTexture& t) { t.numArrayMembers = 3; }, OperationFailure::BufferMismatch},
        {"level count beyond the chain", FormatOf("rgba", 8), UnsignedByte,
         [](CKELTexture& t) { t.numMipMaps = 9; }, OperationFailure::BufferMismatch},
    };
    // Every operation must give the same reason for each case and leave the texture
    // byte-identical.
    for (const Operation& operation : Operations)
        for (const Case& c : cases)
        {
            CKELTexture texture = testsupport::MakeFilledTexture(c.format, c.variableType, 8, 8, 1, 2, 1, 1,
                                                                 [](uint64_t i) { return i * 7 + 3; });
            // A non-empty texture means the refusal cannot come from an empty texture.
            ASSERT_FALSE(texture.IsEmpty());
            // Sets a nonzero border, so the snapshot checks that state as well.
            texture.SetBorder(1, 2, 0);
            if (c.change)
                c.change(texture);
            const TextureSnapshot before(texture);
            EXPECT_EQ(operation.run(texture), c.reason) << operation.name << ": " << c.name;
            EXPECT_TRUE(before.Matches(texture)) << operation.name << ": " << c.name;
        }
}

TEST(TexelFrame, APIRefusesATextureWhoseHeaderChangedThroughItsHandle)
{
    // Creates a 4 x 4 RGBA8888 texture through the C API, with no initial data.
    TexturePtr texture(CreateTexture(MakeHeader(RGBA8888, 4, 4).get(), nullptr, 0));
    ASSERT_TRUE(texture);
    // Changing the height through the header handle leaves the header describing more data than
    // the buffer.
    SetTextureHeight(GetTextureHeader(texture.get()), 64);
    EXPECT_FALSE(PreMultiplyAlpha(texture.get()));
    // The refused call must not mark the texture as premultiplied.
    EXPECT_FALSE(GetTextureIsPreMultiplied(GetTextureHeader(texture.get())));
    // With the height restored, the same call succeeds, so the refusal came only from the header
    // change.
    SetTextureHeight(GetTextureHeader(texture.get()), 4);
    EXPECT_TRUE(PreMultiplyAlpha(texture.get()));
}
