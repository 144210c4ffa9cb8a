// Saving a surface as an image in a process that is short of address space:
// however little room is left, the save returns (or raises bad_alloc, the
// library's sign of a shortage), and the file at the path is either the
// complete image, byte for byte what a save with room to spare writes, or
// the file that was there before. Each case runs in a forked child under an
// RLIMIT_AS a given amount above what the child already uses.
#include "Core/ThreadPool.h"
#include "Support/FileTestSupport.h"
#include "Support/MemoryTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace keltexture;
using testsupport::ReadFileBytes;
using testsupport::TempFolder;

namespace
{

constexpr uint32_t Side = 1024;

// Smooth ramps with a little noise: the PNG writer's compressed stream then
// grows to megabytes in many steps, as it does for photographs.
CKELTexture MakeRGBA8(uint32_t colourSpace)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, Side, Side, 1, 1, 1, 1, colourSpace, UnsignedByteNorm));
    uint8_t* texels = texture.GetData();
    uint32_t state = 2024;
    for (uint32_t i = 0; i < Side * Side; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const uint32_t x = i % Side, y = i / Side, noise = state >> 27;
        texels[4 * i + 0] = uint8_t(x / 4 + noise);
        texels[4 * i + 1] = uint8_t(y / 4 + noise);
        texels[4 * i + 2] = uint8_t((x + y) / 8 + (noise >> 2));
        texels[4 * i + 3] = uint8_t(255 - x / 8);
    }
    return texture;
}

// Four float channels of the same kind of content, for Radiance files.
CKELTexture MakeRGBA32F()
{
    CKELTexture texture(TextureHeader(PixelType('r', 'g', 'b', 'a', 32, 32, 32, 32), Side, Side, 1, 1, 1, 1, Linear,
                                      SignedFloat));
    float* texels = reinterpret_cast<float*>(texture.GetData());
    uint32_t state = 77;
    for (uint32_t i = 0; i < Side * Side; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float x = float(i % Side) / Side, y = float(i / Side) / Side, noise = float(state >> 24) / 4096.0f;
        texels[4 * i + 0] = 4.0f * x + noise;
        texels[4 * i + 1] = 0.5f * y + noise;
        texels[4 * i + 2] = x * y;
        texels[4 * i + 3] = 1.0f;
    }
    return texture;
}

// How a save in a child ended: its exit code.
enum Outcome
{
    Saved = 0,        // true
    Refused,          // false
    OutOfMemory,      // std::bad_alloc, which the Python module gives as MemoryError
    NoLimit,          // the address-space limit could not be set
    OtherException,   // anything else that came out of the library
};

} // namespace

TEST(ImageSaveAddressSpace, EverySaveGivesTheWholeImageOrKeepsTheOldFile)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    const CKELTexture srgb = MakeRGBA8(sRGB), linear = MakeRGBA8(Linear), floats = MakeRGBA32F();
    struct Save
    {
        const char* extension;
        const CKELTexture& texture;
    };
    // The linear texture is converted to sRGB through Transcode first.
    const Save saves[] = {{"png", srgb}, {"png", linear}, {"jpg", srgb}, {"bmp", srgb},
                          {"tga", srgb}, {"hdr", floats}};
    // From less than the image itself to room for every buffer of the save.
    const uint32_t rooms[] = {2, 4, 5, 6, 8, 12, 24, 48};
    // With this much room a save without conversion must succeed (a
    // conversion spreads over the pool, whose workers need room of their own).
    constexpr uint32_t AmpleRoom = 48;

    TempFolder folder;
    const std::vector<uint8_t> oldBytes = {'o', 'l', 'd', '\n'};
    for (const Save& save : saves)
    {
        const bool converts = &save.texture == &linear;
        const std::string path = folder.File(std::string("image.") + save.extension);
        // What a save with room to spare writes, and that it opens at the
        // texture's size in the library's image reader.
        ASSERT_TRUE(save.texture.SaveSurfaceToImageFile(path));
        const std::vector<uint8_t> expected = ReadFileBytes(path);
        {
            const CKELTexture loaded(path);
            ASSERT_EQ(loaded.width, Side);
            ASSERT_EQ(loaded.height, Side);
        }
        for (const uint32_t room : rooms)
        {
            SCOPED_TRACE(testing::Message() << "." << save.extension << (converts ? " converted" : "") << ", "
                                            << room << " MiB left");
            testsupport::WriteFileBytes(path, oldBytes);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                try
                {
                    // The workers start before the limit, as in a process
                    // that has coded textures before.
                    GlobalThreadPool().GetThreadCount();
                    const uint64_t used = testsupport::AddressSpaceBytes();
                    const rlim_t limit = rlim_t(used + (uint64_t(room) << 20));
                    const rlimit rl{limit, limit};
                    if (used == 0 || setrlimit(RLIMIT_AS, &rl) != 0)
                        _exit(NoLimit);
                    _exit(save.texture.SaveSurfaceToImageFile(path) ? Saved : Refused);
                }
                catch (const std::bad_alloc&)
                {
                    _exit(OutOfMemory);
                }
                catch (...)
                {
                    _exit(OtherException);
                }
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal "
                                           << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            const int outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            EXPECT_TRUE(outcome == Saved || outcome == Refused || outcome == OutOfMemory) << "outcome " << outcome;
            if (room >= AmpleRoom && !converts)
            {
                EXPECT_EQ(outcome, Saved);
            }
            EXPECT_EQ(ReadFileBytes(path), outcome == Saved ? expected : oldBytes);
            // No temporary file of a failed save is left beside it.
            EXPECT_EQ(folder.List(), std::vector<std::string>({std::string("image.") + save.extension}));
        }
        std::filesystem::remove(path);
    }
}
