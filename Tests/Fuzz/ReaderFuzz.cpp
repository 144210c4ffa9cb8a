// A mutation fuzzer for the file readers. Seeds are small valid files of every
// format the library reads, made by the library's own writers, plus a few
// hand-made edge headers; each round takes a seed, damages it, and feeds the
// result to every reader. A texture that loads is then used the way a caller
// would: its header checked against its buffer, every surface addressed,
// saved to a container in memory and transcoded to RGBA8.
//
// A crash or sanitizer report, a memcheck error when run under valgrind, an
// input that takes longer than the time limit per input, or an allocation
// above the allocation limit stops the run and leaves the input in the output
// folder for reduction and replay.
//
//   ReaderFuzz [--format NAME] [--iterations N] [--seconds S] [--seed X]
//              [--input-timeout S] [--max-alloc-mb M] [--out DIR] [--quiet]
//              [--no-etc1s] [--replay FILE...]
//
// NAME is all (default), kel, legacy, ktx, ktx2, dds, astc or image.
#include "Containers/Formats.h"
#include "Containers/ImageFile.h"
#include "Containers/LegacyFile.h"
#include "Core/TextureBuffer.h"
#include "Support/PICTestSupport.h"
#include "Texture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Under valgrind, an input after which memcheck has counted a new error stops
// the run like a sanitizer report (the header comes with valgrind).
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VORLUNE_COUNT_MEMCHECK_ERRORS() VALGRIND_COUNT_ERRORS
#else
#define VORLUNE_COUNT_MEMCHECK_ERRORS() 0u
#endif

using namespace keltexture;

