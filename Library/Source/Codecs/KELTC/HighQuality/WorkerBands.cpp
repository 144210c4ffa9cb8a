// Worker bands of the high-quality KELTC compressor. Each band owns a progress
// counter for its first and for its last row; a neighbour waits (yielding)
// until the counter shows the row done, and the owner publishes with release
// order after the row's results are written. A band that fails keeps
// publishing its counters without doing the work, so no neighbour waits for
// ever; threads are always joined before the step returns. A thread that
// cannot be started leaves its band and the later ones to the calling thread,
// merged into one band.
#include "Codecs/KELTC/HighQuality/WorkerBands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <sched.h>
#include <system_error>
#include <thread>

namespace keltexture
{

namespace
{
constexpr uint32_t MaxBands = 128;

uint32_t ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return uint32_t(CPU_COUNT(&set));
    const uint32_t hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 4 : hardware;
}
} // namespace

uint32_t GetHighQualityBandCount(uint32_t blockRows, uint32_t maxThreads)
{
    uint32_t bands = blockRows >= 256 ? MaxBands : blockRows > 3 ? blockRows / 2 : 1;
    bands = std::min(bands, ProcessorCount());
    if (maxThreads != 0 && maxThreads <= bands)
        bands = maxThreads;
    return std::max(bands, 1u);
}

std::vector<uint32_t> GetStatisticsBandBounds(uint32_t blockRows, uint32_t bands)
{
    std::vector<uint32_t> bounds;
    for (uint32_t t = 0; t <= bands; ++t)
        bounds.push_back(uint32_t(uint64_t(t) * blockRows / bands));
    return bounds;
}

std::vector<uint32_t> GetOptimisationBandBounds(uint32_t blockRows, uint32_t bands)
{
    std::vector<uint32_t> bounds;
    for (uint32_t t = 0; t < bands; ++t)
        bounds.push_back(2 * uint32_t(uint64_t(t) * blockRows / 2 / bands));
    bounds.push_back(blockRows);
    return bounds;
}

namespace
{
// The row (or column) visited at position j of [first, end).
uint32_t VisitedAt(uint32_t j, uint32_t first, uint32_t end)
{
    if (j == first || j + 1 == end || (end % 2 == 1 && j + 2 == end))
        return j;
    return j % 2 == 1 ? j + 1 : j - 1;
}
} // namespace

std::vector<uint32_t> GetVisitOrder(uint32_t first, uint32_t end)
{
    std::vector<uint32_t> order;
    for (uint32_t j = first; j < end; ++j)
        order.push_back(VisitedAt(j, first, end));
    return order;
}

