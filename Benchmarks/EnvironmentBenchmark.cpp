// Cube-map convolutions: bilinear cube samples per second of the diffuse
// irradiance map (512 x 512 float RGBA source, K = 32, i.e. 10,302 table
// directions) and of the prefiltered specular map (1024 samples), on a pool
// of the given worker count. Items are bilinear samples.
#include "Environment/CubeConvolution.h"
#include "Environment/EnvironmentMaps.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace keltexture;

namespace
{

const CKELTexture& Source()
{
    static const CKELTexture source = [] {
        const uint32_t size = 512;
        CKELTexture texture(TextureHeader(PixelType(0x2020202061626772ull), size, size, 1, 10, 1, 6, Linear,
                                          SignedFloat));
        for (uint32_t level = 0; level < 10; ++level)
            for (uint32_t face = 0; face < 6; ++face)
            {
                const uint32_t s = std::max(1u, size >> level);
                float* texels = reinterpret_cast<float*>(texture.GetDataPointer(level, 0, face, 0));
                for (uint32_t y = 0; y < s; ++y)
                    for (uint32_t x = 0; x < s; ++x)
                    {
                        const std::array<float, 3> d = GetCubeTexelDirection(x, y, face, s);
                        for (uint32_t c = 0; c < 4; ++c)
                            texels[(y * s + x) * 4 + c] = 1.0f + d[c % 3] * 0.5f;
                    }
            }
        return texture;
    }();
    return source;
}

} // namespace

static void DiffuseIrradiance(benchmark::State& state)
{
    const uint32_t mapSize = uint32_t(state.range(0));
    CThreadPool pool(uint32_t(state.range(1)));
    const uint64_t tableSize = BuildIrradianceSampleTable(1024).size();
    uint64_t texels = 0;
    for (uint32_t level = 0; (mapSize >> level) > 0; ++level)
        texels += 6ull * (mapSize >> level) * (mapSize >> level);
    for (auto _ : state)
    {
        CKELTexture texture = Source();
        benchmark::DoNotOptimize(GenerateDiffuseIrradianceCubeMapTexture(texture, 1024, mapSize, pool));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * texels * tableSize));
}
BENCHMARK(DiffuseIrradiance)
    ->ArgNames({"mapSize", "workers"})
    ->Args({64, 1})->Args({64, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void PreFilteredSpecular(benchmark::State& state)
{
    const uint32_t mapSize = uint32_t(state.range(0));
    CThreadPool pool(uint32_t(state.range(1)));
    uint64_t texels = 0;
    for (uint32_t level = 0; (mapSize >> level) > 0; ++level)
        texels += 6ull * (mapSize >> level) * (mapSize >> level);
    for (auto _ : state)
    {
        CKELTexture texture = Source();
        benchmark::DoNotOptimize(GeneratePreFilteredSpecularCubeMapTexture(texture, 1024, mapSize, 0, false, pool));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * texels * 1024));
}
BENCHMARK(PreFilteredSpecular)
    ->ArgNames({"mapSize", "workers"})
    ->Args({256, 1})->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