namespace
{

// ---- Watching one input ------------------------------------------------------

// The input being run, kept where the signal and allocation hooks can write
// it out without allocating.
struct CurrentInput
{
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    char path[4096] = "fuzz-failure.bin";
};
CurrentInput current;
std::atomic<bool> watching{false};
size_t allocationLimit = size_t(256) << 20;

void SaveCurrentInput(const char* why)
{
    const int fd = open(current.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
    {
        size_t done = 0;
        while (current.bytes != nullptr && done < current.length)
        {
            const ssize_t n = write(fd, current.bytes + done, current.length - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fd);
    }
    const char* parts[] = {"ReaderFuzz: ", why, "; input saved as ", current.path, "\n"};
    for (const char* part : parts)
        if (write(STDERR_FILENO, part, strlen(part)) < 0)
            break;
}

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

// Where the program is, when a sanitizer runtime can tell.
void PrintStack()
{
    if (__sanitizer_print_stack_trace != nullptr)
        __sanitizer_print_stack_trace();
}

extern "C" void OnFatalSignal(int signal)
{
    if (signal == SIGPROF)
        PrintStack();
    SaveCurrentInput(signal == SIGPROF ? "input took too long"
                     : signal == SIGABRT ? "abort (a sanitizer report or a failed check)"
                                         : "fatal signal");
    _exit(signal == SIGPROF ? 3 : 4);
}

// Starts (seconds > 0) or stops the per-input timer. It counts the process's
// processor time, not wall time, so a loaded machine does not turn a quick
// input into a reported hang; an input that really loops still burns it.
void SetInputTimer(double seconds)
{
    itimerval timer = {};
    timer.it_value.tv_sec = time_t(seconds);
    timer.it_value.tv_usec = suseconds_t((seconds - double(time_t(seconds))) * 1e6);
    setitimer(ITIMER_PROF, &timer, nullptr);
}

} // namespace

// Sanitizer reports end in abort(), which the signal handler turns into a
// saved input (the address and undefined-behaviour runtimes are separate
// libraries, so a death callback alone would miss the latter).
extern "C" const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

// Every C++ allocation and every texture buffer is checked against the limit
// while an input runs: the inputs are a few kilobytes, so anything near the
// limit is out of all proportion to the file.
namespace
{
void CheckAllocation(uint64_t size)
{
    if (watching.load(std::memory_order_relaxed) && size > allocationLimit)
    {
        watching = false;
        PrintStack();
        SaveCurrentInput("allocation above the limit");
        std::fprintf(stderr, "ReaderFuzz: %llu bytes requested\n", static_cast<unsigned long long>(size));
        _exit(5);
    }
}
} // namespace

void* operator new(size_t size)
{
    CheckAllocation(size);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return operator new(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The replacements above allocate with malloc, so free is the matching
// release; the compiler cannot see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace
{

// ---- Seeds ---------------------------------------------------------------------

enum class Kind
{
    KEL,
    Legacy,
    KTX,
    KTX2,
    DDS,
    ASTC,
    Image,
    Count
};
constexpr const char* KindNames[] = {"kel", "legacy", "ktx", "ktx2", "dds", "astc", "image"};

struct Seed
{
    Kind kind;
    std::string name;
    std::string extension; // for the load-by-extension path
    std::vector<uint8_t> bytes;
};

CKELTexture Pattern(const TextureHeader& header, uint8_t start = 1)
{
    CKELTexture texture(header);
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(start + i * 13 + i / 7);
    return texture;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

// BasisLZ global data for `images` images of `length` bytes each (colour
// slice only), with one byte of endpoints, selectors and tables.
std::vector<uint8_t> ETC1SGlobalData(uint32_t images, uint32_t length)
{
    std::vector<uint8_t> bytes = {1, 0, 1, 0};
    for (uint32_t value : {1u, 1u, 1u, 0u})
        PutU32(bytes, value);
    for (uint32_t i = 0; i < images; ++i)
        for (uint32_t value : {0u, 0u, length, 0u, 0u})
            PutU32(bytes, value);
    bytes.insert(bytes.end(), {0x11, 0x22, 0x33});
    return bytes;
}

std::vector<Seed> MakeSeeds(const std::string& scratch)
{
    const PixelType rgba8 = StandardPixelTypeRGBA8;
    const PixelType rgb565('r', 'g', 'b', 0, 5, 6, 5, 0);
    const PixelType r32f('r', 0, 0, 0, 32, 0, 0, 0);
    const PixelType rgba16 = StandardPixelTypeRGBA16;
    const PixelType l8('l', 0, 0, 0, 8, 0, 0, 0);

    // Shapes for the container writers: format, height, width, depth, levels,
    // members, faces, colour space, channel type.
    const TextureHeader shapes[] = {
        TextureHeader(rgba8, 4, 4, 1, 3),
        TextureHeader(rgba8, 3, 5, 1, 2, 3),
        TextureHeader(rgba8, 4, 4, 1, 2, 1, 6),
        TextureHeader(rgba8, 2, 2, 1, 1, 2, 6),
        TextureHeader(rgba8, 4, 4, 4, 3),
        TextureHeader(rgb565, 3, 7, 1, 2),
        TextureHeader(r32f, 4, 2, 1, 1, 1, 1, Linear, SignedFloat),
        TextureHeader(rgba16, 2, 3, 1, 1, 1, 1, Linear, UnsignedShortNorm),
        TextureHeader(l8, 5, 3, 1, 3),
        TextureHeader(rgba8, 1, 9, 1, 1),
        TextureHeader(PixelType(BC1), 8, 8, 1, 4),
        TextureHeader(PixelType(BC3), 4, 12, 1, 1, 2),
        TextureHeader(PixelType(VorlunePixelFormatBC7), 8, 8, 1, 1, 1, 6),
        TextureHeader(PixelType(ETC1), 4, 8, 1, 2),
        TextureHeader(PixelType(ETC2_RGBA), 4, 4, 1, 1),
        TextureHeader(PixelType(EAC_RG11), 8, 4, 1, 1),
        TextureHeader(PixelType(ASTC_6x6), 7, 13, 1, 2),
        TextureHeader(PixelType(ASTC_4x4x4), 4, 4, 8, 2),
        TextureHeader(PixelType(SharedExponentR9G9B9E5), 2, 2, 1, 1, 1, 1, Linear, UnsignedFloat),
        TextureHeader(PixelType(RGBG8888), 2, 4, 1, 1),
        TextureHeader(PixelType(BW1bpp), 8, 8, 1, 1),
        TextureHeader(PixelType(KELTCI_4bpp_RGBA), 8, 8, 1, 2),
        TextureHeader(PixelType(KELTCI_HDR_6bpp), 8, 8, 1, 2),
        TextureHeader(PixelType(KELTCII_HDR_8bpp), 4, 8, 1, 1, 2),
        TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 1),
        TextureHeader(PixelType(RGBM), 2, 2, 1, 1),
    };

    std::vector<Seed> seeds;
    const auto add = [&](Kind kind, const std::string& name, const std::string& extension,
                         std::vector<uint8_t> bytes) {
        if (!bytes.empty())
            seeds.push_back({kind, name, extension, std::move(bytes)});
    };
    std::vector<uint8_t> bytes;
    uint8_t start = 1;
    for (const TextureHeader& shape : shapes)
    {
        CKELTexture texture = Pattern(shape, start++);
        if (start % 3 == 0)
            texture.SetBorder(1, 2, 0);
        if (start % 4 == 0)
            texture.SetOrientation(uint32_t(VorluneOrientation::Up) | uint32_t(VorluneOrientation::Left));
        if (start % 5 == 0)
            texture.SetBumpMap(2.0f, "xyz");
        const std::string name = std::to_string(seeds.size());
        if (texture.WriteKELFile(bytes))
            add(Kind::KEL, "kel " + name, "kel", bytes);
        if (texture.WriteKTX1File(bytes))
            add(Kind::KTX, "ktx " + name, "ktx", bytes);
        if (texture.WriteKTX2File(bytes))
            add(Kind::KTX2, "ktx2 " + name, "ktx2", bytes);
        if (texture.WriteDDSFile(bytes))
            add(Kind::DDS, "dds " + name, "dds", bytes);
        if (texture.WriteASTCFile(bytes))
            add(Kind::ASTC, "astc " + name, "astc", bytes);
        for (const VorluneLegacyApi api : {VorluneLegacyApi::OGLES2, VorluneLegacyApi::DX10})
        {
            const std::string path = scratch + "/seed.legacy";
            if (texture.SaveToLegacyFile(path, api))
                add(Kind::Legacy, "legacy " + name, "kel", ReadFileBytes(path));
        }
    }

    // BASISU_ETC1S keeps its slices' lengths in its global data.
    {
        CKELTexture etc1s = Pattern(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 2));
        etc1s.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, ETC1SGlobalData(4, 5)));
        if (etc1s.WriteKELFile(bytes))
            add(Kind::KEL, "kel etc1s", "kel", bytes);
        if (etc1s.WriteKTX2File(bytes))
            add(Kind::KTX2, "ktx2 etc1s", "ktx2", bytes);
    }

    // A version-1 legacy header by hand (the library writes only version 2):
    // 2x2 RGBA8888 (OpenGL type 0x12) with two MIP levels.
    {
        std::vector<uint8_t> v1;
        for (uint32_t value : {44u, 2u, 2u, 1u, 0x12u | 0x100u, 20u, 32u, 0u, 0u, 0u, 0u})
            PutU32(v1, value);
        for (uint8_t i = 0; i < 20; ++i)
            v1.push_back(i);
        add(Kind::Legacy, "legacy v1", "kel", v1);
    }

    // Edge headers: a version-3 header with an empty meta-data block and one
    // texel, and a KTX 1.1 key/value area of pairs that run to its end.
    {
        CKELTexture one = Pattern(TextureHeader(rgba8, 1, 1));
        one.AddMetaData(MetaDataBlock(0x12345678, 9, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
        if (one.WriteKELFile(bytes))
        {
            // An extra block of size 0 after the real one, which memory images pass over.
            std::vector<uint8_t> edited(bytes.begin(), bytes.begin() + 48);
            PutU32(edited, one.metaDataSize + 12);
            edited.insert(edited.end(), bytes.begin() + 52, bytes.end() - 4);
            PutU32(edited, 0x11111111);
            PutU32(edited, 1);
            PutU32(edited, 0);
            edited.insert(edited.end(), bytes.end() - 4, bytes.end());
            add(Kind::KEL, "kel empty block", "kel", edited);
        }
    }

    // Images through the stb decoder, written by the library's image saver.
    const struct
    {
        TextureHeader shape;
        const char* extension;
    } images[] = {
        {TextureHeader(rgba8, 5, 6, 1, 1, 1, 1, sRGB, UnsignedByteNorm), "png"},
        {TextureHeader(PixelType('r', 'g', 'b', 0, 8, 8, 8, 0), 8, 8, 1, 1, 1, 1, sRGB, UnsignedByteNorm), "jpg"},
        {TextureHeader(rgba8, 3, 5, 1, 1, 1, 1, sRGB, UnsignedByteNorm), "bmp"},
        {TextureHeader(rgba8, 4, 3, 1, 1, 1, 1, sRGB, UnsignedByteNorm), "tga"},
        {TextureHeader(StandardPixelTypeRGBA32, 3, 4, 1, 1, 1, 1, Linear, SignedFloat), "hdr"},
    };
    for (const auto& image : images)
    {
        const std::string path = scratch + "/seed." + image.extension;
        if (Pattern(image.shape).SaveSurfaceToImageFile(path))
            add(Kind::Image, std::string("image ") + image.extension, image.extension, ReadFileBytes(path));
    }
    // A Radiance image wide enough for run-length scanlines, with runs and
    // copied stretches (the 4-wide one above is stored flat).
    {
        CKELTexture radiance(TextureHeader(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), 3, 12, 1, 1, 1, 1, Linear,
                                           SignedFloat));
        float* texels = reinterpret_cast<float*>(radiance.GetData());
        for (uint64_t i = 0; i < radiance.GetBufferSize() / sizeof(float); ++i)
            texels[i] = (i / 3) % 12 < 6 ? 1.5f : 0.125f * float(i % 11);
        const std::string path = scratch + "/seed-run-length.hdr";
        if (radiance.SaveSurfaceToImageFile(path))
            add(Kind::Image, "image hdr run-length", "hdr", ReadFileBytes(path));
    }
    // Softimage PIC images, which no saver writes: uncompressed RGB, and
    // RGB in mixed run-length packets with alpha in pure run-length ones
    // (runs, copied texels and a long run).
    {
        std::vector<uint8_t> small(4 * 3 * 4);
        for (size_t i = 0; i < small.size(); ++i)
            small[i] = uint8_t(1 + i * 13 + i / 7);
        add(Kind::Image, "image pic", "pic",
            testsupport::EncodePIC(4, 3, {{PICUncompressed, PICRed | PICGreen | PICBlue}}, small));
        std::vector<uint8_t> runs(140 * 2 * 4);
        for (size_t i = 0; i < runs.size(); ++i)
            runs[i] = (i / 4) % 140 < 130 ? uint8_t(i % 4 * 60) : uint8_t(i * 7);
        add(Kind::Image, "image pic run-length", "pic",
            testsupport::EncodePIC(140, 2,
                                   {{PICMixedRunLength, PICRed | PICGreen | PICBlue}, {PICPureRunLength, PICAlpha}},
                                   runs));
    }
    // A binary PGM with a 16-bit maximum, which no saver writes.
    {
        const std::string text = "P5\n3 2\n65535\n";
        std::vector<uint8_t> pgm(text.begin(), text.end());
        for (uint8_t i = 0; i < 12; ++i)
            pgm.push_back(uint8_t(i * 20));
        add(Kind::Image, "image pgm", "pgm", pgm);
    }
    return seeds;
}

// ---- Mutations ---------------------------------------------------------------

// SplitMix64: small, fast and the same on every machine.
struct Random
{
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return n == 0 ? 0 : size_t(Next() % n); }
};

// Offsets in the first bytes are favoured: that is where the headers are.
size_t PickOffset(Random& random, size_t size)
{
    return random.Below(2) == 0 ? random.Below(std::min<size_t>(size, 160)) : random.Below(size);
}

void Mutate(std::vector<uint8_t>& bytes, Random& random)
{
    const size_t size = bytes.size();
    switch (random.Below(8))
    {
    case 0: // flip one bit
        if (size > 0)
            bytes[PickOffset(random, size)] ^= uint8_t(1u << random.Below(8));
        break;
    case 1: // a byte set to a telling value
        if (size > 0)
        {
            static constexpr uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x10};
            bytes[PickOffset(random, size)] = values[random.Below(std::size(values))];
        }
        break;
    case 2:
    case 3: // an aligned 32-bit word set to a boundary value or a size near the file's
        if (size >= 4)
        {
            const uint32_t length = uint32_t(size);
            const uint32_t values[] = {0,          1,           2,          3,          4,          6,
                                       0x7FFFFFFF, 0x80000000u, 0xFFFFFFFF, 0xFFFFFFFE, 0x10000,    0xFFFF,
                                       length,     length - 1,  length + 1, length - 52, length / 2, 0x1000};
            const uint32_t value = values[random.Below(std::size(values))];
            const size_t offset = PickOffset(random, size - 3) & ~size_t(3);
            std::memcpy(bytes.data() + offset, &value, 4);
        }
        break;
    case 4: // cut
        bytes.resize(random.Below(size + 1));
        break;
    case 5: // a chunk duplicated in place
        if (size > 0)
        {
            const size_t from = random.Below(size);
            const size_t count = 1 + random.Below(std::min<size_t>(size - from, 64));
            const std::vector<uint8_t> chunk(bytes.begin() + from, bytes.begin() + from + count);
            bytes.insert(bytes.begin() + random.Below(size + 1), chunk.begin(), chunk.end());
        }
        break;
    case 6: // random bytes inserted
    {
        const size_t count = 1 + random.Below(16);
        std::vector<uint8_t> chunk(count);
        for (uint8_t& b : chunk)
            b = uint8_t(random.Next());
        bytes.insert(bytes.begin() + random.Below(size + 1), chunk.begin(), chunk.end());
        break;
    }
    default: // a chunk removed
        if (size > 0)
        {
            const size_t from = random.Below(size);
            const size_t count = 1 + random.Below(std::min<size_t>(size - from, 64));
            bytes.erase(bytes.begin() + from, bytes.begin() + from + count);
        }
        break;
    }
}

// ---- Running one input ---------------------------------------------------------

struct Counts
{
    uint64_t inputs = 0;
    uint64_t loaded = 0;
};

bool verbose = false;

// What a caller does with a texture it has loaded; any step may fail.
void UseTexture(const CKELTexture& loaded)
{
    if (verbose)
        std::printf("  loaded format %#llx, %u x %u x %u, %u levels, %u members, %u faces, %llu bytes\n",
                    static_cast<unsigned long long>(loaded.pixelFormat.PixelTypeID), loaded.width, loaded.height,
                    loaded.depth, loaded.numMipMaps, loaded.numArrayMembers, loaded.numFaces,
                    static_cast<unsigned long long>(loaded.GetBufferSize()));
    if (!loaded.HeaderMatchesBuffer())
    {
        std::fprintf(stderr, "ReaderFuzz: a reader returned a texture whose buffer does not match its header\n");
        std::abort();
    }
    volatile uint8_t sink = 0;
    for (uint32_t level = 0; level < loaded.numMipMaps; ++level)
        for (uint32_t member = 0; member < loaded.numArrayMembers; ++member)
            for (uint32_t face = 0; face < loaded.numFaces; ++face)
                for (uint32_t slice = 0; slice < loaded.GetDepth(level); ++slice)
                    if (const uint8_t* p = loaded.GetDataPointer(level, member, face, slice))
                        sink = sink + *p;
    std::vector<uint8_t> bytes;
    loaded.WriteKELFile(bytes);
    loaded.WriteKTX1File(bytes);
    loaded.WriteKTX2File(bytes);
    loaded.WriteDDSFile(bytes);
    loaded.WriteASTCFile(bytes);
    CKELTexture copy(loaded);
    TranscoderOptions options;
    options.maxThreads = 1;
    copy.Transcode(options);
}

using Reader = bool (*)(CKELTexture&, const uint8_t*, uint64_t);

bool ReadKEL(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    return texture.ReadKELFile(bytes, length);
}

void RunInput(const std::vector<uint8_t>& input, const std::string& extension, bool throughFile,
              const std::string& scratch, double timeout, Counts& counts)
{
    // An exact-size heap copy, so that the address sanitizer sees any read
    // past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(1, input.size())]);
    if (!input.empty())
        std::memcpy(exact.get(), input.data(), input.size());
    const uint8_t* bytes = input.empty() ? nullptr : exact.get();
    current.bytes = exact.get();
    current.length = input.size();

    SetInputTimer(timeout);
    watching = true;
    ++counts.inputs;
    {
        const CKELTexture memory(bytes, input.size());
        if (!memory.IsEmpty())
        {
            ++counts.loaded;
            UseTexture(memory);
        }
    }
    for (const Reader read : {ReadKEL, ReadKTXFile, ReadDDSFile, ReadASTCFile, ReadImageFile})
    {
        CKELTexture texture;
        if (read(texture, bytes, input.size()))
        {
            ++counts.loaded;
            UseTexture(texture);
        }
        else if (!texture.IsEmpty())
        {
            std::fprintf(stderr, "ReaderFuzz: a reader that failed left data in the texture\n");
            std::abort();
        }
    }
    if (throughFile)
    {
        const std::string path = scratch + "/input." + extension;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
        }
        const CKELTexture loaded(path);
        if (!loaded.IsEmpty())
            UseTexture(loaded);
    }
    watching = false;
    SetInputTimer(0);
    if (VORLUNE_COUNT_MEMCHECK_ERRORS() != 0)
    {
        SaveCurrentInput("memcheck reported an error (see its report above)");
        _exit(6);
    }
}