namespace hq
{

namespace
{

struct ProgressCounter
{
    std::atomic<int32_t> value{0};
};

struct BandContext
{
    uint32_t first = 0, end = 0;
    ProgressCounter* ownFirst = nullptr;
    ProgressCounter* ownLast = nullptr;
    ProgressCounter* previousLast = nullptr;
    ProgressCounter* nextFirst = nullptr;
};

struct SharedState
{
    const BandJob* job;
    std::atomic<bool> failed{false};
};

void Wait(const ProgressCounter& counter, int32_t value)
{
    while (counter.value.load(std::memory_order_acquire) < value)
        std::this_thread::yield();
}

void Publish(SharedState& shared, ProgressCounter& counter, int32_t value)
{
    if (counter.value.load(std::memory_order_relaxed) >= value)
    {
        std::fprintf(stderr, "PANIC: Non monotonic update at %s:%d\n", __FILE__, __LINE__);
        shared.failed.store(true, std::memory_order_relaxed);
        return;
    }
    counter.value.store(value, std::memory_order_release);
}

// Runs `work` unless the job has failed; a failure marks the job failed.
template <typename Work>
void Guarded(SharedState& shared, Work&& work)
{
    if (shared.failed.load(std::memory_order_relaxed))
        return;
    try
    {
        work();
    }
    catch (...)
    {
        shared.failed.store(true, std::memory_order_relaxed);
    }
}

// Band functions take their context and the shared state.
using BandFunction = void (*)(SharedState&, const BandContext&);

// Runs bands 0 .. n - 2 on new threads and the last on the calling thread;
// when a thread does not start, the calling thread runs that band and every
// later one merged into one. Every started thread is joined.
void RunThreads(BandFunction band, SharedState& shared, std::vector<BandContext>& contexts)
{
    const size_t n = contexts.size();
    std::vector<std::thread> threads;
    struct Joiner
    {
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            for (std::thread& t : threads)
                if (t.joinable())
                    t.join();
        }
    } joiner{threads};
    size_t started = 0;
    try
    {
        threads.reserve(n);
        const HighQualityBandHooks* hooks = shared.job->hooks;
        for (; started + 1 < n; ++started)
        {
            if (hooks != nullptr && hooks->failThreadStart == int32_t(started))
                break;
            threads.emplace_back(band, std::ref(shared), std::cref(contexts[started]));
        }
    }
    catch (const std::system_error&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    if (started + 1 == n)
    {
        band(shared, contexts[n - 1]);
        return;
    }
    BandContext merged = contexts[started];
    merged.end = contexts[n - 1].end;
    merged.ownLast = contexts[n - 1].ownLast;
    merged.nextFirst = contexts[n - 1].nextFirst;
    band(shared, merged);
}

std::vector<BandContext> MakeContexts(const std::vector<uint32_t>& bounds, std::vector<ProgressCounter>& counters)
{
    const size_t n = bounds.size() - 1;
    std::vector<BandContext> contexts(n);
    for (size_t t = 0; t < n; ++t)
    {
        contexts[t].first = bounds[t];
        contexts[t].end = bounds[t + 1];
        contexts[t].ownFirst = &counters[2 * t];
        contexts[t].ownLast = &counters[2 * t + 1];
        contexts[t].previousLast = &counters[2 * ((t + n - 1) % n) + 1];
        contexts[t].nextFirst = &counters[2 * ((t + 1) % n)];
    }
    return contexts;
}

uint32_t BandCount(const BandJob& job)
{
    if (job.hooks != nullptr && job.hooks->bandCount != 0)
        return std::min(job.hooks->bandCount, job.params->blockRows);
    return GetHighQualityBandCount(job.params->blockRows, job.maxThreads);
}

void StatsRow(SharedState& shared, StatsWorkspace* workspace, uint32_t phase, uint32_t row)
{
    const BandJob& job = *shared.job;
    if (workspace == nullptr)
        return;
    Guarded(shared, [&] {
        for (uint32_t column = 0; column < job.params->blocksPerRow; ++column)
            GenerateBlockStats(phase, *job.statsInputs, *workspace, row, column, *job.stats);
    });
}

void RunAGenerateStatsSetThread(SharedState& shared, const BandContext& band)
{
    std::unique_ptr<StatsWorkspace> workspace;
    try
    {
        workspace = std::make_unique<StatsWorkspace>(*shared.job->params);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "PANIC!. Failed memory allocation in RunAGenerateStatsSetThread\n");
        shared.failed.store(true, std::memory_order_relaxed);
    }
    StatsWorkspace* w = workspace.get();
    const uint32_t first = band.first, last = band.end - 1;
    StatsRow(shared, w, 0, first);
    Publish(shared, *band.ownFirst, 1);
    if (last != first)
        StatsRow(shared, w, 0, last);
    Publish(shared, *band.ownLast, 1);
    for (uint32_t r = first + 1; r < last; ++r)
    {
        StatsRow(shared, w, 0, r);
        if (r - 1 != first)
            StatsRow(shared, w, 1, r - 1);
        if (r + 2 == band.end)
            StatsRow(shared, w, 1, r);
    }
    Wait(*band.nextFirst, 1);
    if (last != first)
        StatsRow(shared, w, 1, last);
    Wait(*band.previousLast, 1);
    StatsRow(shared, w, 1, first);
}

void RunAnOptimiseRegionThread(SharedState& shared, const BandContext& band)
{
    const BandJob& job = *shared.job;
    const CompressorParams& params = *job.params;
    std::unique_ptr<CompressorWorkspace> workspace;
    try
    {
        workspace = std::make_unique<CompressorWorkspace>(params);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "Err: Failed to allocate OptimiseRegion working space!!\n");
        shared.failed.store(true, std::memory_order_relaxed);
    }
    const bool waits = params.blockRows > 1;
    const uint32_t last = band.end - 1;
    int64_t threshold = 0;
    const std::vector<PassParams>& passes = *job.passes;
    for (uint32_t p = 0; p < passes.size(); ++p)
    {
        for (uint32_t j = band.first; j < band.end; ++j)
        {
            const uint32_t r = VisitedAt(j, band.first, band.end);
            if (waits && r == band.first)
                Wait(*band.previousLast, int32_t(p));
            if (waits && r == last)
                Wait(*band.nextFirst, int32_t(p + 1));
            const uint32_t rowClass = (band.end % 2 == 1 && r == last) ? 2 : (r & 1);
            if (workspace != nullptr)
                Guarded(shared, [&] {
                    for (uint32_t k = 0; k < params.blocksPerRow; ++k)
                    {
                        const uint32_t c = VisitedAt(k, 0, params.blocksPerRow);
                        const uint32_t columnClass =
                            (params.blocksPerRow % 2 == 1 && c + 1 == params.blocksPerRow) ? 2 : (c & 1);
                        OptimiseRegion(*job.image, passes[p], params, r, c, *workspace,
                                       p * 10 + rowClass * 3 + columnClass + 1, threshold, *job.stats);
                    }
                });
            if (r == band.first)
                Publish(shared, *band.ownFirst, int32_t(p + 1));
            if (r == last)
                Publish(shared, *band.ownLast, int32_t(p + 1));
        }
        if (p + 1 < passes.size())
        {
            double sum = 0;
            for (uint32_t r = band.first; r < band.end; ++r)
                for (uint32_t c = 0; c < params.blocksPerRow; ++c)
                    sum += double(job.stats->At(r, c).CurrentPair().error);
            const double average = std::round(sum / (double(band.end - band.first) * params.blocksPerRow));
            threshold = int64_t(average * double(passes[p].thresholdFactor));
        }
    }
}

} // namespace

