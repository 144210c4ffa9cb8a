// Worker bands of the high-quality KELTC compressor. Each band owns a progress
// counter for its first and for its last row; a neighbour waits (yielding)
// until the counter shows the row done, and the owner publishes with release
// order after the row's results are written. A band that fails keeps
// publishing its counters without doing the work, so no neighbour waits for
// ever; threads are always joined before the step returns. A thread that
// cannot be started leaves its band and the later ones to the calling thread,
// which runs them side by side, each with its own bounds and counters, taking
// the next row of whichever band's neighbours are ready. The bands keep the
// planned layout, so the output does not depend on how many threads started.
//
// Bands are not equally busy, so during the optimisation a thread that would
// otherwise wait (on a counter, for its own rows, or after its last pass)
// optimises rows that another band offers. A band offers its rows in steps
// (`GetRowSteps`) in which no two rows touch and every row comes after the
// rows next to it that the visit order puts before it; its edge rows, which
// carry the counters, stay with its own thread. Every block therefore reads
// the same neighbour state as in the band's visit order, and the output is
// that of the plain band run, whoever optimises which row.
#include "Codecs/KELTC/HighQuality/WorkerBands.h"

#include "Core/ThreadStart.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <sched.h>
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

std::vector<std::vector<uint32_t>> GetRowSteps(uint32_t first, uint32_t end, uint32_t blockRows)
{
    const std::vector<uint32_t> order = GetVisitOrder(first, end);
    auto touch = [blockRows](uint32_t x, uint32_t y) {
        const uint32_t d = (x + blockRows - y) % blockRows;
        return d == 0 || d == 1 || d + 1 == blockRows;
    };
    std::vector<uint32_t> stepOf(order.size(), 0);
    std::vector<std::vector<uint32_t>> steps;
    for (size_t i = 0; i < order.size(); ++i)
    {
        for (size_t j = 0; j < i; ++j)
            if (touch(order[i], order[j]))
                stepOf[i] = std::max(stepOf[i], stepOf[j] + 1);
        if (stepOf[i] >= steps.size())
            steps.resize(stepOf[i] + 1);
        steps[stepOf[i]].push_back(order[i]);
    }
    return steps;
}

