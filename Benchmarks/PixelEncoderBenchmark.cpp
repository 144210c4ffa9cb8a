// Single-thread throughput of the pixel encoder's texel runs: the unit of work
// the threaded conversion spreads over the pool.
#include "Transcode/PixelEncoder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace keltexture;

namespace
{
// Each timed call converts 1 << 20 = 1,048,576 texels, laid out as a one-row texture of that
// width.
constexpr uint32_t RunTexels = 1u << 20;

// One end of a conversion; the colour space is Linear unless a benchmark names another.
struct Side
{
    PixelType format;
    uint32_t type;
    uint32_t colourSpace = Linear;
};

// Builds the encoder once, outside the timed loop, so only EncodeTexels over the whole run is
// measured.
void EncodeRun(benchmark::State& state, Side from, Side to)
{
    TextureHeader header(from.format, 1, RunTexels, 1, 1, 1, 1, from.colourSpace, from.type);
    TranscoderOptions options;
    options.pixelFormat = to.format;
    options.channelType = {to.type, to.type, to.type, to.type};
    options.colourSpace = to.colourSpace;
    CPixelEncoder encoder(header, options);
    // A nonzero flag word means the encoder does not take this pair of layouts, so the run is
    // skipped rather than timed.
    if (encoder.GetFlags() != 0)
    {
        state.SkipWithError("layout refused");
        return;
    }
    std::vector<uint8_t> source(encoder.GetSourceRunBytes(RunTexels));
    // A multiplicative hash of the index gives varied but repeatable bytes for every run.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 2654435761u >> 13);
    if (from.type == SignedFloat) // keep float sources finite and in range
        for (size_t i = 0; i + 4 <= source.size(); i += 4)
        {
            // i % 1021 runs 0..1020, so each float lies in 0..1; for example i = 1024 gives 3 /
            // 1020.
            const float f = float(i % 1021) / 1020.0f;
            std::memcpy(source.data() + i, &f, 4);
        }
    std::vector<uint8_t> destination(encoder.GetDestinationRunBytes(RunTexels));
    for (auto _ : state)
    {
        encoder.EncodeTexels(source.data(), destination.data(), RunTexels);
        // Both calls keep the destination writes from being dropped as unused.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // Counting texels as items makes the report show texels per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * RunTexels);
}

const Side RGBA8Side{StandardPixelTypeRGBA8, UnsignedByteNorm};
const Side RGBA32FSide{StandardPixelTypeRGBA32, SignedFloat};
} // namespace

BENCHMARK_CAPTURE(EncodeRun, RGBA8_to_RGBA32F, RGBA8Side, RGBA32FSide)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, RGBA32F_to_RGBA8, RGBA32FSide, RGBA8Side)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, RGBA8_to_565, RGBA8Side, Side{PixelType('r', 'g', 'b', 0, 5, 6, 5, 0), UnsignedShortNorm})
    ->Unit(benchmark::kMillisecond);
// The source is marked sRGB and the destination Linear, so this run also times the colour-space
// conversion.
BENCHMARK_CAPTURE(EncodeRun, RGBA8_sRGB_to_linear, Side{StandardPixelTypeRGBA8, UnsignedByteNorm, sRGB}, RGBA8Side)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, RGBA8_to_RGBA16, RGBA8Side, Side{StandardPixelTypeRGBA16, UnsignedShortNorm})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, RGBA8_to_UYVY, RGBA8Side, Side{PixelType(UYVY), UnsignedByte})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, RGBA8_to_R9G9B9E5, RGBA8Side, Side{PixelType(SharedExponentR9G9B9E5), UnsignedInteger})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, UYVY_to_RGBA8, Side{PixelType(UYVY), UnsignedByte}, RGBA8Side)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, RGBM_to_RGBA32F, Side{PixelType(RGBM), UnsignedByte}, RGBA32FSide)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRun, RGBA8_to_L8, RGBA8Side, Side{PixelType('l', 0, 0, 0, 8, 0, 0, 0), UnsignedByteNorm})
    ->Unit(benchmark::kMillisecond);
