// Transcode of a 4096 x 4096 texture between common layouts, on one thread
// and on every pool thread, beside a streaming pass that reads the source's
// bytes and writes the destination's into fresh pages on as many threads:
// the memory traffic any conversion pays, so the ratio of the two is the
// share of the machine's bandwidth a conversion reaches. Compare with
// Benchmarks/transcode_numpy.py, which does the same arithmetic in NumPy.
#include "Core/ThreadPool.h"
#include "Texture.h"

#include <benchmark/benchmark.h>
#include <cstring>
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
// Reads every 32-bit word of `sourceBytes` and writes every word of
// `destinationBytes` fresh bytes: narrowing folds each group of source words
// into one, widening repeats each source word. Pieces of 1 MiB of output go to
// the pool like a conversion's.
void RunStreaming(benchmark::State& state, uint64_t sourceBytes, uint64_t destinationBytes)
{
    std::vector<uint32_t> source(sourceBytes / 4);
    std::mt19937 random(1);
    for (uint32_t& word : source)
        word = random();
    CThreadPool& pool = GlobalThreadPool();
    const uint64_t threads = pool.GetThreadCount(uint32_t(state.range(0)));
    const uint64_t words = destinationBytes / 4;
    constexpr uint64_t PieceWords = uint64_t(1) << 18;
    for (auto _ : state)
    {
        std::shared_ptr<uint8_t[]> buffer = CKELTexture::AllocateBuffer(destinationBytes, false);
        uint32_t* out = reinterpret_cast<uint32_t*>(buffer.get());
        ForEachIndex(pool, (words + PieceWords - 1) / PieceWords, threads, [&](uint64_t piece) {
            const uint64_t first = piece * PieceWords, last = std::min(words, first + PieceWords);
            if (sourceBytes >= destinationBytes)
            {
                const uint64_t fold = sourceBytes / destinationBytes;
                for (uint64_t i = first; i < last; ++i)
                {
                    uint32_t word = 0;
                    for (uint64_t k = 0; k < fold; ++k)
                        word ^= source[i * fold + k];
                    out[i] = word;
                }
            }
            else
            {
                const uint64_t repeat = destinationBytes / sourceBytes;
                for (uint64_t i = first / repeat; i < last / repeat; ++i)
                    for (uint64_t k = 0; k < repeat; ++k)
                        out[i * repeat + k] = source[i];
            }
        });
        benchmark::DoNotOptimize(out);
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

// The streaming passes of the two float pairs: RGBA32F to RGBA8 reads 16 and
// writes 4 bytes a texel, RGBA8 to RGBA32F the other way round.
BENCHMARK_CAPTURE(RunStreaming, RGBA32F_to_RGBA8, uint64_t(Size) * Size * 16, uint64_t(Size) * Size * 4)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunStreaming, RGBA8_to_RGBA32F, uint64_t(Size) * Size * 4, uint64_t(Size) * Size * 16)
    ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
