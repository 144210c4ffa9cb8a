// Quality and speed of the BC1-5 encoder on real photographs, beside
// libsquish (range fit and cluster fit) and nvcompress.
//
// Each encode benchmark reports its time per image and, as counters, the PSNR
// of the decoded result over the channels the format keeps (RGB for BC1 and
// BC3, R and G for BC5) and the image's megatexels per second. The scaling
// benchmark codes one 2048 x 2048 mosaic on 1, 2, 4, ... pool threads.
// Benchmarks/bc_table.py runs them all and prints the table.
// nvcompress runs as a process; its own "time taken" figure is used.
#include "Codecs/BC/BCCodec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef VORLUNE_HAVE_STB
#include <stb/stb_image.h>
#endif
#ifdef VORLUNE_HAVE_SQUISH
#include <squish.h>
#endif

using namespace keltexture;

namespace
{

using Bytes = std::vector<uint8_t>;

// One photograph as RGBA8; when stbi_load cannot read the file, width and height stay 0 and rgba
// stays empty.
struct Image
{
    std::string name;
    uint32_t width = 0, height = 0;
    Bytes rgba;
};

// The benchmark arguments index this list by position, so ImageCount below must equal the number
// of names here.
const char* const ImageNames[] = {"astronaut-256.png", "chelsea-250x170.png", "coffee-256x192.png"};
constexpr int ImageCount = 3;

std::string DataPath(const char* name) { return std::string(VORLUNE_BENCHMARK_DATA_DIR) + "/" + name; }

#ifdef VORLUNE_HAVE_STB
const Image& GetImage(int index)
{
    // The images are loaded once, on the first call, and kept for the rest of the process;
    // stbi_load is asked for 4 channels, so every image is RGBA whatever the file holds.
    static std::vector<Image> images = [] {
        std::vector<Image> loaded;
        for (const char* name : ImageNames)
        {
            Image image;
            image.name = name;
            int w = 0, h = 0, channels = 0;
            if (uint8_t* pixels = stbi_load(DataPath(name).c_str(), &w, &h, &channels, 4))
            {
                image.width = uint32_t(w);
                image.height = uint32_t(h);
                image.rgba.assign(pixels, pixels + size_t(w) * h * 4);
                stbi_image_free(pixels);
            }
            loaded.push_back(std::move(image));
        }
        return loaded;
    }();
    return images[size_t(index)];
}
#endif

// PSNR over the first `channels` bytes of RGBA texels against a decoded
// output of `decodedBytes` per texel.
double PSNR(const Image& image, const Bytes& decoded, uint32_t decodedBytes, uint32_t channels)
{
    // Squared differences are summed over the first `channels` bytes of each texel: the source
    // steps 4 bytes per texel and the decoded output steps `decodedBytes`. For BC5 (2 and 2),
    // texel i compares source bytes 4i and 4i+1 with decoded bytes 2i and 2i+1.
    double sum = 0;
    const uint64_t texels = uint64_t(image.width) * image.height;
    for (uint64_t i = 0; i < texels; ++i)
        for (uint32_t c = 0; c < channels; ++c)
        {
            const double d = double(image.rgba[i * 4 + c]) - double(decoded[i * decodedBytes + c]);
            sum += d * d;
        }
    const double mse = sum / double(texels * channels);
    // A perfect match gives 99 instead of an infinite value. An MSE of 1 gives 10 * log10(65025),
    // about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

uint32_t DecodedBytes(PixelType format)
{
    // BC5 decodes to 2 bytes per texel and BC4 to 1; every other format decodes to RGBA, 4 bytes.
    return format.PixelTypeID == VorlunePixelFormatBC5 ? 2 : format.PixelTypeID == VorlunePixelFormatBC4 ? 1 : 4;
}
uint32_t QualityChannels(PixelType format)
{
    // Colour formats are scored on RGB only, so the alpha that BC3 keeps never enters the PSNR.
    return format.PixelTypeID == VorlunePixelFormatBC5 ? 2 : format.PixelTypeID == VorlunePixelFormatBC4 ? 1 : 3;
}

void ReportQuality(benchmark::State& state, const Image& image, const Bytes& blocks, PixelType format)
{
    // The buffer is sized with the same DecodedBytes stride that PSNR reads with.
    Bytes decoded(uint64_t(image.width) * image.height * DecodedBytes(format));
    DecompressBC(blocks.data(), decoded.data(), image.width, image.height, format, false);
    state.counters["PSNR"] = PSNR(image, decoded, DecodedBytes(format), QualityChannels(format));
    // With kIsIterationInvariantRate, the per-image megatexels are multiplied by the iteration
    // count and divided by the time, which gives megatexels per second.
    state.counters["MTexels/s"] = benchmark::Counter(double(image.width) * image.height * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(image.name);
}

#ifdef VORLUNE_HAVE_STB
void EncodeVorlune(benchmark::State& state)
{
    const Image& image = GetImage(int(state.range(0)));
    const PixelType format(uint64_t(state.range(1)));
    const uint32_t threads = uint32_t(state.range(2));
    // Called with null source and destination, CompressBC gives the block byte count used here to
    // size the output.
    Bytes blocks(CompressBC(nullptr, nullptr, image.width, image.height, format, false));
    for (auto _ : state)
    {
        // ClobberMemory after each encode makes the written blocks count as observed, so the work
        // cannot be dropped.
        benchmark::DoNotOptimize(CompressBC(image.rgba.data(), blocks.data(), image.width, image.height, format, false, threads));
        benchmark::ClobberMemory();
    }
    // Quality is measured once, on the blocks left by the last iteration.
    ReportQuality(state, image, blocks, format);
}

// There are 3 images and 3 formats, so 9 combinations. With threads each combination becomes two
// runs, one with thread argument 1 and one with 0, for 18 in all. Without threads the runs take
// two arguments, as the nvcompress runs need.
void ImageFormatArguments(benchmark::internal::Benchmark* b, bool withThreads)
{
    for (int image = 0; image < ImageCount; ++image)
        for (int64_t format : {int64_t(DXT1), int64_t(DXT5), int64_t(VorlunePixelFormatBC5)})
        {
            if (withThreads)
                b->Args({image, format, 1})->Args({image, format, 0});
            else
                b->Args({image, format});
        }
}
BENCHMARK(EncodeVorlune)
    ->ArgNames({"image", "format", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) { ImageFormatArguments(b, true); })
    ->Unit(benchmark::kMicrosecond);

// One large mosaic on a growing number of pool threads.
void EncodeVorluneScaling(benchmark::State& state)
{
    constexpr uint32_t Size = 2048;
    // The 2048 x 2048 mosaic repeats image 0 by wrapping both coordinates modulo the tile size;
    // with a 256-wide tile, x = 300 reads tile column 44. It is built once and shared by every
    // run.
    static const Bytes mosaic = [] {
        const Image& tile = GetImage(0);
        Bytes rgba(uint64_t(Size) * Size * 4);
        for (uint32_t y = 0; y < Size; ++y)
            for (uint32_t x = 0; x < Size; ++x)
                std::memcpy(&rgba[(uint64_t(y) * Size + x) * 4],
                            &tile.rgba[(uint64_t(y % tile.height) * tile.width + x % tile.width) * 4], 4);
        return rgba;
    }();
    const PixelType format(uint64_t(state.range(0)));
    const uint32_t threads = uint32_t(state.range(1));
    Bytes blocks(CompressBC(nullptr, nullptr, Size, Size, format, false));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CompressBC(mosaic.data(), blocks.data(), Size, Size, format, false, threads));
        benchmark::ClobberMemory();
    }
    state.counters["MTexels/s"] =
        benchmark::Counter(double(Size) * Size * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(EncodeVorluneScaling)
    ->ArgNames({"format", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        // hardware_concurrency may report 0, so at least 1 is used. Thread counts double up to the
        // hardware count: with 12, the runs use 1, 2, 4 and 8 threads.
        const int64_t hardware = std::max<int64_t>(1, std::thread::hardware_concurrency());
        for (int64_t format : {int64_t(DXT1), int64_t(DXT5)})
            for (int64_t threads = 1; threads <= hardware; threads *= 2)
                b->Args({format, threads});
    })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void DecodeVorlune(benchmark::State& state)
{
    const Image& image = GetImage(0);
    const PixelType format(uint64_t(state.range(0)));
    Bytes blocks(CompressBC(nullptr, nullptr, image.width, image.height, format, false));
    // The image is encoded once, before the loop, so only decoding is timed; each decode uses a
    // thread count of 1.
    CompressBC(image.rgba.data(), blocks.data(), image.width, image.height, format, false);
    Bytes decoded(uint64_t(image.width) * image.height * DecodedBytes(format));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(DecompressBC(blocks.data(), decoded.data(), image.width, image.height, format, false, 1));
        benchmark::ClobberMemory();
    }
    state.counters["MTexels/s"] = benchmark::Counter(double(image.width) * image.height * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(DecodeVorlune)->ArgName("format")->Arg(DXT1)->Arg(DXT5)->Arg(VorlunePixelFormatBC5)->Unit(benchmark::kMicrosecond);
#endif

#if defined(VORLUNE_HAVE_STB) && defined(VORLUNE_HAVE_SQUISH)
// Every format other than DXT1 and DXT5 maps to BC5; only BC5 reaches that case here.
int SquishFormatFlags(PixelType format)
{
    switch (format.PixelTypeID)
    {
    case DXT1: return squish::kDxt1;
    case DXT5: return squish::kDxt5;
    default: return squish::kBc5;
    }
}

// libsquish on one thread; range(2) 0 is range fit, 1 cluster fit.
void EncodeSquish(benchmark::State& state)
{
    const Image& image = GetImage(int(state.range(0)));
    const PixelType format(uint64_t(state.range(1)));
    // range(2) picks libsquish's colour fit: 0 is range fit and 1 is cluster fit.
    const int flags = SquishFormatFlags(format) | (state.range(2) ? squish::kColourClusterFit : squish::kColourRangeFit);
    Bytes blocks(size_t(squish::GetStorageRequirements(int(image.width), int(image.height), flags)));
    for (auto _ : state)
    {
        // libsquish runs on the calling thread only.
        squish::CompressImage(image.rgba.data(), int(image.width), int(image.height), blocks.data(), flags);
        benchmark::ClobberMemory();
    }
    ReportQuality(state, image, blocks, format);
}
BENCHMARK(EncodeSquish)
    ->ArgNames({"image", "format", "cluster"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int image = 0; image < ImageCount; ++image)
            for (int64_t format : {int64_t(DXT1), int64_t(DXT5), int64_t(VorlunePixelFormatBC5)})
                b->Args({image, format, 0})->Args({image, format, 1});
    })
    ->Unit(benchmark::kMicrosecond);
#endif

#ifdef VORLUNE_HAVE_STB
// nvcompress as a process, timed by its own report of the compression time:
// its default mode, and -fast (the mode to compare speeds with; the Debian
// default mode writes black-index blocks on opaque texels and is no quality
// reference).
void EncodeNVCompress(benchmark::State& state, bool fast)
{
    // A fixed install path is used, and the run is skipped when the tool is absent.
    const char* const tool = "/usr/bin/nvcompress";
    if (!std::filesystem::exists(tool))
    {
        state.SkipWithError("nvcompress is not installed");
        return;
    }
    const Image& image = GetImage(int(state.range(0)));
    const PixelType format(uint64_t(state.range(1)));
    const char* option = format.PixelTypeID == DXT1 ? "-bc1" : format.PixelTypeID == DXT5 ? "-bc3" : "-bc5";
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "vorlune-bench-nvcompress.dds";
    // Both paths are single-quoted for the shell. stderr is merged into the pipe so the time
    // report is found whichever stream carries it.
    const std::string command = std::string(tool) + " -nocuda -nomips " + (fast ? "-fast " : "") + option + " '" +
                                DataPath(ImageNames[state.range(0)]) + "' '" + out.string() + "' 2>&1";
    Bytes blocks;
    for (auto _ : state)
    {
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                output.append(buffer, n);
            pclose(pipe);
        }
        // 12 is the length of "time taken: ". atof parses the seconds that follow it, and
        // SetIterationTime takes them as the manual time of the iteration.
        const size_t at = output.find("time taken: ");
        if (at == std::string::npos)
        {
            state.SkipWithError("nvcompress failed");
            return;
        }
        state.SetIterationTime(std::atof(output.c_str() + at + 12));
    }
    // The file compared is the one written by the last iteration.
    std::ifstream file(out, std::ios::binary);
    blocks.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    const uint64_t needed = CompressBC(nullptr, nullptr, image.width, image.height, format, false);
    // A DDS file starts with 128 bytes (magic plus header), so the file must hold at least that
    // many bytes plus the block bytes the format needs; the header is then cut off so only blocks
    // reach the decoder.
    if (blocks.size() < 128 + needed)
    {
        state.SkipWithError("nvcompress wrote no usable file");
        return;
    }
    blocks.erase(blocks.begin(), blocks.begin() + 128);
    ReportQuality(state, image, blocks, format);
}
void NVCompressRuns(benchmark::internal::Benchmark* b)
{
    // Each combination runs 3 times on manual time, because each run starts a process.
    b->ArgNames({"image", "format"})->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
    ImageFormatArguments(b, false);
}
// The same runs are registered twice: once in the tool's default mode and once with -fast.
BENCHMARK_CAPTURE(EncodeNVCompress, default, false)->Apply(NVCompressRuns);
BENCHMARK_CAPTURE(EncodeNVCompress, fast, true)->Apply(NVCompressRuns);
#endif

} // namespace
