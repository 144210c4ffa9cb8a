// Transcode of a 4096 x 4096 texture between common layouts, on one thread
// and on every pool thread. Compare with Benchmarks/transcode_numpy.py, which
// does the same arithmetic in NumPy.
#include "Texture.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace keltexture;

namespace
{
constexpr uint32_t Size = 4096;
const PixelType RGBA32F('r', 'g', 'b', 'a', 32, 32, 32, 32);
const PixelType RGB565('r', 'g', 'b', 0, 5, 6, 5, 0);

CKELTexture MakeSource(PixelType format, uint32_t type)
{
    CKELTexture texture(TextureHeader(format, Size, Size, 1, 1, 1, 1, Linear, type));
    std::mt19937 random(1);
    if (type == SignedFloat)
    {
        float* texels = reinterpret_cast<float*>(texture.GetData());
        for (uint64_t i = 0; i < texture.GetBufferSize() / 4; ++i)
            texels[i] = float(random() % 1001) / 1000.0f;
    }
    else
    {
        for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
            texture.GetData()[i] = uint8_t(random());
    }
    return texture;
}

void RunTranscode(benchmark::State& state, PixelType from, uint32_t fromType, PixelType to, uint32_t toType, bool dither)
{
    const CKELTexture source = MakeSource(from, fromType);
    TranscoderOptions options;
    options.pixelFormat = to;
    options.channelType = {toType, toType, toType, toType};
    options.doDither = dither;
    options.maxThreads = uint32_t(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        CKELTexture texture = source.ShareData();
        state.ResumeTiming();
        if (!texture.Transcode(options))
            state.SkipWithError("transcode failed");
        benchmark::DoNotOptimize(texture.GetData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Size * Size);
}
} // namespace

// Argument: maxThreads (1 = calling thread only, 0 = every pool worker).
BENCHMARK_CAPTURE(RunTranscode, RGBA8_to_RGBA32F, StandardPixelTypeRGBA8, UnsignedByteNorm, RGBA32F, SignedFloat, false)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunTranscode, RGBA32F_to_RGBA8, RGBA32F, SignedFloat, StandardPixelTypeRGBA8, UnsignedByteNorm, false)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunTranscode, RGBA8_to_565, StandardPixelTypeRGBA8, UnsignedByteNorm, RGB565, UnsignedByteNorm, false)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunTranscode, RGBA8_to_565_dither, StandardPixelTypeRGBA8, UnsignedByteNorm, RGB565, UnsignedByteNorm, true)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
