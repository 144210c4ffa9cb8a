// ASTC driver speed: compression of one 256 x 256 RGBA 8-bit surface at the
// fast preset, and decompression of a 1024 x 1024 surface, each on the calling
// thread alone and shared with every pool worker; in texels per second. And
// the time of a call that makes a new context beside threads making textures.
#include "Codecs/ASTC/ASTCCodec.h"
#include "Core/KeptMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

using namespace keltexture;

namespace
{

CKELTexture MakePhoto(uint32_t size)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, size, size));
    std::mt19937 random(7);
    uint8_t* texels = texture.GetData();
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x, texels += 4)
        {
            texels[0] = uint8_t(x + random() % 16);
            texels[1] = uint8_t(y + random() % 16);
            texels[2] = uint8_t((x ^ y) + random() % 8);
            texels[3] = 255;
        }
    return texture;
}

CKELTexture MakeLike(const TextureHeader& source, PixelType format)
{
    TextureHeader header = source;
    header.pixelFormat = format;
    return CKELTexture(header);
}

} // namespace

static void CompressASTCSurface(benchmark::State& state)
{
    const CKELTexture source = MakePhoto(256);
    CKELTexture astc = MakeLike(source, PixelType(ASTC_6x6));
    for (auto _ : state)
        benchmark::DoNotOptimize(CompressASTC(source, astc, uint32_t(VorluneCompressorQuality::ASTCFast),
                                              uint32_t(state.range(0))));
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}
BENCHMARK(CompressASTCSurface)->ArgName("maxThreads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

static void DecompressASTCSurface(benchmark::State& state)
{
    const CKELTexture source = MakePhoto(1024);
    CKELTexture astc = MakeLike(source, PixelType(ASTC_6x6));
    CompressASTC(source, astc, uint32_t(VorluneCompressorQuality::ASTCVeryFast), 0);
    CKELTexture decoded = MakeLike(source, StandardPixelTypeRGBA8);
    for (auto _ : state)
        benchmark::DoNotOptimize(astc.DecompressASTC(decoded, uint32_t(state.range(0))));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 1024);
}
BENCHMARK(DecompressASTCSurface)->ArgName("maxThreads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time of an ASTC call that must make a new kit context (each call's is
// given back before the next, so none is reused), alone and beside threads
// that make 1 MiB textures nonstop. A new context waits for the large
// allocations under way on other threads; it must not wait for a moment with
// none under way at all, which threads allocating nonstop may never leave.
// Each call is timed on its own: the counters give the median and the longest
// in milliseconds.
static void NewContextBesideAllocatingThreads(benchmark::State& state)
{
    const CKELTexture source = MakePhoto(16);
    CKELTexture astc = MakeLike(source, PixelType(ASTC_4x4));
    std::atomic<bool> stop{false};
    std::vector<std::thread> allocating;
    for (int64_t i = 0; i < state.range(0); ++i)
        allocating.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed))
                benchmark::DoNotOptimize(CKELTexture(TextureHeader(StandardPixelTypeRGBA8, 512, 512)).GetData());
        });
    std::vector<double> milliseconds;
    for (auto _ : state)
    {
        ReleaseKeptMemory();
        const auto start = std::chrono::steady_clock::now();
        const uint32_t written = CompressASTC(source, astc, uint32_t(VorluneCompressorQuality::ASTCFast), 1);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1000);
        milliseconds.push_back(took.count());
        if (written == 0)
            state.SkipWithError("the compression failed");
    }
    stop = true;
    for (std::thread& thread : allocating)
        thread.join();
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty())
    {
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["max_ms"] = milliseconds.back();
    }
}
BENCHMARK(NewContextBesideAllocatingThreads)
    ->ArgName("allocatingThreads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Arg(7)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
