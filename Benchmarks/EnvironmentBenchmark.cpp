// Cube-map convolutions: bilinear cube samples per second of the diffuse
// irradiance map (512 x 512 float RGBA source, K = 32, i.e. 10,302 table
// directions) and of the prefiltered specular map (1024 samples per texel
// but one on the mirror level, which is three quarters of the chain's
// texels), on a pool of the given worker count. Items are bilinear samples per second of wall
// time; samples_per_cpu_second divides them by the CPU time of every thread
// of the process instead, the figure to compare on a loaded machine, and
// cpu_per_wall shows how many cores the run actually got.
#include "Environment/CubeConvolution.h"
#include "Environment/EnvironmentMaps.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>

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

double ProcessCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs `convolve` on a fresh copy of the source per iteration and reports
// `samplesPerIteration` as items, with the CPU-time counters.
template <class Convolve>
void RunConvolution(benchmark::State& state, uint64_t samplesPerIteration, const Convolve& convolve)
{
    const double cpuStart = ProcessCPUSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        CKELTexture texture = Source();
        benchmark::DoNotOptimize(convolve(texture));
    }
    const double cpu = ProcessCPUSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double samples = double(state.iterations()) * double(samplesPerIteration);
    state.SetItemsProcessed(int64_t(samples));
    state.counters["samples_per_cpu_second"] = samples / cpu;
    state.counters["cpu_per_wall"] = cpu / wall;
}

// Texels of a cube map of mapSize with its whole MIP chain.
uint64_t ChainTexels(uint32_t mapSize)
{
    uint64_t texels = 0;
    for (uint32_t level = 0; (mapSize >> level) > 0; ++level)
        texels += 6ull * (mapSize >> level) * (mapSize >> level);
    return texels;
}

// Samples a prefiltered specular chain of mapSize draws: the first level has
// roughness 0 and takes one sample per texel, every other level sampleCount.
uint64_t SpecularSamplesDrawn(uint32_t mapSize, uint32_t sampleCount)
{
    const uint64_t mirrorTexels = 6ull * mapSize * mapSize;
    return mirrorTexels + (ChainTexels(mapSize) - mirrorTexels) * sampleCount;
}

} // namespace

static void DiffuseIrradiance(benchmark::State& state)
{
    const uint32_t mapSize = uint32_t(state.range(0));
    CThreadPool pool(uint32_t(state.range(1)));
    RunConvolution(state, ChainTexels(mapSize) * BuildIrradianceSampleTable(1024).size(), [&](CKELTexture& texture) {
        return GenerateDiffuseIrradianceCubeMapTexture(texture, 1024, mapSize, pool);
    });
}
BENCHMARK(DiffuseIrradiance)
    ->ArgNames({"mapSize", "workers"})
    ->Args({64, 1})->Args({64, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 5.4 G samples: one iteration.
BENCHMARK(DiffuseIrradiance)
    ->ArgNames({"mapSize", "workers"})
    ->Args({256, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void PreFilteredSpecular(benchmark::State& state)
{
    const uint32_t mapSize = uint32_t(state.range(0));
    CThreadPool pool(uint32_t(state.range(1)));
    RunConvolution(state, SpecularSamplesDrawn(mapSize, 1024), [&](CKELTexture& texture) {
        return GeneratePreFilteredSpecularCubeMapTexture(texture, 1024, mapSize, 0, false, pool);
    });
}
BENCHMARK(PreFilteredSpecular)
    ->ArgNames({"mapSize", "workers"})
    ->Args({256, 1})->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
