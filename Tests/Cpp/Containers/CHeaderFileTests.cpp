/*
 * Tests the C header writer: WriteCHeaderFile emits a fixed preamble, then one unsigned char array
 * that holds the container file as "0x..," entries, in four-byte header lines, meta-data lines and
 * 32-byte data lines. One test pins the exact line layout, with and without a meta-data block.
 * Another checks how file names become valid C identifiers for the array. A last one compiles the
 * header with g++ and checks that the array's bytes equal WriteKELFile's output and rebuild the
 * same texture and meta data. WriteHeader and Lines turn the written bytes into text and lines for
 * these checks.
 */
#include "Support/BCTestSupport.h"
#include "Support/ContainerFormatTestSupport.h"
#include "Containers/Formats.h"
#include "Support/ContainerTestSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

using namespace keltexture;
using testsupport::ExpectSameTexture;
using testsupport::PatternTexture;

namespace
{
// Writes into memory and returns the result as text. A failed write is reported, and the text of
// whatever was written is still returned.
std::string WriteHeader(const CKELTexture& texture, const std::string& name)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(texture.WriteCHeaderFile(bytes, name));
    return std::string(bytes.begin(), bytes.end());
}

// getline strips each newline and adds no empty entry after a final one, so text ending "};\n"
// gives a last line of "};".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "0x..," entries of one line.
size_t Entries(const std::string& line) { return line.size() % 5 == 0 ? line.size() / 5 : size_t(-1); }

// Must match the writer's opening byte for byte, including the space before two of the line ends.
// The #ifndef lets a program define A8BIT itself before including the header.
const char* const Preamble = "/********************************************************** \n"
                             " * Vorlune\n"
                             " **********************************************************/\n\n"
                             "#ifndef A8BIT \n"
                             " #define A8BIT static const unsigned char\n"
                             "#endif\n\n";
} // namespace

TEST(CHeaderFile, LaysOutHeaderMetaDataAndData)
{
    // 4 x 4 RGBA8 without meta data: 13 header lines of four bytes, then two
    // data lines of 32 bytes and the closing brace.
    const CKELTexture plain = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4));
    const std::string text = WriteHeader(plain, "plain");
    ASSERT_EQ(text.substr(0, std::string(Preamble).size()), Preamble);
    const std::vector<std::string> lines = Lines(text.substr(std::string(Preamble).size()));
    // Array opening, a blank line and the header title, 13 header lines (52 bytes), a blank line
    // and the data title, two data lines (4 x 4 x 4 = 64 bytes, 32 per line), then the closing
    // brace: 21 lines.
    ASSERT_EQ(lines.size(), 1 + 2 + 13 + 2 + 2 + 1u);
    EXPECT_EQ(lines[0], "A8BIT plain[] = {");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "/* Header */");
    EXPECT_EQ(lines[3], "0x4b,0x45,0x4c,0x03,"); // version
    EXPECT_EQ(lines[5], "0x72,0x67,0x62,0x61,"); // pixel format, low word
    EXPECT_EQ(lines[6], "0x08,0x08,0x08,0x08,");
    EXPECT_EQ(lines[15], "0x00,0x00,0x00,0x00,"); // meta-data size
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(lines[17], "/* Data */");
    EXPECT_EQ(Entries(lines[18]), 32u);
    // These bytes come from PatternTexture's default pattern, so a change to that pattern breaks
    // this check.
    EXPECT_EQ(lines[18].substr(0, 20), "0x01,0x08,0x0f,0x16,");
    EXPECT_EQ(Entries(lines[19]), 32u);
    EXPECT_EQ(lines[20], "};");
    // The last data entry keeps its trailing comma before the closing brace, and the text ends
    // with a newline.
    EXPECT_EQ(text.substr(text.size() - 5), ",\n};\n");
    EXPECT_EQ(text.find("Meta Data"), std::string::npos);

    // A 40-byte block: code, key and size lines, 32 bytes, then 8 bytes and
    // a newline.
    CKELTexture tagged = plain;
    // Code 0x01020304, key 7, and 40 bytes counting up from 0xA0.
    tagged.AddMetaData(MetaDataBlock(0x01020304, 7, testsupport::Ramp(40, 0xA0)));
    const std::vector<std::string> taggedLines = Lines(WriteHeader(tagged, "tagged"));
    size_t at = 0;
    while (at < taggedLines.size() && taggedLines[at] != "/* Meta Data */")
        ++at;
    ASSERT_LT(at + 6, taggedLines.size());
    // 52 = 12 bytes of code, key and size plus 40 data bytes. The size is written low byte first,
    // and it is the last header line, two lines above the meta-data title.
    EXPECT_EQ(taggedLines[at - 2], "0x34,0x00,0x00,0x00,"); // meta-data size 52
    // The code 0x01020304 appears low byte first, as does every field.
    EXPECT_EQ(taggedLines[at + 1], "0x04,0x03,0x02,0x01,");
    EXPECT_EQ(taggedLines[at + 2], "0x07,0x00,0x00,0x00,");
    // 0x28 is the block's 40-byte length.
    EXPECT_EQ(taggedLines[at + 3], "0x28,0x00,0x00,0x00,");
    EXPECT_EQ(Entries(taggedLines[at + 4]), 32u);
    // The ramp runs 0xA0 to 0xC7. The first 32 bytes (0xA0 to 0xBF) fill one line and the
    // remaining 8 start at 0xC0.
    EXPECT_EQ(taggedLines[at + 5], "0xc0,0xc1,0xc2,0xc3,0xc4,0xc5,0xc6,0xc7,");
    EXPECT_EQ(taggedLines[at + 6], "");
    EXPECT_EQ(taggedLines[at + 7], "/* Data */");

    std::vector<uint8_t> bytes;
    // An empty texture is not written at all.
    EXPECT_FALSE(CKELTexture().WriteCHeaderFile(bytes, "empty"));
}