struct Options
{
    std::string format = "all";
    uint64_t iterations = 100000;
    double seconds = 60;
    uint64_t seed = 1;
    double inputTimeout = 1.0;
    std::string out = ".";
    std::vector<std::string> replay;
    bool quiet = false;
    bool etc1s = true;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--replay")
        {
            while (i + 1 < argc)
                options.replay.push_back(argv[++i]);
            continue;
        }
        if (arg == "--quiet")
        {
            options.quiet = true;
            continue;
        }
        if (arg == "--no-etc1s")
        {
            options.etc1s = false;
            continue;
        }
        if ((v = value()) == nullptr)
            return false;
        if (arg == "--format")
            options.format = v;
        else if (arg == "--iterations")
            options.iterations = std::strtoull(v, nullptr, 0);
        else if (arg == "--seconds")
            options.seconds = std::strtod(v, nullptr);
        else if (arg == "--seed")
            options.seed = std::strtoull(v, nullptr, 0);
        else if (arg == "--input-timeout")
            options.inputTimeout = std::strtod(v, nullptr);
        else if (arg == "--max-alloc-mb")
            allocationLimit = size_t(std::strtoull(v, nullptr, 0)) << 20;
        else if (arg == "--out")
            options.out = v;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr,
                     "usage: %s [--format all|kel|legacy|ktx|ktx2|dds|astc|image] [--iterations N] [--seconds S]\n"
                     "          [--seed X] [--input-timeout S] [--max-alloc-mb M] [--out DIR] [--quiet] [--no-etc1s]\n"
                     "          [--replay FILE...]\n",
                     argv[0]);
        return 2;
    }
    SetTextureBufferObserver(CheckAllocation);
    std::signal(SIGPROF, OnFatalSignal);
    std::signal(SIGSEGV, OnFatalSignal);
    std::signal(SIGBUS, OnFatalSignal);
    std::signal(SIGFPE, OnFatalSignal);
    std::signal(SIGABRT, OnFatalSignal);

    char scratchTemplate[] = "/tmp/ReaderFuzz.XXXXXX";
    const char* scratchPath = mkdtemp(scratchTemplate);
    if (scratchPath == nullptr)
        return 2;
    const std::string scratch = scratchPath;
    Counts counts;

    if (!options.replay.empty())
    {
        verbose = true;
        for (const std::string& file : options.replay)
        {
            const std::vector<uint8_t> input = ReadFileBytes(file);
            std::snprintf(current.path, sizeof(current.path), "%s.again", file.c_str());
            const std::string name = std::filesystem::path(file).filename().string();
            const size_t dot = name.rfind('.');
            const std::string extension = dot == std::string::npos ? "bin" : name.substr(dot + 1);
            RunInput(input, extension, true, scratch, options.inputTimeout, counts);
            std::printf("%s: %zu bytes, %llu loaded so far\n", file.c_str(), input.size(),
                        static_cast<unsigned long long>(counts.loaded));
        }
        std::filesystem::remove_all(scratch);
        return 0;
    }

    std::vector<Seed> seeds = MakeSeeds(scratch);
    if (options.format != "all")
    {
        const auto named = std::find(std::begin(KindNames), std::end(KindNames), options.format);
        if (named == std::end(KindNames))
        {
            std::fprintf(stderr, "unknown format %s\n", options.format.c_str());
            return 2;
        }
        const Kind kind = Kind(named - std::begin(KindNames));
        std::erase_if(seeds, [&](const Seed& s) { return s.kind != kind; });
    }
    // BASISU_ETC1S textures hold their slices at full ETC1 size, however
    // short the slices are in the file: a run about the other readers can
    // leave them out to keep the allocation limit low.
    if (!options.etc1s)
        std::erase_if(seeds, [](const Seed& s) { return s.name.find("etc1s") != std::string::npos; });
    if (seeds.empty())
    {
        std::fprintf(stderr, "no seeds\n");
        return 2;
    }
    if (!options.quiet)
        std::printf("%zu seeds, seed %llu\n", seeds.size(), static_cast<unsigned long long>(options.seed));

    Random random{options.seed};
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // The seeds as they are, and every prefix of the short ones.
    for (const Seed& seed : seeds)
    {
        std::snprintf(current.path, sizeof(current.path), "%s/crash-%s-prefix.%s", options.out.c_str(),
                      KindNames[size_t(seed.kind)], seed.extension.c_str());
        RunInput(seed.bytes, seed.extension, true, scratch, options.inputTimeout, counts);
        if (seed.bytes.size() <= 512)
            for (size_t length = 0; length < seed.bytes.size(); ++length)
                RunInput(std::vector<uint8_t>(seed.bytes.begin(), seed.bytes.begin() + length), seed.extension,
                         false, scratch, options.inputTimeout, counts);
    }

    uint64_t iteration = 0;
    for (; iteration < options.iterations && elapsed() < options.seconds; ++iteration)
    {
        const Seed& seed = seeds[random.Below(seeds.size())];
        std::vector<uint8_t> input = seed.bytes;
        const size_t rounds = 1 + random.Below(4);
        for (size_t r = 0; r < rounds; ++r)
            Mutate(input, random);
        std::snprintf(current.path, sizeof(current.path), "%s/crash-%s-%llu.%s", options.out.c_str(),
                      KindNames[size_t(seed.kind)], static_cast<unsigned long long>(iteration),
                      seed.extension.c_str());
        RunInput(input, seed.extension, iteration % 64 == 0, scratch, options.inputTimeout, counts);
        if (!options.quiet && iteration % 20000 == 0 && iteration > 0)
            std::printf("%llu rounds, %llu loaded, %.0f s\n", static_cast<unsigned long long>(iteration),
                        static_cast<unsigned long long>(counts.loaded), elapsed());
    }
    std::printf("%llu inputs (%llu mutated), %llu loaded, %.1f s, no failure\n",
                static_cast<unsigned long long>(counts.inputs), static_cast<unsigned long long>(iteration),
                static_cast<unsigned long long>(counts.loaded), elapsed());
    std::filesystem::remove_all(scratch);
    return 0;
}
