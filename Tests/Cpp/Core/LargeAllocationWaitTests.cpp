// Every allocation of LargeAllocationBytes or more that a library call makes,
// on the calling thread or on the pool's workers, is made while the
// allocating thread holds a LargeAllocationGuard (or hands room over itself),
// so that none of them can take the room handed over to the ASTC kit. The
// program stands in for the C library's allocation functions (operator new
// reaches malloc) and, while a call is watched, records every large
// allocation made by a thread that holds no guard; the calls watched are the
// library's saves, loads, transcodes and operations, ASTC left out (the kit's
// own allocations are not the library's). This shows at once what the
// address-space tests of the hand-over (ASTCAddressSpaceTests) only catch
// when a race happens to go wrong.
#include "Core/KeptMemory.h"
#include "Core/TestHooks.h"
#include "Core/ThreadPool.h"
#include "Support/OperationTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

namespace
{

std::atomic<bool> watching{false};

// The unguarded large allocations seen while watching, in a fixed table: the
// recorder cannot allocate.
constexpr int MaxRecords = 64, MaxFrames = 12;
struct UnguardedAllocation
{
    size_t size;
    int frames;
    void* stack[MaxFrames];
};
UnguardedAllocation records[MaxRecords];
std::atomic<int> recordCount{0};

// Set while this thread records, so that what backtrace does is not watched.
[[gnu::tls_model("initial-exec")]] thread_local bool recording = false;

void Watch(size_t size)
{
    if (size < keltexture::LargeAllocationBytes || !watching.load(std::memory_order_relaxed) || recording ||
        keltexture::HoldsLargeAllocationGuard())
        return;
    recording = true;
    const int index = recordCount.fetch_add(1);
    if (index < MaxRecords)
    {
        records[index].size = size;
        records[index].frames = backtrace(records[index].stack, MaxFrames);
    }
    recording = false;
}

} // namespace

