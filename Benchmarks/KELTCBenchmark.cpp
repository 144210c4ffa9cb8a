// Quality and speed of the KELTC compressors on the committed photographs:
// every LDR format at every quality (KELTCFastest to KELTCBest), on the
// calling thread and on every worker the compressor may use. Each run reports its time per image and, as counters, the
// RGB PSNR of the decoded result and the megatexels per second. Photos are cut
// to whole 8 x 4 blocks so that the first generation takes them.
#include "Codecs/KELTC/KELTCCodec.h"
#include "PixelFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#ifdef VORLUNE_HAVE_STB
#include <stb/stb_image.h>

using namespace keltexture;

namespace
{
struct Photo
{
    std::string name;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

const Photo& GetPhoto(int index)
{
    static const std::vector<Photo> photos = [] {
        std::vector<Photo> loaded;
        for (const char* name : {"astronaut-256.png", "chelsea-250x170.png", "coffee-256x192.png"})
        {
            Photo photo;
            photo.name = name;
            int w = 0, h = 0, channels = 0;
            const std::string path = std::string(VORLUNE_BENCHMARK_DATA_DIR) + "/" + name;
            if (uint8_t* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4))
            {
                photo.width = uint32_t(w) / 8 * 8;
                photo.height = uint32_t(h) / 4 * 4;
                for (uint32_t y = 0; y < photo.height; ++y)
                    photo.rgba.insert(photo.rgba.end(), pixels + size_t(y) * w * 4,
                                      pixels + (size_t(y) * w + photo.width) * 4);
                stbi_image_free(pixels);
            }
            loaded.push_back(std::move(photo));
        }
        return loaded;
    }();
    return photos[size_t(index)];
}

double RGBPSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size() / 4 * 3) / std::max(sum, 1e-9));
}

void EncodeKELTCPhoto(benchmark::State& state)
{
    const Photo& photo = GetPhoto(int(state.range(0)));
    const uint64_t format = uint64_t(state.range(1));
    const uint32_t quality = uint32_t(state.range(2)), threads = uint32_t(state.range(3));
    if (photo.rgba.empty())
    {
        state.SkipWithError("photo not found");
        return;
    }
    std::vector<uint8_t> blocks(CompressKELTC(nullptr, nullptr, photo.width, photo.height, format, quality, threads));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            CompressKELTC(photo.rgba.data(), blocks.data(), photo.width, photo.height, format, quality, threads));
    std::vector<uint8_t> decoded(photo.rgba.size());
    DecompressKELTC(blocks.data(), blocks.size(), decoded.data(), photo.width, photo.height, format);
    state.counters["PSNR"] = RGBPSNR(photo.rgba, decoded);
    state.counters["MTexels/s"] = benchmark::Counter(double(photo.width) * photo.height * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(photo.name);
}
} // namespace

BENCHMARK(EncodeKELTCPhoto)
    ->ArgNames({"photo", "format", "quality", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int photo = 0; photo < 3; ++photo)
            for (int format = int(KELTCI_2bpp_RGBA); format <= int(KELTCII_4bpp); ++format)
                for (int quality = 0; quality <= 7; ++quality)
                    for (int threads : {1, 0})
                        if (format != int(KELTCI_4bpp_RGB))
                            b->Args({photo, format, quality, threads});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
#endif
