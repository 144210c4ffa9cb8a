// The block loops of the ETC, EAC and high-quality KELTC encoders allocate
// nothing per block: an encode of a large image makes no more heap
// allocations than one of a small image, as the scratch of a block search is
// made once per image, worker or band. This matters when a worker thread has
// no allocator arena of its own (a process under an address-space limit):
// every allocation then costs a system call, and an encoder that allocates
// per block runs many times slower.
//
// The count comes from replacing the global operator new, so these tests are
// a program of their own (EncoderAllocationTests), and every encode runs on
// the calling thread alone, where the count does not depend on how work is
// shared out.
#include "Codecs/ETC/ETCEncoder.h"
#include "Codecs/KELTC/KELTCCodec.h"
#include "PixelFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace
{
std::atomic<bool> countingAllocations{false};
std::atomic<uint64_t> allocationCount{0};
} // namespace

// The other forms of operator new (arrays, nothrow) call this one, and the
// aligned forms keep their own pair; every plain delete frees with free().
void* operator new(size_t size)
{
    if (countingAllocations.load(std::memory_order_relaxed))
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

using namespace keltexture;

namespace
{

// The allocations `encode` makes. It runs once uncounted first, so that what
// the library makes once per process (the pool, tables) is not counted.
template <typename Encode>
uint64_t CountAllocations(const Encode& encode)
{
    encode();
    allocationCount = 0;
    countingAllocations = true;
    encode();
    countingAllocations = false;
    return allocationCount.load();
}

// A seeded image with smooth gradients, noise, a hard edge and some
// transparent texels, so that the searches take every kind of path.
std::vector<uint8_t> TestImage(uint32_t side)
{
    std::vector<uint8_t> rgba(size_t(side) * side * 4);
    uint32_t state = 12345;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            state = state * 1664525u + 1013904223u;
            const uint32_t noise = state >> 27;
            uint8_t* texel = &rgba[(size_t(y) * side + x) * 4];
            texel[0] = uint8_t((x * 255 / side + noise) & 255);
            texel[1] = uint8_t(x < side / 2 ? y * 255 / side : 255 - y * 255 / side);
            texel[2] = uint8_t(((x ^ y) * 7 + noise * 3) & 255);
            texel[3] = uint8_t((x / 4 + y / 4) % 5 == 0 ? 0 : 255 - noise * 4);
        }
    return rgba;
}

std::vector<float> ToFloats(const std::vector<uint8_t>& rgba)
{
    std::vector<float> values(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i)
        values[i] = float(rgba[i]) / 255.0f;
    return values;
}

// 16 x 16 texels and 64 x 64: 16 and 256 blocks of 4 x 4, 8 and 128 of
// 8 x 4.
constexpr uint32_t SmallSide = 16, LargeSide = 64;

struct ETCCase
{
    uint64_t format;
    bool isSigned;
};

TEST(EncoderBlockLoops, ETCAndEACEncodesAllocateNothingPerBlock)
{
    const std::vector<float> small = ToFloats(TestImage(SmallSide)), large = ToFloats(TestImage(LargeSide));
    std::vector<uint8_t> output(size_t(LargeSide) * LargeSide);
    const ETCCase cases[] = {{ETC1, false},        {ETC2_RGB, false}, {ETC2_RGBA, false},
                             {ETC2_RGB_A1, false}, {EAC_R11, true},   {EAC_RG11, false}};
    for (const ETCCase& c : cases)
        for (const VorluneCompressorQuality quality : {VorluneCompressorQuality::ETCFast,
                                                       VorluneCompressorQuality::ETCSlow})
        {
            SCOPED_TRACE("format " + std::to_string(c.format) + ", quality " + std::to_string(uint32_t(quality)));
            uint32_t bytes[2] = {};
            const uint64_t smallCount = CountAllocations([&] {
                bytes[0] = CompressETC(small.data(), output.data(), SmallSide, SmallSide, uint32_t(quality),
                                       PixelType(c.format), 0, c.isSigned, 1);
            });
            const uint64_t largeCount = CountAllocations([&] {
                bytes[1] = CompressETC(large.data(), output.data(), LargeSide, LargeSide, uint32_t(quality),
                                       PixelType(c.format), 0, c.isSigned, 1);
            });
            ASSERT_NE(bytes[0], 0u);
            ASSERT_NE(bytes[1], 0u);
            EXPECT_EQ(largeCount, smallCount);
        }
}

TEST(EncoderBlockLoops, HighQualityKELTCEncodesAllocateNothingPerBlock)
{
    const std::vector<uint8_t> small = TestImage(SmallSide), large = TestImage(LargeSide);
    std::vector<uint8_t> output(size_t(LargeSide) * LargeSide);
    for (const uint64_t format : {uint64_t(KELTCI_4bpp_RGBA), uint64_t(KELTCI_2bpp_RGB), uint64_t(KELTCII_2bpp),
                                  uint64_t(KELTCII_4bpp)})
        for (const VorluneCompressorQuality quality : {VorluneCompressorQuality::KELTCLow,
                                                       VorluneCompressorQuality::KELTCHigh})
        {
            SCOPED_TRACE("format " + std::to_string(format) + ", quality " + std::to_string(uint32_t(quality)));
            uint32_t bytes[2] = {};
            const uint64_t smallCount = CountAllocations([&] {
                bytes[0] = CompressKELTC(small.data(), output.data(), SmallSide, SmallSide, format, uint32_t(quality), 1);
            });
            const uint64_t largeCount = CountAllocations([&] {
                bytes[1] = CompressKELTC(large.data(), output.data(), LargeSide, LargeSide, format, uint32_t(quality), 1);
            });
            ASSERT_NE(bytes[0], 0u);
            ASSERT_NE(bytes[1], 0u);
            // Buffers that grow to the longest candidate list seen may grow a
            // few more times on a larger image; nothing grows with the
            // number of blocks.
            EXPECT_LE(largeCount, smallCount + 8);
        }
}

} // namespace
