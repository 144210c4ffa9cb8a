// Decoding speed of the ETC / EAC decoder on one 1024 x 1024 surface of
// random blocks (every mode appears), on the calling thread alone and on every
// pool worker, in texels per second; and ETC1 on a 4096 x 4096 surface beside
// Android's ETC1 library where it is installed.
#include "Codecs/ETC/ETCDecoder.h"

#if VORLUNE_HAVE_LIBETC1
#include <android/ETC1/etc1.h>
#endif

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace keltexture;

static void DecompressETCSurface(benchmark::State& state)
{
    const PixelType format(uint64_t(state.range(0)));
    constexpr uint32_t Size = 1024;
    std::vector<uint8_t> blocks(size_t(Size / 4) * (Size / 4) * GetETCBlockBytes(format));
    std::mt19937 random(13);
    for (uint8_t& b : blocks)
        b = uint8_t(random());
    std::vector<uint8_t> output(size_t(Size) * Size * GetETCDecodedBytesPerTexel(format));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            DecompressETC(blocks.data(), output.data(), Size, Size, format, false, uint32_t(state.range(1))));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Size * Size);
}
BENCHMARK(DecompressETCSurface)
    ->ArgNames({"format", "maxThreads"})
    ->ArgsProduct({{ETC1, ETC2_RGBA, ETC2_RGB_A1, EAC_R11, EAC_RG11}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if VORLUNE_HAVE_LIBETC1
// decoder 0: Android's library; 1: ours on the calling thread; 2: ours on
// every pool worker. The same random blocks, RGB8 out, in one run.
static void DecodeETC1AgainstLibETC1(benchmark::State& state)
{
    constexpr uint32_t Size = 4096;
    std::vector<uint8_t> blocks(size_t(Size / 4) * (Size / 4) * 8);
    std::mt19937 random(29);
    for (uint8_t& b : blocks)
        b = uint8_t(random());
    std::vector<uint8_t> output(size_t(Size) * Size * GetETCDecodedBytesPerTexel(PixelType(uint64_t(ETC1))));
    const int64_t decoder = state.range(0);
    for (auto _ : state)
    {
        if (decoder == 0)
            benchmark::DoNotOptimize(etc1_decode_image(blocks.data(), output.data(), Size, Size, 3, Size * 3));
        else
            benchmark::DoNotOptimize(DecompressETC(blocks.data(), output.data(), Size, Size,
                                                   PixelType(uint64_t(ETC1)), false, decoder == 1 ? 1 : 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Size * Size);
}
BENCHMARK(DecodeETC1AgainstLibETC1)->ArgName("decoder")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
