/*
 * Checks the path helpers and how CKELTexture picks a writer or reader from a file name's
 * extension, whatever its case. Names such as a or a.png are saved with .kel appended, while .ktx,
 * .ktx2, .dds, .astc and .h get their own writers. On loading, other extensions go to the image
 * decoder, which judges the content. Each test works in a TempFolder and compares what reads back
 * with SameTexture.
 */
#include "Support/FileTestSupport.h"
#include "Texture.h"
#include "Core/Utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace keltexture;
using testsupport::ReadFileBytes;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;

TEST(PathHelpers, ExtensionNameSplitAndDivisor)
{
    const struct
    {
        const char* path;
        const char* extension;
    } extensions[] = {
        {"image.png", "png"}, {"a.b.KTX2", "KTX2"}, {"noextension", "default"}, {"trailing.", "default"},
        {"dir.old/file", "old/file"}, {".hidden", "hidden"}, {"", "default"},
    };
    // The extension is everything after the last dot, even across a slash as in dir.old/file. A
    // missing or trailing dot gives the default, and a leading dot counts as an extension dot.
    for (const auto& e : extensions)
        EXPECT_EQ(GetFileExtension(e.path, "default"), e.extension) << e.path;

    // Only ASCII letters change; the byte 0xC4 passes through.
    EXPECT_EQ(ToLowerCase("MiXeD.KEL \xC4"), "mixed.kel \xC4");
    // Both slash and backslash end a folder name, and a trailing separator leaves an empty name.
    EXPECT_EQ(GetFileName("a/b\\c.h"), "c.h");
    EXPECT_EQ(GetFileName("plain"), "plain");
    EXPECT_EQ(GetFileName("folder/"), "");

    using Tokens = std::vector<std::string>;
    // Each character of the second argument separates on its own, and empty tokens are kept, so
    // four separators give five tokens.
    EXPECT_EQ(SplitString("a,b;c", ",;"), (Tokens{"a", "b", "c"}));
    EXPECT_EQ(SplitString(",a,,b,", ","), (Tokens{"", "a", "", "b", ""}));
    EXPECT_EQ(SplitString("", ","), (Tokens{""}));
    EXPECT_EQ(SplitString("abc", ""), (Tokens{"abc"}));

    // Zero acts as the identity, and equal arguments, even the largest 32-bit value, return
    // themselves.
    EXPECT_EQ(ComputeGreatestCommonDivisor(0, 7), 7u);
    EXPECT_EQ(ComputeGreatestCommonDivisor(7, 0), 7u);
    EXPECT_EQ(ComputeGreatestCommonDivisor(12, 18), 6u);
    EXPECT_EQ(ComputeGreatestCommonDivisor(17, 5), 1u);
    EXPECT_EQ(ComputeGreatestCommonDivisor(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

namespace
{
CKELTexture SmallTexture(uint8_t seed)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 2, 3));
    // Bytes count up from seed and wrap past 255, so textures built from different seeds differ in
    // every byte.
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(seed + i);
    return texture;
}

bool SameTexture(const CKELTexture& a, const CKELTexture& b)
{
    // An empty a never matches, so two failed loads never compare equal. Only format, width,
    // height and data bytes are compared.
    return !a.IsEmpty() && a.pixelFormat == b.pixelFormat && a.width == b.width && a.height == b.height &&
           a.GetBufferSize() == b.GetBufferSize() &&
           std::memcmp(a.GetData(), b.GetData(), size_t(a.GetBufferSize())) == 0;
}
} // namespace

TEST(FileDispatch, SaveNamesTheFileByItsExtension)
{
    const struct
    {
        const char* path;
        const char* written;
    } cases[] = {
        {"a", "a.kel"},
        {"a.png", "a.png.kel"},
        {"a.KEL", "a.KEL"},
        {"b.kel", "b.kel"},
        {"dir.old/file", "dir.old/file.kel"},
    };
    // Names ending in .kel, in any case, are written as given; every other name here, including
    // one whose only dot is in a folder name, gets .kel appended.
    TempFolder folder;
    std::filesystem::create_directory(folder.path / "dir.old");
    const CKELTexture texture = SmallTexture(3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(texture.SaveToFile(folder.File(c.path)));
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.File(c.written)));
        EXPECT_TRUE(SameTexture(CKELTexture(folder.File(c.written)), texture));
    }
    // a.KEL and a.kel stand side by side, and the expected list is in byte order.
    EXPECT_EQ(folder.List(), (std::vector<std::string>{"a.KEL", "a.kel", "a.png.kel", "b.kel", "dir.old"}));
    // Saving the same texture under a and under a.png writes identical bytes, so the name given
    // does not enter the file.
    EXPECT_EQ(ReadFileBytes(folder.File("a.kel")), ReadFileBytes(folder.File("a.png.kel")));
}

TEST(FileDispatch, FormatsWithoutAWriterOrReaderFailCleanly)
{
    TempFolder folder;
    const CKELTexture texture = SmallTexture(1);
    // Writers that cannot hold the format: ASTC and .basis files of RGBA8
    // texels.
    for (const char* name : {"t.astc", "t.basis"})
    {
        EXPECT_FALSE(texture.SaveToFile(folder.File(name))) << name;
        EXPECT_FALSE(std::filesystem::exists(folder.File(name))) << name;
    }
    EXPECT_TRUE(folder.List().empty());

    // A valid container under another container's extension is not misread.
    ASSERT_TRUE(texture.SaveToFile(folder.File("t.kel")));
    for (const char* name : {"t.ktx", "t.ktx2", "t.astc", "t.dds", "t.BASIS"})
    {
        std::filesystem::copy_file(folder.File("t.kel"), folder.File(name));
        // The KEL bytes under each of these extensions go to that extension's reader, which
        // rejects them.
        EXPECT_TRUE(CKELTexture(folder.File(name)).IsEmpty()) << name;
    }
}

