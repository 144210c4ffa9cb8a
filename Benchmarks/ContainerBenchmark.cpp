// Version-3 container throughput: building the file bytes and reading them
// back from memory, for a plain texture and for the KELTC HDR layer split.
#include "Texture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace keltexture;

namespace
{
// Every level of the full MIP chain is filled with i * 31 + (i >> 11), so the bytes vary across
// the buffer and are never all zero.
CKELTexture MakeTexture(PixelType format, uint32_t size)
{
    TextureHeader header(format, size, size);
    header.numMipMaps = header.GetMaxMipLevels();
    CKELTexture texture(header);
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(i * 31 + (i >> 11));
    return texture;
}

void WriteAndRead(benchmark::State& state, PixelType format)
{
    const CKELTexture texture = MakeTexture(format, uint32_t(state.range(0)));
    std::vector<uint8_t> bytes;
    for (auto _ : state)
    {
        // The file bytes are built into `bytes` on each iteration and then parsed back from
        // memory, so both directions are timed together.
        if (!texture.WriteKELFile(bytes))
            state.SkipWithError("write failed");
        CKELTexture loaded(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(loaded.GetData());
    }
    // Throughput counts the texture's buffer bytes, not the size of the file.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(texture.GetBufferSize()));
}

void BM_KELMemoryRoundTripRGBA8(benchmark::State& state) { WriteAndRead(state, StandardPixelTypeRGBA8); }
void BM_KELMemoryRoundTripKELTCHDR(benchmark::State& state) { WriteAndRead(state, PixelType(KELTCII_HDR_8bpp)); }

// Save through the atomic file path (fsync included) and load it again.
void BM_KELFileSaveAndLoad(benchmark::State& state)
{
    const CKELTexture texture = MakeTexture(StandardPixelTypeRGBA8, uint32_t(state.range(0)));
    // The file name carries the size argument, so runs of different sizes use different files.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vorlune-benchmark-" + std::to_string(state.range(0)) + ".kel")).string();
    for (auto _ : state)
    {
        if (!texture.SaveToFile(path))
            state.SkipWithError("save failed");
        CKELTexture loaded(path);
        benchmark::DoNotOptimize(loaded.GetData());
    }
    // The file is removed once all iterations are done.
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(texture.GetBufferSize()));
}
} // namespace

// RGBA8 runs at 256 and 2048; the KELTC HDR run and the file round trip run at 2048 only.
BENCHMARK(BM_KELMemoryRoundTripRGBA8)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KELMemoryRoundTripKELTCHDR)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KELFileSaveAndLoad)->Arg(2048)->Unit(benchmark::kMillisecond);