bool GenerateStatsSet(const BandJob& job)
{
    SharedState shared;
    shared.job = &job;
    const uint32_t rows = job.params->blockRows;
    if (job.maxThreads == 1 && (job.hooks == nullptr || job.hooks->bandCount == 0))
    {
        std::unique_ptr<StatsWorkspace> workspace;
        try
        {
            workspace = std::make_unique<StatsWorkspace>(*job.params);
        }
        catch (const std::bad_alloc&)
        {
            std::fprintf(stderr, "PANIC!. Failed memory allocation in GenerateStatsSet\n");
            return false;
        }
        for (uint32_t phase = 0; phase < 2; ++phase)
            for (uint32_t r = 0; r < rows; ++r)
                StatsRow(shared, workspace.get(), phase, r);
        return !shared.failed.load();
    }
    const std::vector<uint32_t> bounds = GetStatisticsBandBounds(rows, BandCount(job));
    std::vector<ProgressCounter> counters(2 * (bounds.size() - 1));
    std::vector<BandContext> contexts = MakeContexts(bounds, counters);
    RunThreads(RunAGenerateStatsSetThread, shared, contexts);
    return !shared.failed.load();
}

bool RunOptimiseRegionThreads(const BandJob& job)
{
    SharedState shared;
    shared.job = &job;
    const uint32_t rows = job.params->blockRows;
    std::vector<uint32_t> bounds;
    if (job.hooks != nullptr && !job.hooks->optimisationBounds.empty())
    {
        bounds = job.hooks->optimisationBounds;
        if (bounds.size() < 2 || bounds.front() != 0 || bounds.back() != rows ||
            std::adjacent_find(bounds.begin(), bounds.end(), std::greater_equal<uint32_t>()) != bounds.end())
            return false;
    }
    else if (job.maxThreads == 1 && (job.hooks == nullptr || job.hooks->bandCount == 0))
        bounds = {0, rows};
    else
        bounds = GetOptimisationBandBounds(rows, std::min(BandCount(job), std::max(rows / 2, 1u)));
    std::vector<ProgressCounter> counters(2 * (bounds.size() - 1));
    std::vector<BandContext> contexts = MakeContexts(bounds, counters);
    RunThreads(RunAnOptimiseRegionThread, shared, contexts);
    return !shared.failed.load();
}

} // namespace hq
} // namespace keltexture
