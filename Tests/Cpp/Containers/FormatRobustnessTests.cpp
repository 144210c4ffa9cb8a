#include "Support/ContainerFormatTestSupport.h"
#include "Containers/Formats.h"

#include <gtest/gtest.h>

using namespace keltexture;
using testsupport::PatternTexture;
using testsupport::WrittenFile;

// Every header byte of a valid file set to a few telling values: whatever the
// reader decides, it stays inside the file (the address sanitizer watches)
// and a texture it accepts holds exactly the data its header describes.
TEST(ContainerFormatReaders, SurviveCorruptHeaders)
{
    using Reader = bool (*)(CKELTexture&, const uint8_t*, uint64_t);
    const CKELTexture cube = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 3, 1, 6));
    const CKELTexture array = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 2, 3));
    const struct
    {
        const char* name;
        Reader read;
        std::vector<uint8_t> file;
    } files[] = {
        {"KTX cube map", ReadKTXFile, WrittenFile(cube, &CKELTexture::WriteKTX1File)},
        {"DDS cube map", ReadDDSFile, WrittenFile(cube, &CKELTexture::WriteDDSFile)},
        {"DDS array", ReadDDSFile, WrittenFile(array, &CKELTexture::WriteDDSFile)},
        {"ASTC", ReadASTCFile, WrittenFile(PatternTexture(TextureHeader(PixelType(ASTC_5x4), 9, 9)),
                                           &CKELTexture::WriteASTCFile)},
    };
    for (const auto& f : files)
        for (size_t offset = 0; offset < std::min<size_t>(f.file.size(), 160); ++offset)
            for (const uint8_t value : {0x00, 0x01, 0x07, 0x80, 0xFF})
            {
                std::vector<uint8_t> bytes = f.file;
                bytes[offset] = value;
                CKELTexture texture;
                if (f.read(texture, bytes.data(), bytes.size()))
                    EXPECT_TRUE(texture.HeaderMatchesBuffer()) << f.name << " offset " << offset;
                else
                    EXPECT_TRUE(texture.IsEmpty()) << f.name << " offset " << offset;
            }
}