namespace hq
{

namespace
{

// Counters and offers sit on cache lines of their own: their owners write
// them while neighbours poll.
struct alignas(64) ProgressCounter
{
    std::atomic<int32_t> value{0};
};

// The rows a band offers to other threads, one step of one pass at a time.
// `offer` holds the step's number (pass * steps + step + 1; 0: nothing offered
// yet) in its upper half and the next unclaimed row in its lower half; a row is
// claimed by advancing the lower half. The owner offers the next step only
// when `finished` counts every row of the current one, so the rows, the band
// end and the threshold a claimant reads stay fixed while its claim is open.
struct alignas(64) RowOffer
{
    std::atomic<uint64_t> offer{0};
    std::atomic<uint32_t> finished{0};
    // Set by the owner before its first offer.
    std::vector<std::vector<uint32_t>> rows; // the offered rows of every step
    uint32_t stepCount = 0, end = 0;
    int64_t threshold = 0;
};

struct BandContext
{
    uint32_t index = 0; // the band's offer
    uint32_t first = 0, end = 0;
    ProgressCounter* ownFirst = nullptr;
    ProgressCounter* ownLast = nullptr;
    ProgressCounter* previousLast = nullptr;
    ProgressCounter* nextFirst = nullptr;
    // Where the band stands when the calling thread runs it beside other
    // bands: the optimisation pass and the visit position of its next row,
    // and its threshold for that pass.
    uint32_t pass = 0, position = 0;
    int64_t threshold = 0;
};

struct SharedState
{
    const BandJob* job;
    std::atomic<bool> failed{false};
    // Optimisation with row sharing only: one offer per band, and the bands
    // that have not finished their passes.
    std::vector<RowOffer>* offers = nullptr;
    std::atomic<uint32_t> bandsLeft{0};
};

bool OptimiseOfferedRow(SharedState& shared, CompressorWorkspace* workspace, uint32_t from);

// Waits until the counter shows `value`; a thread with a workspace optimises
// offered rows meanwhile.
void Wait(SharedState& shared, const ProgressCounter& counter, int32_t value, CompressorWorkspace* workspace = nullptr,
          uint32_t band = 0)
{
    while (counter.value.load(std::memory_order_acquire) < value)
        if (!OptimiseOfferedRow(shared, workspace, band))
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

// A workspace of the job's size, or null after writing `message` to standard
// error and marking the job failed.
template <typename Workspace>
std::unique_ptr<Workspace> AllocateWorkspace(SharedState& shared, const char* message)
{
    try
    {
        return std::make_unique<Workspace>(*shared.job->params);
    }
    catch (const std::bad_alloc&)
    {
        std::fputs(message, stderr);
        shared.failed.store(true, std::memory_order_relaxed);
        return nullptr;
    }
}

// Band functions take their context and the shared state; the functions for
// the calling thread take the bands it runs: band `from` and every later one.
using BandFunction = void (*)(SharedState&, const BandContext&);
using CallingThreadFunction = void (*)(SharedState&, std::vector<BandContext>&, size_t from);

// Runs bands 0 .. n - 2 on new threads and the last on the calling thread;
// when a thread does not start, the calling thread runs that band and every
// later one side by side through `remaining`. Every started thread is joined.
void RunThreads(BandFunction band, CallingThreadFunction remaining, SharedState& shared,
                std::vector<BandContext>& contexts)
{
    const size_t n = contexts.size();
    CScopedThreads threads;
    const int32_t failStart = shared.job->hooks != nullptr ? shared.job->hooks->failThreadStart : -1;
    size_t started = 0;
    for (; started + 1 < n; ++started)
        if (!threads.TryStart(CFaultyStart(band, FaultOfStart(started, failStart)), std::ref(shared),
                              std::cref(contexts[started])))
            break;
    if (started + 1 == n)
    {
        band(shared, contexts[n - 1]);
        return;
    }
    remaining(shared, contexts, started);
}

std::vector<BandContext> MakeContexts(const std::vector<uint32_t>& bounds, std::vector<ProgressCounter>& counters)
{
    const size_t n = bounds.size() - 1;
    std::vector<BandContext> contexts(n);
    for (size_t t = 0; t < n; ++t)
    {
        contexts[t].index = uint32_t(t);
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

// The statistics rows a band computes without waiting: both phases of its
// inner rows and the first phase of its edge rows, whose counters it then
// publishes.
void StatsOwnRows(SharedState& shared, StatsWorkspace* w, const BandContext& band)
{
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
}

// The second phase of a band's edge rows, once its neighbours have published
// the first phase of theirs.
void StatsEdgeRows(SharedState& shared, StatsWorkspace* w, const BandContext& band)
{
    const uint32_t first = band.first, last = band.end - 1;
    Wait(shared, *band.nextFirst, 1);
    if (last != first)
        StatsRow(shared, w, 1, last);
    Wait(shared, *band.previousLast, 1);
    StatsRow(shared, w, 1, first);
}

void RunAGenerateStatsSetThread(SharedState& shared, const BandContext& band)
{
    const std::unique_ptr<StatsWorkspace> workspace = AllocateWorkspace<StatsWorkspace>(
        shared, "PANIC!. Failed memory allocation in RunAGenerateStatsSetThread\n");
    StatsOwnRows(shared, workspace.get(), band);
    StatsEdgeRows(shared, workspace.get(), band);
}

// Bands `from` to the end on the calling thread: every band's own rows, which
// never wait, then every band's edge rows.
void RunGenerateStatsSetBandsHere(SharedState& shared, std::vector<BandContext>& contexts, size_t from)
{
    const std::unique_ptr<StatsWorkspace> workspace = AllocateWorkspace<StatsWorkspace>(
        shared, "PANIC!. Failed memory allocation in RunGenerateStatsSetBandsHere\n");
    for (size_t t = from; t < contexts.size(); ++t)
        StatsOwnRows(shared, workspace.get(), contexts[t]);
    for (size_t t = from; t < contexts.size(); ++t)
        StatsEdgeRows(shared, workspace.get(), contexts[t]);
}

// Optimises every block of row `row` of a band ending at `end` in pass `pass`.
void OptimiseRow(SharedState& shared, CompressorWorkspace* workspace, uint32_t end, uint32_t pass, uint32_t row,
                 int64_t threshold)
{
    const BandJob& job = *shared.job;
    const CompressorParams& params = *job.params;
    if (workspace == nullptr)
        return;
    const uint32_t rowClass = (end % 2 == 1 && row + 1 == end) ? 2 : (row & 1);
    Guarded(shared, [&] {
        for (uint32_t k = 0; k < params.blocksPerRow; ++k)
        {
            const uint32_t c = VisitedAt(k, 0, params.blocksPerRow);
            const uint32_t columnClass = (params.blocksPerRow % 2 == 1 && c + 1 == params.blocksPerRow) ? 2 : (c & 1);
            OptimiseRegion(*job.image, (*job.passes)[pass], params, row, c, *workspace,
                           pass * 10 + rowClass * 3 + columnClass + 1, threshold, *job.stats);
        }
    });
}

// Claims one row of the step `offer` currently offers and optimises it;
// false when every row of the step is taken.
bool OptimiseRowOf(SharedState& shared, RowOffer& offer, CompressorWorkspace* workspace)
{
    uint64_t state = offer.offer.load(std::memory_order_acquire);
    for (;;)
    {
        const uint32_t number = uint32_t(state >> 32), next = uint32_t(state);
        if (number == 0)
            return false;
        const uint32_t pass = (number - 1) / offer.stepCount, step = (number - 1) % offer.stepCount;
        const std::vector<uint32_t>& rows = offer.rows[step];
        if (next >= rows.size())
            return false;
        if (offer.offer.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
        {
            OptimiseRow(shared, workspace, offer.end, pass, rows[next], offer.threshold);
            offer.finished.fetch_add(1, std::memory_order_release);
            return true;
        }
    }
}

// Optimises one row that some band offers, looking at the bands after `from`
// first; false when no band offers one (or without a workspace).
bool OptimiseOfferedRow(SharedState& shared, CompressorWorkspace* workspace, uint32_t from)
{
    if (shared.offers == nullptr || workspace == nullptr)
        return false;
    std::vector<RowOffer>& offers = *shared.offers;
    for (size_t k = 1; k <= offers.size(); ++k)
        if (OptimiseRowOf(shared, offers[(from + k) % offers.size()], workspace))
            return true;
    return false;
}

// The band's threshold for the pass after `pass`: its blocks' average error
// times the pass's threshold factor.
int64_t NextThreshold(const BandJob& job, const BandContext& band, uint32_t pass)
{
    const CompressorParams& params = *job.params;
    double sum = 0;
    for (uint32_t r = band.first; r < band.end; ++r)
        for (uint32_t c = 0; c < params.blocksPerRow; ++c)
            sum += double(job.stats->At(r, c).CurrentPair().error);
    const double average = std::round(sum / (double(band.end - band.first) * params.blocksPerRow));
    return int64_t(average * double((*job.passes)[pass].thresholdFactor));
}

// Every pass over the band's rows in visit order, on this thread alone.
void OptimiseBandInVisitOrder(SharedState& shared, const BandContext& band, CompressorWorkspace* workspace)
{
    const bool waits = shared.job->params->blockRows > 1;
    const uint32_t last = band.end - 1;
    const size_t passCount = shared.job->passes->size();
    int64_t threshold = 0;
    for (uint32_t p = 0; p < passCount; ++p)
    {
        for (uint32_t j = band.first; j < band.end; ++j)
        {
            const uint32_t r = VisitedAt(j, band.first, band.end);
            if (waits && r == band.first)
                Wait(shared, *band.previousLast, int32_t(p));
            if (waits && r == last)
                Wait(shared, *band.nextFirst, int32_t(p + 1));
            OptimiseRow(shared, workspace, band.end, p, r, threshold);
            if (r == band.first)
                Publish(shared, *band.ownFirst, int32_t(p + 1));
            if (r == last)
                Publish(shared, *band.ownLast, int32_t(p + 1));
        }
        if (p + 1 < passCount)
            threshold = NextThreshold(*shared.job, band, p);
    }
}

// Every pass over the band's rows step by step: the band's thread takes the
// edge rows (with their waits and counters) and shares the other rows of each
// step with any thread that claims them.
void OptimiseBandInSteps(SharedState& shared, const BandContext& band, CompressorWorkspace* workspace,
                         const std::vector<std::vector<uint32_t>>& steps)
{
    const bool waits = shared.job->params->blockRows > 1;
    const uint32_t last = band.end - 1;
    const size_t passCount = shared.job->passes->size();
    RowOffer& offer = (*shared.offers)[band.index];
    auto ownRow = [&](uint32_t p, uint32_t r) {
        if (waits && r == band.first)
            Wait(shared, *band.previousLast, int32_t(p), workspace, band.index);
        if (waits && r == last)
            Wait(shared, *band.nextFirst, int32_t(p + 1), workspace, band.index);
        OptimiseRow(shared, workspace, band.end, p, r, offer.threshold);
        if (r == band.first)
            Publish(shared, *band.ownFirst, int32_t(p + 1));
        if (r == last)
            Publish(shared, *band.ownLast, int32_t(p + 1));
    };
    for (uint32_t p = 0; p < passCount; ++p)
    {
        for (uint32_t s = 0; s < offer.stepCount; ++s)
        {
            offer.finished.store(0, std::memory_order_relaxed);
            offer.offer.store(uint64_t(p * offer.stepCount + s + 1) << 32, std::memory_order_release);
            // The first row first, as the previous band waits for it; the last
            // row after the shared ones, as it waits for the next band.
            for (uint32_t r : steps[s])
                if (r == band.first)
                    ownRow(p, r);
            while (OptimiseRowOf(shared, offer, workspace))
            {
            }
            for (uint32_t r : steps[s])
                if (r == last && r != band.first)
                    ownRow(p, r);
            while (offer.finished.load(std::memory_order_acquire) < offer.rows[s].size())
                if (!OptimiseOfferedRow(shared, workspace, band.index))
                    std::this_thread::yield();
        }
        if (p + 1 < passCount)
            offer.threshold = NextThreshold(*shared.job, band, p);
    }
}

void RunAnOptimiseRegionThread(SharedState& shared, const BandContext& band)
{
    const std::unique_ptr<CompressorWorkspace> workspace = AllocateWorkspace<CompressorWorkspace>(
        shared, "Err: Failed to allocate OptimiseRegion working space!!\n");
    std::vector<std::vector<uint32_t>> steps;
    if (shared.offers != nullptr)
    {
        try
        {
            steps = GetRowSteps(band.first, band.end, shared.job->params->blockRows);
            RowOffer& offer = (*shared.offers)[band.index];
            offer.rows.resize(steps.size());
            for (size_t s = 0; s < steps.size(); ++s)
                for (uint32_t r : steps[s])
                    if (r != band.first && r + 1 != band.end)
                        offer.rows[s].push_back(r);
            offer.stepCount = uint32_t(steps.size());
            offer.end = band.end;
        }
        catch (const std::bad_alloc&)
        {
            shared.failed.store(true, std::memory_order_relaxed);
            steps.clear();
        }
    }
    if (steps.empty())
        OptimiseBandInVisitOrder(shared, band, workspace.get());
    else
        OptimiseBandInSteps(shared, band, workspace.get(), steps);
    // Help the bands still at work until every band is done.
    if (shared.offers != nullptr)
    {
        shared.bandsLeft.fetch_sub(1, std::memory_order_acq_rel);
        while (shared.bandsLeft.load(std::memory_order_acquire) > 0)
            if (!OptimiseOfferedRow(shared, workspace.get(), band.index))
                std::this_thread::yield();
    }
}

// Optimises the next row of `band` in visit order, as the band's own thread
// would, unless that row has to wait for a neighbour; false when it has to wait
// or the band has finished every pass.
bool OptimiseNextRowIfReady(SharedState& shared, BandContext& band, CompressorWorkspace* workspace)
{
    const BandJob& job = *shared.job;
    const uint32_t passCount = uint32_t(job.passes->size());
    if (band.pass == passCount)
        return false;
    const bool waits = job.params->blockRows > 1;
    const uint32_t p = band.pass, last = band.end - 1;
    const uint32_t r = VisitedAt(band.first + band.position, band.first, band.end);
    if (waits && r == band.first && band.previousLast->value.load(std::memory_order_acquire) < int32_t(p))
        return false;
    if (waits && r == last && band.nextFirst->value.load(std::memory_order_acquire) < int32_t(p + 1))
        return false;
    OptimiseRow(shared, workspace, band.end, p, r, band.threshold);
    if (r == band.first)
        Publish(shared, *band.ownFirst, int32_t(p + 1));
    if (r == last)
        Publish(shared, *band.ownLast, int32_t(p + 1));
    if (++band.position == band.end - band.first)
    {
        if (p + 1 < passCount)
            band.threshold = NextThreshold(job, band, p);
        band.position = 0;
        ++band.pass;
    }
    return true;
}

// Bands `from` to the end on the calling thread, side by side: it takes the
// next row of any band whose neighbours are ready, and otherwise helps the
// started bands with their offered rows. Whatever order this gives, every row
// waits for the same neighbour rows as on a thread of its own, so the output
// is that of the planned layout; and as a run with a thread per band cannot
// stall, neither can this one. These bands offer no rows of their own.
void RunOptimiseRegionBandsHere(SharedState& shared, std::vector<BandContext>& contexts, size_t from)
{
    if (shared.offers != nullptr)
        shared.bandsLeft.fetch_sub(uint32_t(contexts.size() - from), std::memory_order_acq_rel);
    const std::unique_ptr<CompressorWorkspace> workspace = AllocateWorkspace<CompressorWorkspace>(
        shared, "Err: Failed to allocate OptimiseRegion working space!!\n");
    for (;;)
    {
        bool progressed = false, finished = true;
        for (size_t t = from; t < contexts.size(); ++t)
        {
            progressed = OptimiseNextRowIfReady(shared, contexts[t], workspace.get()) || progressed;
            finished = finished && contexts[t].pass == shared.job->passes->size();
        }
        if (finished)
            return;
        if (!progressed && !OptimiseOfferedRow(shared, workspace.get(), contexts[from].index))
            std::this_thread::yield();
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
        const std::unique_ptr<StatsWorkspace> workspace =
            AllocateWorkspace<StatsWorkspace>(shared, "PANIC!. Failed memory allocation in GenerateStatsSet\n");
        if (workspace == nullptr)
            return false;
        for (uint32_t phase = 0; phase < 2; ++phase)
            for (uint32_t r = 0; r < rows; ++r)
                StatsRow(shared, workspace.get(), phase, r);
        return !shared.failed.load();
    }
    const std::vector<uint32_t> bounds = GetStatisticsBandBounds(rows, BandCount(job));
    std::vector<ProgressCounter> counters(2 * (bounds.size() - 1));
    std::vector<BandContext> contexts = MakeContexts(bounds, counters);
    RunThreads(RunAGenerateStatsSetThread, RunGenerateStatsSetBandsHere, shared, contexts);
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
    std::vector<RowOffer> offers;
    if (bounds.size() > 2 && (job.hooks == nullptr || !job.hooks->ownRowsOnly))
    {
        offers = std::vector<RowOffer>(bounds.size() - 1);
        shared.offers = &offers;
        shared.bandsLeft.store(uint32_t(offers.size()));
    }
    RunThreads(RunAnOptimiseRegionThread, RunOptimiseRegionBandsHere, shared, contexts);
    return !shared.failed.load();
}

} // namespace hq
} // namespace keltexture
