// Loading an image file through the C-style API in a process that is short of
// address space: the load gives the whole image, or a null handle that the
// API's per-thread note reports as a shortage of memory. A shortage must not
// pass for a file the library cannot read. Each case runs in a forked child
// under an RLIMIT_AS a given amount above what the child already uses.
#include "API/APIGuard.h"
#include "Support/FileTestSupport.h"
#include "Support/MemoryTestSupport.h"
#include "VorluneAPI.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

constexpr uint32_t Side = 1024;

// How a load in a child ended: its exit code.
enum Outcome
{
    Loaded = 0,        // the image, texel for texel
    ShortOfMemory,     // null, noted as a shortage
    NotedAsUnreadable, // null without the note: a good file reported as bad
    WrongTexels,       // a texture other than the image
};

// Smooth ramps in RGBA8888, which the PNG writer compresses to a small file
// that decodes to 4 MiB in many steps.
std::vector<uint8_t> RampTexels()
{
    std::vector<uint8_t> texels(size_t(Side) * Side * 4);
    for (uint32_t i = 0; i < Side * Side; ++i)
    {
        const uint32_t x = i % Side, y = i / Side;
        texels[4 * i + 0] = uint8_t(x / 4);
        texels[4 * i + 1] = uint8_t(y / 4);
        texels[4 * i + 2] = uint8_t((x + y) / 8);
        texels[4 * i + 3] = 255;
    }
    return texels;
}

} // namespace

TEST(APIImageLoadShortage, GivesTheImageOrANullHandleNotedAsAShortage)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    const testsupport::TempFolder folder;
    const std::string path = folder.File("ramps.png");
    const std::vector<uint8_t> texels = RampTexels();
    {
        TextureHeaderParams params;
        SetDefaultTextureHeaderParams(&params);
        params.width = params.height = Side;
        TextureHeaderHandle header = CreateTextureHeader(&params);
        TextureHandle texture = CreateTexture(header, texels.data(), texels.size());
        ASSERT_NE(texture, nullptr);
        ASSERT_TRUE(SaveSurfaceToImageFile(texture, path.c_str(), 0, 0, 0, 0));
        DestroyTexture(texture);
        DestroyTextureHeader(header);
    }

    int shortages = 0;
    for (const uint64_t roomKiB : {256, 1024, 2048, 3072, 4096, 5120, 6144, 8192, 12288, 16384, 65536})
    {
        const int status = testsupport::RunWithRoomLeft(
            roomKiB << 10, [] {},
            [&] {
                TextureHandle texture = CreateTextureFromFile(path.c_str());
                if (texture == nullptr)
                    return keltexture::LastAPICallRanShortOfMemory() ? ShortOfMemory : NotedAsUnreadable;
                const uint8_t* loaded = GetTextureDataPtr(texture, 0, 0, 0, 0);
                const bool same = GetTextureDataSize(GetTextureHeader(texture), -1, true, true) == texels.size() &&
                                  std::memcmp(loaded, texels.data(), texels.size()) == 0;
                return same ? Loaded : WrongTexels;
            });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= ShortOfMemory)
            << roomKiB << " KiB left: " << testsupport::DescribeChildStatus(status);
        shortages += WEXITSTATUS(status) == ShortOfMemory;
    }
    // Some rooms are too small for the decoded image.
    EXPECT_GT(shortages, 0);
}
