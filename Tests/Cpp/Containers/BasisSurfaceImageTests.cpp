// Single surfaces of Basis Universal textures saved as images: every surface
// of ETC1S textures with MIP levels, array members, faces or depth slices,
// whichever container they came from, is written as exactly the RGBA8 texels
// the whole texture transcodes to.
#include "Containers/BasisGlobalData.h"
#include "Support/BasisFixtureSupport.h"
#include "Support/FileTestSupport.h"
#include "TranscoderOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace keltexture;
using testsupport::TempFolder;

namespace
{
// The texture as a surface image holds it: sRGB RGBA8 of plain bytes.
CKELTexture DecodeLikeSurfaceImages(const CKELTexture& texture)
{
    // The test compares the saved PNGs byte for byte with this decode, so these settings must
    // produce the same texels as the surface saver does.
    TranscoderOptions options;
    options.pixelFormat = StandardPixelTypeRGBA8;
    options.channelType = {UnsignedByte, UnsignedByte, UnsignedByte, UnsignedByte};
    options.colourSpace = sRGB;
    options.quality = 3;
    // A copy is transcoded, so the caller's texture stays in its Basis form for
    // SaveSurfaceToImageFile.
    CKELTexture decoded = texture;
    EXPECT_TRUE(decoded.Transcode(options));
    return decoded;
}

// Saves every surface of `texture` as a PNG and compares it, read back, with
// the same surface of the whole texture's decode.
void ExpectEverySurfaceSavesAsDecoded(const CKELTexture& texture, const TempFolder& folder, const std::string& name)
{
    // The whole texture is decoded once, and each saved surface is then compared with its own part
    // of that decode.
    const CKELTexture decoded = DecodeLikeSurfaceImages(texture);
    ASSERT_FALSE(decoded.IsEmpty()) << name;
    // Walks every level, member, face and depth slice. The slice count comes from GetDepth(level),
    // so in the volume test below level 0 has 4 slices and level 1 has 2.
    for (uint32_t level = 0; level < texture.numMipMaps; ++level)
        for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
            for (uint32_t face = 0; face < texture.numFaces; ++face)
                for (uint32_t z = 0; z < texture.GetDepth(level); ++z)
                {
                    SCOPED_TRACE(name + " level " + std::to_string(level) + " member " + std::to_string(member) +
                                 " face " + std::to_string(face) + " slice " + std::to_string(z));
                    // The same path is overwritten for every surface.
                    const std::string path = folder.File(name + "_surface.png");
                    // Saved from the undecoded texture, so the saver has to decode the single
                    // surface itself.
                    ASSERT_TRUE(texture.SaveSurfaceToImageFile(path, level, member, face, z));
                    const CKELTexture image(path);
                    ASSERT_EQ(image.pixelFormat, StandardPixelTypeRGBA8);
                    ASSERT_EQ(image.width, texture.GetWidth(level));
                    ASSERT_EQ(image.height, texture.GetHeight(level));
                    // The expected bytes start at the decoded surface and run for the saved
                    // image's length, so this relies on the decode holding each surface
                    // contiguously as RGBA8.
                    const uint8_t* expected = decoded.GetDataPointer(level, member, face, z);
                    const std::vector<uint8_t> saved(image.GetData(), image.GetData() + image.GetBufferSize());
                    EXPECT_EQ(saved, std::vector<uint8_t>(expected, expected + saved.size()));
                }
}

// Like a FixtureCase without a format: every case here is ETC1S.
struct ToolCase
{
    const char* name;
    uint32_t images, width, height;
    bool alpha;
    const char* options;
    uint32_t members, faces, levels;
};

// Both cases combine MIP levels with array members or cube faces. An 8 x 8 cube with -mipmap gets
// 4 levels: 8, 4, 2 and 1.
const ToolCase ToolCases[] = {
    {"etc1s_alpha_array_mips", 3, 12, 9, true, "-tex_type 2darray -mipmap", 3, 1, 4},
    {"etc1s_cube_mips", 6, 8, 8, false, "-tex_type cubemap -mipmap", 1, 6, 4},
};
} // namespace

