// Several threads on one texture's data: saves of one texture (const reads)
// and transcodes of copies that share its buffer run at once and give the
// results one thread gives. The CI runs these under ThreadSanitizer, which
// also checks that no const path writes hidden state.
#include "Support/FileTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace keltexture;

namespace
{
constexpr uint32_t Size = 64;
constexpr int Threads = 4;

CKELTexture NoiseTexture()
{
    TextureHeader header(StandardPixelTypeRGBA8, Size, Size);
    header.numMipMaps = header.GetMaxMipLevels();
    CKELTexture texture(header);
    uint32_t seed = 7;
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return texture;
}

std::vector<uint8_t> Bytes(const CKELTexture& texture)
{
    return std::vector<uint8_t>(texture.GetData(), texture.GetData() + texture.GetBufferSize());
}
} // namespace

TEST(ConcurrentTextures, SavesOfOneTextureFromSeveralThreadsAreWholeFiles)
{
    const CKELTexture texture = NoiseTexture();
    testsupport::TempFolder folder;
    for (const char* extension : {"kel", "ktx", "ktx2", "dds"})
    {
        std::vector<std::thread> threads;
        std::vector<int> saved(Threads, 0);
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                saved[t] = texture.SaveToFile(folder.File(std::to_string(t) + "." + extension));
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < Threads; ++t)
        {
            ASSERT_TRUE(saved[t]) << extension;
            const CKELTexture loaded(folder.File(std::to_string(t) + "." + extension));
            EXPECT_EQ(Bytes(loaded), Bytes(texture)) << extension << " from thread " << t;
        }
    }
}

TEST(ConcurrentTextures, CopiesSharingABufferTranscodeAtOnce)
{
    const CKELTexture texture = NoiseTexture();
    const PixelType RGBA32F('r', 'g', 'b', 'a', 32, 32, 32, 32);
    TranscoderOptions toFloat;
    toFloat.pixelFormat = RGBA32F;
    toFloat.channelType = {SignedFloat, SignedFloat, SignedFloat, SignedFloat};
    TranscoderOptions toBytes;
    toBytes.pixelFormat = StandardPixelTypeRGBA8;
    toBytes.channelType = {UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm};

    CKELTexture alone = texture.ShareData();
    ASSERT_TRUE(alone.Transcode(toFloat));
    const std::vector<uint8_t> floats = Bytes(alone);

    std::vector<CKELTexture> copies;
    for (int t = 0; t < Threads; ++t)
        copies.push_back(texture.ShareData());
    std::vector<int> results(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // Each thread reads the shared buffer and installs its own; the
            // round trip reads its own float buffer back.
            CKELTexture& copy = copies[size_t(t)];
            results[t] = copy.Transcode(toFloat) && Bytes(copy) == floats && copy.Transcode(toBytes);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
    {
        EXPECT_TRUE(results[t]) << "thread " << t;
        EXPECT_EQ(Bytes(copies[size_t(t)]), Bytes(texture)) << "thread " << t;
    }
    EXPECT_EQ(Bytes(texture), Bytes(NoiseTexture())); // the shared buffer was never written
}

TEST(ConcurrentTextures, RecycledBuffersAreNeverShared)
{
    // Threads freeing and taking large buffers at once: each buffer has one
    // owner at a time, so every thread reads back only its own pattern.
    std::vector<std::thread> threads;
    std::vector<int> mismatches(Threads, 0);
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t, &mismatches] {
            for (int round = 0; round < 12; ++round)
            {
                const uint64_t size = uint64_t(4 + (t + round) % 3 * 2) << 20;
                std::shared_ptr<uint8_t[]> buffer = CKELTexture::AllocateBuffer(size, false);
                for (uint64_t i = 0; i < size; i += 4096)
                    buffer[i] = uint8_t(t * 16 + round);
                std::this_thread::yield();
                for (uint64_t i = 0; i < size; i += 4096)
                    mismatches[t] += buffer[i] != uint8_t(t * 16 + round);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
