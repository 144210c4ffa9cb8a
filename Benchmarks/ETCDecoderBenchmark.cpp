// Decoding speed of the ETC / EAC decoder on one 1024 x 1024 surface of
// random blocks (every mode appears), on the calling thread alone and on every
// pool worker, in texels per second.
#include "Codecs/ETC/ETCDecoder.h"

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