// Defined in the program, these stand in for the C library's own for the
// whole process.
extern "C" void* malloc(size_t size)
{
    Watch(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (size != 0 && count <= SIZE_MAX / size)
        Watch(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, size_t size)
{
    Watch(size);
    return __libc_realloc(pointer, size);
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    Watch(size);
    return __libc_memalign(alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    Watch(size);
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** memory, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    Watch(size);
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr && size != 0)
        return ENOMEM;
    *memory = block;
    return 0;
}

using namespace keltexture;

namespace
{

CKELTexture MakeFilled(PixelType format, uint32_t width, uint32_t height, uint32_t depth = 1,
                       uint32_t channelType = UnsignedByteNorm, uint32_t faces = 1)
{
    return testsupport::MakeNoiseTexture(format, width, height, depth, channelType, faces);
}

TranscoderOptions To(PixelType format, uint32_t quality = 0, uint32_t channelType = UnsignedByteNorm)
{
    TranscoderOptions options;
    options.pixelFormat = format;
    options.quality = quality;
    options.channelType = {channelType, channelType, channelType, channelType};
    return options;
}

// The size and the stack of an unguarded allocation. The library's symbols
// are hidden: `addr2line -f -C -i -e LargeAllocationWaitTests <offset>` names
// the functions of the program's frames.
std::string Describe(const UnguardedAllocation& record)
{
    std::string text = std::to_string(record.size) + " bytes allocated without the guard, from";
    char** names = backtrace_symbols(record.stack, record.frames);
    for (int frame = 1; frame < record.frames; ++frame)
        text += "\n    " + std::string(names != nullptr ? names[frame] : "?");
    std::free(names);
    return text;
}

struct WatchedCall
{
    const char* name;
    // The call; false when it failed.
    std::function<bool()> call;
};

TEST(LargeAllocationWait, EveryLargeAllocationOfALibraryCallHoldsTheGuard)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers bring their own allocators";
#endif
    // The pool's threads and the first backtrace's loading are made before
    // anything is watched.
    GlobalThreadPool().GetThreadCount();
    {
        void* frames[2];
        backtrace(frames, 2);
    }
    const PixelType rgba8 = StandardPixelTypeRGBA8, rgbaFloat = StandardPixelTypeRGBA32;
    const PixelType rgbFloat('r', 'g', 'b', 0, 32, 32, 32, 0);
    const CKELTexture image = MakeFilled(rgba8, 512, 512);
    const CKELTexture floatImage = MakeFilled(rgbFloat, 256, 256, 1, SignedFloat);
    const CKELTexture small = MakeFilled(rgba8, 128, 128);
    const CKELTexture volume = MakeFilled(rgba8, 64, 64, 64);
    const CKELTexture panorama = MakeFilled(rgbaFloat, 256, 128, 1, SignedFloat);
    const CKELTexture cube = MakeFilled(rgbaFloat, 64, 64, 1, SignedFloat, 6);
    // Two rows, less than a block's height: the block codecs see it through a
    // scratch copy padded to whole blocks, 1 MiB of RGBA8 texels.
    const CKELTexture strip = MakeFilled(rgba8, 65536, 2);

    // Files to load are written before watching; the watched saves write
    // theirs next to them. Everything there is removed at the end.
    const std::string folder = testing::TempDir() + "large-allocation-wait-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Compressed textures to decode, encoded before watching.
    const auto encoded = [&](const CKELTexture& source, PixelType format, uint32_t quality = 0) {
        CKELTexture work = source;
        EXPECT_TRUE(work.Transcode(To(format, quality)));
        return work;
    };
    const CKELTexture bc3 = encoded(image, PixelType(BC3));
    const CKELTexture etc2 = encoded(image, PixelType(ETC2_RGBA), uint32_t(VorluneCompressorQuality::ETCFast));
    const CKELTexture keltc = encoded(image, PixelType(KELTCII_4bpp), uint32_t(VorluneCompressorQuality::KELTCFast));
    const CKELTexture etc1s = encoded(small, PixelType(BASISU_ETC1S));
    const CKELTexture bc1Strip = encoded(strip, PixelType(BC1));
    for (const char* name : {"/load.ktx", "/load.ktx2", "/load.dds"})
        ASSERT_TRUE(image.SaveToFile(folder + name));
    for (const char* name : {"/load.png", "/load.jpg", "/load.bmp", "/load.tga", "/load.kel"})
        ASSERT_TRUE(name == std::string("/load.kel") ? image.SaveToFile(folder + name)
                                                      : image.SaveSurfaceToImageFile(folder + name));
    ASSERT_TRUE(floatImage.SaveSurfaceToImageFile(folder + "/load.hdr"));
    std::vector<uint8_t> kelBytes;
    ASSERT_TRUE(image.WriteKELFile(kelBytes));

    const auto save = [&](const CKELTexture& texture, const char* name) {
        return [&texture, path = folder + "/saved." + name] { return texture.SaveSurfaceToImageFile(path); };
    };
    const auto saveFile = [&](const char* name) {
        return [&image, path = folder + "/saved." + name] { return image.SaveToFile(path); };
    };
    const auto load = [&](const char* name) {
        return [path = folder + name] { return !CKELTexture(path).IsEmpty(); };
    };
    const auto transcode = [](const CKELTexture& source, TranscoderOptions options) {
        return [&source, options] {
            CKELTexture work = source;
            return work.Transcode(options);
        };
    };
    const auto operate = [](const CKELTexture& source, std::function<bool(CKELTexture&)> operation) {
        return [&source, operation] {
            CKELTexture work = source;
            return operation(work);
        };
    };
    const auto write = [&](bool (CKELTexture::*writer)(std::vector<uint8_t>&) const) {
        return [&image, writer] {
            std::vector<uint8_t> bytes;
            return (image.*writer)(bytes);
        };
    };
    const int32_t rgbaChannels[] = {Red, Green, Blue, Alpha}, swapped[] = {Blue, Green, Red, Alpha};
    const uint32_t values[] = {1, 2, 3, 4};
    const WatchedCall calls[] = {
        {"PNG save", save(image, "png")},
        {"JPEG save", save(image, "jpg")},
        {"BMP save", save(image, "bmp")},
        {"TGA save", save(image, "tga")},
        {"Radiance save", save(floatImage, "hdr")},
        {"KEL save", saveFile("kel")},
        {"KTX save", saveFile("ktx")},
        {"KTX2 save", saveFile("ktx2")},
        {"DDS save", saveFile("dds")},
        {"C header save", saveFile("h")},
        {"KEL file in memory", write(&CKELTexture::WriteKELFile)},
        {"KTX file in memory", write(&CKELTexture::WriteKTX1File)},
        {"KTX2 file in memory", write(&CKELTexture::WriteKTX2File)},
        {"DDS file in memory", write(&CKELTexture::WriteDDSFile)},
        {"C header in memory",
         [&] {
             std::vector<uint8_t> bytes;
             return image.WriteCHeaderFile(bytes, "image");
         }},
        {"PNG load", load("/load.png")},
        {"JPEG load", load("/load.jpg")},
        {"BMP load", load("/load.bmp")},
        {"TGA load", load("/load.tga")},
        {"Radiance load", load("/load.hdr")},
        {"KEL load", load("/load.kel")},
        {"KTX load", load("/load.ktx")},
        {"KTX2 load", load("/load.ktx2")},
        {"DDS load", load("/load.dds")},
        {"KEL load from memory", [&] { return !CKELTexture(kelBytes.data(), kelBytes.size()).IsEmpty(); }},
        {"BC1 transcode", transcode(image, To(PixelType(BC1)))},
        {"BC3 transcode", transcode(image, To(PixelType(BC3)))},
        {"BC4 transcode", transcode(image, To(PixelType(12)))},
        {"BC5 transcode", transcode(image, To(PixelType(13)))},
        {"ETC1 transcode", transcode(image, To(PixelType(ETC1), uint32_t(VorluneCompressorQuality::ETCFast)))},
        {"ETC2 transcode", transcode(image, To(PixelType(ETC2_RGBA), uint32_t(VorluneCompressorQuality::ETCFast)))},
        {"EAC transcode", transcode(image, To(PixelType(EAC_RG11), uint32_t(VorluneCompressorQuality::ETCFast)))},
        {"Basis ETC1S transcode", transcode(small, To(PixelType(BASISU_ETC1S)))},
        {"Basis UASTC transcode", transcode(small, To(PixelType(BASISU_UASTC)))},
        {"fast KELTC transcode",
         transcode(image, To(PixelType(KELTCII_4bpp), uint32_t(VorluneCompressorQuality::KELTCFast)))},
        {"high-quality KELTC transcode",
         transcode(small, To(PixelType(KELTCI_4bpp_RGBA), uint32_t(VorluneCompressorQuality::KELTCNormal)))},
        {"BC1 transcode of a strip padded to whole blocks", transcode(strip, To(PixelType(BC1)))},
        {"BC3 decode", transcode(bc3, To(rgba8))},
        {"BC1 decode of a strip padded to whole blocks", transcode(bc1Strip, To(rgba8))},
        {"ETC2 decode", transcode(etc2, To(rgba8))},
        {"KELTC decode", transcode(keltc, To(rgba8))},
        {"Basis ETC1S decode", transcode(etc1s, To(rgba8))},
        {"float conversion", transcode(image, To(rgbaFloat, 0, SignedFloat))},
        {"conversion from float", transcode(floatImage, To(rgba8))},
        {"nearest resize",
         operate(image, [](CKELTexture& t) { return t.Resize(100, 700, 1, VorluneResizeMode::Nearest); })},
        {"linear resize",
         operate(image, [](CKELTexture& t) { return t.Resize(100, 700, 1, VorluneResizeMode::Linear); })},
        {"cubic resize",
         operate(image, [](CKELTexture& t) { return t.Resize(100, 700, 1, VorluneResizeMode::Cubic); })},
        {"nearest volume resize",
         operate(volume, [](CKELTexture& t) { return t.Resize(20, 20, 20, VorluneResizeMode::Nearest); })},
        {"linear volume resize",
         operate(volume, [](CKELTexture& t) { return t.Resize(20, 20, 20, VorluneResizeMode::Linear); })},
        {"cubic volume resize",
         operate(volume, [](CKELTexture& t) { return t.Resize(20, 20, 20, VorluneResizeMode::Cubic); })},
        {"MIP chain",
         operate(image, [](CKELTexture& t) { return t.GenerateMIPMaps(VorluneResizeMode::Cubic, 0xFFFFFFFF); })},
        {"rotation", operate(image, [](CKELTexture& t) { return t.Rotate(VorluneAxis::Z, true); })},
        {"flip", operate(image, [](CKELTexture& t) { return t.Flip(VorluneAxis::Y); })},
        {"border", operate(image, [](CKELTexture& t) { return t.Border(8, 8, 0); })},
        {"canvas resize", operate(image, [](CKELTexture& t) { return t.ResizeCanvas(600, 600, 1, 10, 10, 0); })},
        {"bleed", operate(image, [](CKELTexture& t) { return t.Bleed(); })},
        {"premultiply", operate(image, [](CKELTexture& t) { return t.PreMultiplyAlpha(); })},
        {"set channels",
         operate(image, [&](CKELTexture& t) { return t.SetChannels(4, rgbaChannels, values); })},
        {"copy channels",
         operate(image, [&](CKELTexture& t) { return t.CopyChannels(image, 4, rgbaChannels, swapped); })},
        {"normal map", operate(image, [](CKELTexture& t) { return t.GenerateNormalMap(2.0f, "xyzh"); })},
        {"cube map from a panorama",
         operate(panorama, [](CKELTexture& t) { return t.EquiRectToCubeMap(VorluneResizeMode::Linear); })},
        {"irradiance cube map",
         operate(cube, [](CKELTexture& t) { return t.GenerateDiffuseIrradianceCubeMap(16, 32); })},
        {"specular cube map",
         operate(cube, [](CKELTexture& t) { return t.GeneratePreFilteredSpecularCubeMap(16, 32, 0, false); })},
    };
    for (const WatchedCall& watched : calls)
    {
        SCOPED_TRACE(watched.name);
        recordCount = 0;
        watching = true;
        const bool succeeded = watched.call();
        watching = false;
        EXPECT_TRUE(succeeded);
        const int count = recordCount.load();
        EXPECT_EQ(count, 0) << "large allocations made without the guard";
        for (int i = 0; i < count && i < MaxRecords; ++i)
            ADD_FAILURE() << Describe(records[i]);
    }
    for (const char* kind : {"load", "saved"})
        for (const char* extension : {"png", "jpg", "bmp", "tga", "hdr", "kel", "ktx", "ktx2", "dds", "h"})
            std::remove((folder + "/" + kind + "." + extension).c_str());
    rmdir(folder.c_str());
}

} // namespace
