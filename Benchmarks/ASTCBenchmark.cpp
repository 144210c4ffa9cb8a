// ASTC driver speed: compression of one 256 x 256 RGBA 8-bit surface at the
// fast preset, and decompression of a 1024 x 1024 surface, each on the calling
// thread alone and shared with every pool worker; in texels per second.
#include "Codecs/ASTC/ASTCCodec.h"

#include <benchmark/benchmark.h>

#include <random>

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