TEST(FileDispatch, ContainerFormatsRoundTripThroughFiles)
{
    TempFolder folder;
    const CKELTexture texture = SmallTexture(4);
    for (const char* name : {"t.ktx", "t.KTX", "t.ktx2", "t.dds"})
    {
        ASSERT_TRUE(texture.SaveToFile(folder.File(name))) << name;
        EXPECT_TRUE(SameTexture(CKELTexture(folder.File(name)), texture)) << name;
    }
    // These are ASTC 4x4 blocks of 16 bytes each; one nonzero byte lets SameTexture tell the data
    // from a zeroed buffer.
    CKELTexture astc(TextureHeader(PixelType(ASTC_4x4), 4, 8));
    astc.GetData()[5] = 0x55;
    ASSERT_TRUE(astc.SaveToFile(folder.File("t.astc")));
    EXPECT_TRUE(SameTexture(CKELTexture(folder.File("t.astc")), astc));
    ASSERT_TRUE(texture.SaveToFile(folder.File("t.h")));
    const std::vector<uint8_t> header = ReadFileBytes(folder.File("t.h"));
    // The .h writer emits C source whose array is named after the file's stem, t.
    EXPECT_NE(std::string(header.begin(), header.end()).find("A8BIT t[] = {"), std::string::npos);
}

TEST(FileDispatch, LoadPicksTheReaderByExtensionNotContent)
{
    TempFolder folder;
    const CKELTexture texture = SmallTexture(9);
    ASSERT_TRUE(texture.SaveToFile(folder.File("container.kel")));
    EXPECT_TRUE(SameTexture(CKELTexture(folder.File("container.kel")), texture));
    // Upper-case extensions count too.
    std::filesystem::copy_file(folder.File("container.kel"), folder.File("container.KeL"));
    EXPECT_TRUE(SameTexture(CKELTexture(folder.File("container.KeL")), texture));
    // A container under another name goes to the image decoder, which refuses it.
    std::filesystem::copy_file(folder.File("container.kel"), folder.File("container.bin"));
    // The image decoder goes by content, so a KEL container under .bin is refused rather than read
    // as a container.
    EXPECT_TRUE(CKELTexture(folder.File("container.bin")).IsEmpty());

    EXPECT_TRUE(CKELTexture(folder.File("missing.kel")).IsEmpty());
    EXPECT_TRUE(CKELTexture(folder.File("missing.png")).IsEmpty());
    EXPECT_TRUE(CKELTexture(folder.path.string()).IsEmpty()); // a folder
    WriteFileBytes(folder.File("empty.kel"), {});
    EXPECT_TRUE(CKELTexture(folder.File("empty.kel")).IsEmpty());
}

TEST(FileDispatch, FailedSaveLeavesTheOldFileUntouched)
{
    TempFolder folder;
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFileBytes(folder.File("t.png"), old);
    WriteFileBytes(folder.File("t.png.kel"), old);

    // A texture without data: the writer refuses before anything is written.
    EXPECT_FALSE(CKELTexture().SaveToFile(folder.File("t.png")));
    // A header changed after the buffer was made: refused the same way.
    CKELTexture changed = SmallTexture(0);
    changed.height = 100;
    // With a height of 100 the header no longer matches the buffer SmallTexture made.
    EXPECT_FALSE(changed.SaveToFile(folder.File("t.png")));
    // Saving to t.png targets t.png.kel, so both files must still hold the old bytes.
    EXPECT_EQ(ReadFileBytes(folder.File("t.png")), old);
    EXPECT_EQ(ReadFileBytes(folder.File("t.png.kel")), old);

    // The rename onto the target fails (the target is a non-empty folder):
    // the folder stays and no temporary file is left behind.
    std::filesystem::create_directory(folder.path / "busy.kel");
    WriteFileBytes(folder.File("busy.kel/inside"), old);
    EXPECT_FALSE(SmallTexture(0).SaveToFile(folder.File("busy.kel")));
    EXPECT_EQ(ReadFileBytes(folder.File("busy.kel/inside")), old);
    EXPECT_EQ(folder.List(), (std::vector<std::string>{"busy.kel", "t.png", "t.png.kel"}));

    // A folder that does not exist.
    EXPECT_FALSE(SmallTexture(0).SaveToFile(folder.File("nowhere/t.kel")));

    // A successful save replaces the old file completely.
    const CKELTexture texture = SmallTexture(5);
    ASSERT_TRUE(texture.SaveToFile(folder.File("t.png")));
    // t.png itself is untouched and the texture lands in t.png.kel; the unchanged listing shows
    // that no temporary file remains.
    EXPECT_EQ(ReadFileBytes(folder.File("t.png")), old);
    EXPECT_TRUE(SameTexture(CKELTexture(folder.File("t.png.kel")), texture));
    EXPECT_EQ(folder.List(), (std::vector<std::string>{"busy.kel", "t.png", "t.png.kel"}));
}