// Each case is made by the tool as .basis and as .ktx2, and made as .kel by saving the loaded
// .basis with our writer. All three must load with the same ETC1S shape, and every surface must
// save as the texture decodes.
TEST(BasisSurfaceImage, ToolMadeETC1SSurfacesSaveAsTheTextureDecodesThem)
{
    SKIP_WITHOUT_BASISU();
    for (const ToolCase& c : ToolCases)
    {
        TempFolder folder;
        std::vector<CKELTexture> images;
        for (uint32_t n = 0; n < c.images; ++n)
            images.push_back(testsupport::FixtureImage(c.width, c.height, n, c.alpha));
        const std::string basis = std::string(c.name) + ".basis", ktx2 = std::string(c.name) + ".ktx2";
        ASSERT_TRUE(testsupport::MakeBasisFixture(folder, images, c.options, basis)) << c.name;
        // basisu's -ktx2 option makes the same images into a KTX2 file instead.
        ASSERT_TRUE(testsupport::MakeBasisFixture(folder, images, std::string("-ktx2 ") + c.options, ktx2)) << c.name;
        const CKELTexture fromBasis(folder.File(basis));
        ASSERT_FALSE(fromBasis.IsEmpty()) << c.name;
        const std::string kel = std::string(c.name) + ".kel";
        ASSERT_TRUE(fromBasis.SaveToFile(folder.File(kel))) << c.name;

        for (const std::string& file : {basis, ktx2, kel})
        {
            const CKELTexture texture(folder.File(file));
            ASSERT_FALSE(texture.IsEmpty()) << file;
            // This also confirms that the .kel save kept the ETC1S data rather than decoding it.
            ASSERT_EQ(texture.pixelFormat, PixelType(BASISU_ETC1S)) << file;
            ASSERT_EQ(texture.numArrayMembers, c.members) << file;
            ASSERT_EQ(texture.numFaces, c.faces) << file;
            ASSERT_EQ(texture.numMipMaps, c.levels) << file;
            ExpectEverySurfaceSavesAsDecoded(texture, folder, file);
        }
    }
}

TEST(BasisSurfaceImage, ETC1SVolumeSlicesSaveAsTheTextureDecodesThem)
{
    // Our own encoder's ETC1S volume: depth slices are images of their own,
    // each with its own descriptor.
    TempFolder folder;
    // An RGBA8 volume of depth 4 with 2 MIP levels, so level 0 has four slices and level 1 has
    // two.
    CKELTexture volume(TextureHeader(StandardPixelTypeRGBA8, 8, 12, 4, 2, 1, 1, sRGB));
    // Each slice gets a fixture image with its own index, level * 4 + z: 0 to 3 at level 0 and 4
    // to 5 at level 1, so no two slices are alike.
    for (uint32_t level = 0; level < 2; ++level)
        for (uint32_t z = 0; z < volume.GetDepth(level); ++z)
        {
            const CKELTexture slice =
                testsupport::FixtureImage(volume.GetWidth(level), volume.GetHeight(level), level * 4 + z, true);
            // The copy assumes the fixture image's buffer is exactly one RGBA8 slice of the volume
            // at that level.
            std::copy(slice.GetData(), slice.GetData() + slice.GetBufferSize(),
                      volume.GetDataPointer(level, 0, 0, z));
        }
    TranscoderOptions toETC1S;
    toETC1S.pixelFormat = PixelType(BASISU_ETC1S);
    toETC1S.colourSpace = sRGB;
    ASSERT_TRUE(volume.Transcode(toETC1S));
    // Every depth slice counts as its own surface: 4 at level 0 plus 2 at level 1 make 6.
    ASSERT_EQ(volume.GetSurfaceCount(), 4u + 2u);
    ExpectEverySurfaceSavesAsDecoded(volume, folder, "volume");

    // Without its global data, or with a descriptor short, the texture does
    // not decode, and no surface of it is written either.
    CKELTexture withoutGlobal(volume);
    withoutGlobal.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
    CKELTexture shortGlobal(volume);
    MetaDataBlock global = volume.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    // The offset of the last descriptor: the head plus 5 descriptors. Erasing it leaves 5
    // descriptors for 6 surfaces.
    const size_t last = BasisGlobalDataHeadSize + size_t(volume.GetSurfaceCount() - 1) * BasisImageDescriptorSize;
    global.data.erase(global.data.begin() + last, global.data.begin() + last + BasisImageDescriptorSize);
    // The shortened block replaces the original in this copy only; `volume` keeps its full global
    // data.
    shortGlobal.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
    ASSERT_TRUE(shortGlobal.AddMetaData(global));
    for (const CKELTexture* broken : {&withoutGlobal, &shortGlobal})
    {
        CKELTexture decoded(*broken);
        // Decoding fails even with default options.
        EXPECT_FALSE(decoded.Transcode(TranscoderOptions()));
        // Level 0 slice 1 exists, so the refusal comes from the broken global data, not from a bad
        // surface index.
        EXPECT_FALSE(broken->SaveSurfaceToImageFile(folder.File("none.png"), 0, 0, 0, 1));
        // A refused save must leave no file. The same name is used in both rounds, so neither
        // round may create it.
        EXPECT_FALSE(std::filesystem::exists(folder.File("none.png")));
    }
}