TEST(CHeaderFile, ArrayNamesAreValidIdentifiers)
{
    // Only the file name up to its first dot is used, and the directory's dot plays no part.
    // Characters that are invalid in C identifiers become underscores, one per byte, so the two
    // UTF-8 bytes of the accented letter give "__". A stem that starts with a digit or an
    // underscore, or that is empty, gets a "texture_" prefix, and a keyword gets a "_texture"
    // suffix. An upper-case ".H" still makes a header.
    const struct
    {
        const char* file;
        const char* name;
    } cases[] = {
        {"my-tex.h", "my_tex"},     {"folder.d/a.b.c.h", "a"},   {"3d.h", "texture_3d"},
        {"int.h", "int_texture"},   {"_hidden.h", "texture__hidden"}, {".h", "texture_"},
        {"caf\xC3\xA9.h", "caf__"}, {"Plain_01.H", "Plain_01"},
    };
    testsupport::TempFolder folder;
    // The nested case saves into this directory.
    std::filesystem::create_directory(folder.path / "folder.d");
    const CKELTexture texture = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
    for (const auto& c : cases)
    {
        ASSERT_TRUE(texture.SaveToFile(folder.File(c.file))) << c.file;
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(folder.File(c.file));
        // The search includes the newline before the name and the one after the brace, so the
        // whole declaration line must match.
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(std::string("\nA8BIT ") + c.name + "[] = {\n"),
                  std::string::npos)
            << c.file;
    }
}

// The header compiles as C++ and its array is the container file: KELTC HDR
// data and meta data come back unchanged through the from-memory constructor.
TEST(CHeaderFile, CompilesAndRebuildsTheTexture)
{
    if (std::system("command -v g++ > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "g++ is not installed";
    // An HDR texture with 2 levels, 2 array members, an orientation and a 70-byte meta block; then
    // an RGBA8 texture with 2 levels and 6 faces.
    CKELTexture hdr = PatternTexture(TextureHeader(PixelType(KELTCI_HDR_6bpp), 16, 32, 1, 2, 2), 0x21);
    hdr.SetOrientation(uint32_t(VorluneOrientation::Left));
    hdr.AddMetaData(MetaDataBlock(0x41424344, 9, testsupport::Ramp(70)));
    const CKELTexture rgba = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 3, 5, 1, 2, 1, 6), 0x77);

    const CKELTexture* const textures[] = {&hdr, &rgba};
    for (const CKELTexture* texture : textures)
    {
        vorlunetest::ScratchFile header(".h"), program(".cpp"), binary(".bin"), dump(".kel");
        ASSERT_TRUE(texture->SaveToFile(header.Path().string()));
        // The program must name the array exactly as the writer did, so it derives the name from
        // the header's stem with MakeCIdentifier.
        const std::string name = MakeCIdentifier(header.Path().stem().string());
        // The program writes sizeof(array) bytes, which is exactly the number of entries, since an
        // unsigned char array initialised from a list has no terminator. It returns 0 only if the
        // open, the full write and the close all succeed.
        const std::string source = "#include \"" + header.Path().string() +
                                   "\"\n#include <cstdio>\nint main(int, char** argv) {\n"
                                   "    std::FILE* f = std::fopen(argv[1], \"wb\");\n"
                                   "    return f && std::fwrite(" + name + ", 1, sizeof(" + name + "), f) == sizeof(" +
                                   name + ") && std::fclose(f) == 0 ? 0 : 1;\n}\n";
        vorlunetest::WriteFileBytes(program.Path(), std::vector<uint8_t>(source.begin(), source.end()));
        // Single quotes keep paths with spaces intact for the shell.
        const auto quoted = [](const std::filesystem::path& path) { return " '" + path.string() + "'"; };
        // -Wall -Werror makes any warning in the generated header fail the test.
        const std::string compile = "g++ -std=c++17 -Wall -Werror -o" + quoted(binary.Path()) + quoted(program.Path());
        ASSERT_EQ(std::system(compile.c_str()), 0);
        const std::string run = "exec" + quoted(binary.Path()) + quoted(dump.Path());
        ASSERT_EQ(std::system(run.c_str()), 0);

        const std::vector<uint8_t> bytes = vorlunetest::ReadFileBytes(dump.Path());
        std::vector<uint8_t> container;
        ASSERT_TRUE(texture->WriteKELFile(container));
        // The dumped array must equal WriteKELFile's output byte for byte.
        EXPECT_EQ(bytes, container);
        const CKELTexture rebuilt(bytes.data(), bytes.size());
        ExpectSameTexture(rebuilt, *texture);
        EXPECT_EQ(rebuilt.metaDataSize, texture->metaDataSize);
        // Every meta block, looked up by code and key, must come back with the same data.
        for (const auto& code : texture->metaData)
            for (const auto& [key, block] : code.second)
            {
                const MetaDataBlock* copy = rebuilt.FindMetaDataBlock(code.first, key);
                ASSERT_NE(copy, nullptr);
                EXPECT_EQ(copy->data, block.data);
            }
    }
}
