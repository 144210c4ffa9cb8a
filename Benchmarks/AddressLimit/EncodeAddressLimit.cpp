// Times of the ETC, EAC and high-quality KELTC encoders on a 256 x 256
// photograph, without an address-space limit and under one (RLIMIT_AS set 16,
// 64 and 128 MiB above what the process has mapped), with the global pool
// running. Under such a limit a worker thread that cannot get an allocator
// arena of its own turns every allocation into a system call, so an encoder
// that allocates in its per-block loop slows down by a large factor; one that
// takes its scratch once per worker or band runs at about its unlimited speed.
//
// Every run is one encode in a forked child (the pool gives the child fresh
// workers before the limit is set); the child reports its time and a hash of
// the encoded bytes through a pipe. The table shows the median time of each
// encode per limit, its ratio to the unlimited median, and whether every run
// succeeded with the unlimited run's bytes.
//
// Run: build/Benchmarks/EncodeAddressLimitBenchmark [repeats (default 5)]
// [photo (default Tests/Data/astronaut-256.png)]
#include "Codecs/ETC/ETCEncoder.h"
#include "Codecs/KELTC/KELTCCodec.h"
#include "Core/ThreadPool.h"
#include "PixelFormat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef VORLUNE_HAVE_STB
#include <stb/stb_image.h>

using namespace keltexture;

namespace
{

constexpr uint32_t Side = 256;

struct EncodeCase
{
    const char* name;
    bool keltc;
    uint64_t format;
    uint32_t quality;
    bool isSigned;
};

// ETC qualities: 1 is ETCNormal. KELTC qualities above KELTCFast take the
// high-quality compressor: 3 is KELTCNormal, 7 KELTCBest.
constexpr EncodeCase Cases[] = {
    {"ETC1 normal", false, ETC1, 1, false},
    {"ETC2 RGBA normal", false, ETC2_RGBA, 1, false},
    {"EAC R11 normal", false, EAC_R11, 1, false},
    {"EAC RG11 signed normal", false, EAC_RG11, 1, true},
    {"KELTC II 4bpp normal", true, KELTCII_4bpp, 3, false},
    {"KELTC I 4bpp RGBA best", true, KELTCI_4bpp_RGBA, 7, false},
};

// No limit, then the headroom above the mapped address space, in MiB.
constexpr uint64_t HeadroomsMiB[] = {0, 16, 64, 128};

struct Photo
{
    std::vector<uint8_t> rgba;
    std::vector<float> rgbaFloat;
};

// What a child sends back.
struct RunResult
{
    double seconds = 0;
    uint64_t hash = 0;
    uint32_t bytes = 0;
};

uint64_t MappedBytes()
{
    unsigned long long pages = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(file, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(file);
    }
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

uint64_t HashBytes(const std::vector<uint8_t>& bytes, uint32_t count)
{
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The encode of one case, in the child; the output buffer is made before the
// limit, as a caller's texture would be.
RunResult Encode(const EncodeCase& c, const Photo& photo, std::vector<uint8_t>& output)
{
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    if (c.keltc)
        result.bytes = CompressKELTC(photo.rgba.data(), output.data(), Side, Side, c.format, c.quality, 0);
    else
        result.bytes = CompressETC(photo.rgbaFloat.data(), output.data(), Side, Side, c.quality, PixelType(c.format),
                                   0, c.isSigned, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.hash = HashBytes(output, result.bytes);
    return result;
}

// One run in a forked child; false when the child did not report (a signal
// or an abnormal exit).
bool RunInChild(const EncodeCase& c, const Photo& photo, uint64_t headroomMiB, RunResult& result)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        close(channel[0]);
        std::vector<uint8_t> output(size_t(Side) * Side * 2);
        if (headroomMiB != 0)
        {
            const rlim_t limit = rlim_t(MappedBytes() + (headroomMiB << 20));
            const rlimit bounds{limit, limit};
            if (setrlimit(RLIMIT_AS, &bounds) != 0)
                _exit(2);
        }
        const RunResult run = Encode(c, photo, output);
        const bool sent = write(channel[1], &run, sizeof(run)) == ssize_t(sizeof(run));
        _exit(sent ? 0 : 3);
    }
    close(channel[1]);
    const bool received = read(channel[0], &result, sizeof(result)) == ssize_t(sizeof(result));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string path =
        argc > 2 ? std::string(argv[2]) : std::string(VORLUNE_BENCHMARK_DATA_DIR) + "/astronaut-256.png";
    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr || width < int(Side) || height < int(Side))
    {
        std::fprintf(stderr, "cannot read a photograph of at least %u x %u from %s\n", Side, Side, path.c_str());
        return 1;
    }
    Photo photo;
    for (uint32_t y = 0; y < Side; ++y)
        for (uint32_t x = 0; x < Side * 4; ++x)
        {
            const uint8_t value = pixels[size_t(y) * width * 4 + x];
            photo.rgba.push_back(value);
            photo.rgbaFloat.push_back(float(value) / 255.0f);
        }
    stbi_image_free(pixels);
    // The pool starts in the parent, so that every child gets its workers
    // before its limit is set.
    std::printf("pool workers: %u, repeats: %d, image %u x %u\n\n", GlobalThreadPool().GetThreadCount(), repeats,
                Side, Side);
    std::printf("%-24s %10s %12s %8s  %s\n", "encode", "limit", "median s", "ratio", "runs");
    for (const EncodeCase& c : Cases)
    {
        double unlimited = 0;
        uint64_t unlimitedHash = 0;
        for (uint64_t headroom : HeadroomsMiB)
        {
            std::vector<double> times;
            int failed = 0, different = 0;
            for (int r = 0; r < repeats; ++r)
            {
                RunResult run;
                if (!RunInChild(c, photo, headroom, run) || run.bytes == 0)
                {
                    ++failed;
                    continue;
                }
                times.push_back(run.seconds);
                if (headroom == 0 && r == 0)
                    unlimitedHash = run.hash;
                else if (run.hash != unlimitedHash)
                    ++different;
            }
            const double median = Median(times);
            if (headroom == 0)
                unlimited = median;
            char limit[32] = "none";
            if (headroom != 0)
                std::snprintf(limit, sizeof(limit), "+%llu MiB", static_cast<unsigned long long>(headroom));
            std::printf("%-24s %10s %12.4f %8.2f  %zu ok, %d failed, %d differ\n", c.name, limit, median,
                        unlimited > 0 ? median / unlimited : 0.0, times.size(), failed, different);
            std::fflush(stdout);
        }
    }
    return 0;
}

#else
int main()
{
    std::fprintf(stderr, "built without stb_image: nothing to measure\n");
    return 1;
}
#endif
