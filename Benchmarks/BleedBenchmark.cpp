// Colour bleeding of an RGBA8 texture whose opaque shapes stand on large
// transparent regions (close to 60 % of the texels), on the calling
// thread: the 8-bit running sums beside the per-texel box sums they replace
// (bit-identical results). Items are texels. Run with
//   --benchmark_filter=Bleed --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// and compare the medians.
#include "Operations/Operations.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

using namespace keltexture;

namespace
{

// Opaque discs of random colours on a transparent ground of other colours,
// with a sprinkling of lone opaque texels; fixed for each size.
const CKELTexture& CutOutTexture(uint32_t size)
{
    static std::map<uint32_t, CKELTexture> made;
    auto found = made.find(size);
    if (found != made.end())
        return found->second;
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, size, size, 1, 1, 1, 1, sRGB, UnsignedByteNorm));
    uint32_t state = 26;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    struct Disc
    {
        int64_t x, y, radius;
    };
    Disc discs[24];
    for (Disc& d : discs)
        d = {int64_t(next() % size), int64_t(next() % size), int64_t(size / 32 + next() % (size / 12))};
    uint8_t* data = texture.GetData();
    for (int64_t y = 0; y < size; ++y)
        for (int64_t x = 0; x < size; ++x)
        {
            bool inside = next() % 512 == 0;
            for (const Disc& d : discs)
                inside |= (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.radius * d.radius;
            uint8_t* texel = data + 4 * (y * size + x);
            const uint32_t colour = next();
            texel[0] = uint8_t(colour), texel[1] = uint8_t(colour >> 8), texel[2] = uint8_t(colour >> 16);
            texel[3] = inside ? uint8_t(8 + (colour >> 24) % 248) : uint8_t((colour >> 24) % 8);
        }
    return made.emplace(size, std::move(texture)).first->second;
}

} // namespace

static void Bleed(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const bool runningSums = state.range(1) != 0;
    const CKELTexture& source = CutOutTexture(size);
    CKELTexture texture = source;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::memcpy(texture.GetData(), source.GetData(), source.GetBufferSize());
        state.ResumeTiming();
        benchmark::DoNotOptimize(BleedTexture(texture, runningSums));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
    uint64_t transparent = 0;
    for (uint64_t i = 3; i < source.GetBufferSize(); i += 4)
        transparent += source.GetData()[i] < BleedThreshold<uint8_t>();
    state.counters["transparent"] = double(transparent) / (double(size) * size);
}
BENCHMARK(Bleed)
    ->ArgNames({"size", "runningSums"})
    ->Args({4096, 1})
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The box sums at full size take seconds: one iteration per repetition.
BENCHMARK(Bleed)->Name("BleedBoxSums")->ArgNames({"size", "runningSums"})->Args({4096, 0})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
