// Region optimisation of the high-quality KELTC compressor. A visit looks at
// a block's 3 x 3 neighbourhood and, for every candidate mode, refines the
// mode's candidate pairs by an iterated weighted least-squares step on the
// decoded error over every texel the block's colours reach, keeps the best
// few pairs per mode and switches to the mode whose best pair is best.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"
#include "Core/StableSort.h"

#include <algorithm>
#include <cmath>

namespace keltexture::hq
{

namespace
{
// Refines the endpoint pairs of one block on each visit. OptimiseRegion loads the block's window
// and, for each candidate mode and texel-interpolation variant, passes the mode's stored pairs,
// the other modes' best pairs and, once that list is used up, perturbed pairs through
// RefineCandidate. Each refinement alternates three steps: EvaluateCandidate fills the workspace's
// per-texel choices, SolveEndpointStep reads those choices, and LimitStep, optional
// ClampToColourSet and quantisation produce the next pair. A tabu list in the workspace, shared by
// every refinement of one variant, ends any path that reaches a pair already visited. The
// visitedStamp and changedStamp values decide whether neighbouring blocks are visited again.
constexpr uint32_t TabuCapacity = 100;
// Upper bound on the interpolation variants tried per mode when the pass asks for a
// hard-transition search; it also scales the space reserved for the candidate buffers.
constexpr uint32_t MaxVariants = 8;
// Largest component a solved step may have; SolveEndpointStep scales a longer step down along its
// own direction, so a step whose largest component is 100 is halved.
constexpr float MaxStep = 50.0f;
// LimitStep lengthens a step whose largest component lies between 2 and this value up to it; a
// largest component of 3 is scaled by about 1.37.
constexpr float MinStep = 4.1f;
// LimitStep cuts steps longer than this down to it, and the refinement then treats that step as
// its last.
constexpr float LongStep = 32.0f;

// Pairs tried by the perturbation: colour A and B as fractions of the way
// from the best pair's A to its B.
constexpr float Perturbations[13][2] = {{0.25f, 0.75f}, {0.25f, 1.0f},   {0.0f, 0.75f},    {-0.25f, 1.25f},
                                        {-0.5f, 1.0f},  {0.0f, 1.5f},    {0.0f, 0.125f},   {0.875f, 1.0f},
                                        {1.0f, 0.0f},   {0.0f, 0.625f},  {0.375f, 1.0f},   {0.375f, 0.625f},
                                        {0.75f, 0.25f}};

// Errors below this limit are scaled up before they bound a refinement.
constexpr int64_t LimitScaleBelow = 21474836;

void ToFloat(const KELTCColour& c, float (&f)[4])
{
    for (size_t k = 0; k < 4; ++k)
        f[k] = float(c[k]);
}

// Length used by every step rule: the largest absolute component, not the Euclidean length.
float LargestComponent(const float (&v)[4])
{
    return std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3])});
}

void Scale(float (&v)[4], float factor)
{
    for (float& x : v)
        x *= factor;
}

// Interpolates each channel at fraction t. Only extrapolation, with t below 0 or above 1, can
// leave 0..255, so only then is the result clamped. For t = 1.5, channels 100 and 200 give 250,
// which stays, while 0 and 200 give 300, which clamps to 255.
void LerpColour(const KELTCColour& a, const KELTCColour& b, float t, float (&out)[4])
{
    for (size_t k = 0; k < 4; ++k)
    {
        out[k] = float(a[k]) + t * (float(b[k]) - float(a[k]));
        if (t < 0 || t > 1)
            out[k] = std::clamp(out[k], 0.0f, 255.0f);
    }
}

// Exact, order-sensitive match: (a, b) and (b, a) count as different pairs here and in InTabu.
bool InList(const std::vector<EndpointCandidate>& list, const KELTCColour& a, const KELTCColour& b)
{
    return std::any_of(list.begin(), list.end(), [&](const EndpointCandidate& c) { return c.a == a && c.b == b; });
}

bool InTabu(const std::vector<Pair>& tabu, const KELTCColour& a, const KELTCColour& b)
{
    return std::any_of(tabu.begin(), tabu.end(), [&](const Pair& p) { return p.a == a && p.b == b; });
}

// Everything one refinement needs besides the candidate.
struct RefineContext
{
    const CompressorParams& params;
    const PassParams& pass;
    const Neighbourhood& neighbourhood;
    const ColourSet& set;
    CompressorWorkspace& workspace;
    // Asks for segmented evaluation; Evaluate ignores it for 2 bpp.
    bool segmented;
    // Error at or above which a refinement stops taking steps; OptimiseRegion sets it once per
    // visit from the block's current error.
    int64_t limit;
};

// Evaluates a pair on the shared window. EvaluateCandidate also writes the per-texel choices into
// the workspace, and RefineCandidate solves each step from the evaluation it has just made.
Evaluation Evaluate(const RefineContext& ctx, const KELTCColour& a, const KELTCColour& b, bool includeBorder)
{
    CompressorWorkspace& w = ctx.workspace;
    const bool segmented = ctx.segmented && !ctx.params.Is2bpp();
    return EvaluateCandidate(ctx.params, w.records, ctx.neighbourhood, w.window, a, b, includeBorder,
                             segmented ? &w.labels : nullptr, segmented ? &w.fillOrder : nullptr, w.choices);
}

// Refines a pair in place by up to pass.iterations rounds of evaluate and step, then leaves in it
// the best pair seen, with that pair's error and ownError. Returns false without touching the
// candidate when the starting pair is already tabu, and the caller then drops it.
bool RefineCandidate(EndpointCandidate& candidate, const RefineContext& ctx)
{
    std::vector<Pair>& tabu = ctx.workspace.tabu;
    if (InTabu(tabu, candidate.a, candidate.b))
        return false;
    const uint32_t iterations = ctx.pass.iterations;
    // A one-iteration refinement takes no step, so its pair is not recorded.
    if (iterations > 1 && tabu.size() < TabuCapacity)
        tabu.push_back({candidate.a, candidate.b});

    KELTCColour a = candidate.a, b = candidate.b;
    EndpointCandidate best = candidate;
    best.error = UnevaluatedError;
    best.ownError = 0;
    bool lastIteration = false;
    for (uint32_t i = 0; i < iterations; ++i)
    {
        if (i > 0)
        {
            // A step that lands on a tabu pair has reached a path explored earlier, so the path
            // stops before that pair is evaluated again.
            if (InTabu(tabu, a, b))
                break;
            if (tabu.size() < TabuCapacity)
                tabu.push_back({a, b});
        }
        // The window border, which this block's colours do not reach, adds
        // the same error to every pair of a visit; it is left out of every
        // evaluation alike, so that the starting pair competes on equal terms
        // with the pairs the steps lead to.
        const Evaluation e = Evaluate(ctx, a, b, false);
        // Lower error wins; on equal error the pair with the larger ownError is kept.
        if (e.error < best.error || (e.error == best.error && e.ownError > best.ownError))
        {
            best.a = a, best.b = b;
            best.error = e.error, best.ownError = e.ownError;
        }
        // Stops on a perfect pair, on an error at or above the visit's limit, after a step
        // LimitStep marked as last, or when no iterations remain.
        if (e.error == 0 || e.error >= ctx.limit || lastIteration || i + 1 == iterations)
            break;

        float stepA[4], stepB[4], fa[4], fb[4], newA[4], newB[4];
        // Reads the choices Evaluate has just written for (a, b).
        const StepStatus status =
            SolveEndpointStep(ctx.workspace.records, ctx.workspace.choices, ctx.workspace.window, stepA, stepB);
        ToFloat(a, fa);
        ToFloat(b, fb);
        const LimitResult limit = LimitStep(status, fa, fb, stepA, stepB, newA, newB);
        // Converged leaves newA and newB unwritten, so the loop has to stop here.
        if (limit == LimitResult::Converged)
            break;
        lastIteration = limit == LimitResult::LastStep;
        if (ctx.pass.clampToSet)
        {
            ClampToColourSet(ctx.set, newA);
            ClampToColourSet(ctx.set, newB);
        }
        KELTCColour nextA, nextB;
        QuantiseColourPair(ctx.params.isII, newA, newB, nextA, nextB);
        // Quantisation can snap the moved colours back onto the current pair; no later step could
        // then change anything.
        if (nextA == a && nextB == b)
            break;
        a = nextA, b = nextB;
    }
    candidate.a = best.a, candidate.b = best.b;
    candidate.error = best.error, candidate.ownError = best.ownError;
    return true;
}

// Appends untried pairs to working. Mode 3 walks pairs of the block palette. Other modes place
// both colours on the line through the best pair refined in the current variant (entries from
// refinedFrom on), at the fractions in Perturbations. The caller's loop runs to the growing size
// of working, so it refines these new pairs as well.
void PerturbCandidates(const BlockStats& block, const PassParams& pass, const CompressorParams& params,
                       const RepStart& start, bool flip, CompressorWorkspace& workspace, size_t refinedFrom)
{
    std::vector<EndpointCandidate>& refined = workspace.refined;
    std::vector<EndpointCandidate>& working = workspace.working;
    // Nothing was refined in this variant, so there is no best pair to perturb.
    if (refined.size() <= refinedFrom)
        return;
    const EndpointCandidate* best = &refined[refinedFrom];
    for (size_t k = refinedFrom; k < refined.size(); ++k)
        if (refined[k].error < best->error)
            best = &refined[k];
    const EndpointCandidate base = *best;
    const ColourSet& set = block.sets[start.colourSet];
    for (uint32_t i = 0; i < pass.perturbations; ++i)
    {
        KELTCColour a, b;
        if (start.mode == 3)
        {
            const uint32_t e = block.paletteCount;
            if (e <= 1)
            {
                // With a single palette colour, i = 0 and i = 1 make the same pair, and the list
                // check below drops the second.
                if (i > 1)
                    break;
                QuantiseColourPair(true, block.palette[0], block.palette[0], a, b);
            }
            else
            {
                // Each unordered palette pair is visited twice, first in one order and then
                // reversed, so 2 * pairs indices are used.
                const uint32_t pairs = e * (e - 1) / 2;
                if (i >= 2 * pairs)
                    break;
                // Decodes k into the k-th pair (f, g) with f < g in row order. For e = 4 the order
                // is (0,1) (0,2) (0,3) (1,2) (1,3) (2,3), and k = 3 gives f = 1, g = 2.
                uint32_t k = i % pairs, f = 0;
                while (k >= e - 1 - f)
                    k -= e - 1 - f, ++f;
                const uint32_t g = f + 1 + k;
                // flip depends on the step and the block position, and swaps which half of the
                // indices uses the reversed order.
                const bool reversed = (i >= pairs) != flip;
                QuantiseColourPair(true, block.palette[reversed ? g : f], block.palette[reversed ? f : g], a, b);
            }
        }
        else
        {
            float fa[4], fb[4];
            // Uses the i-th row of Perturbations. For a channel going from 0 to 200, the row
            // {-0.25, 1.25} gives -50, clamped to 0, and 250.
            LerpColour(base.a, base.b, Perturbations[i][0], fa);
            LerpColour(base.a, base.b, Perturbations[i][1], fb);
            if (pass.clampToSet)
            {
                ClampToColourSet(set, fa);
                ClampToColourSet(set, fb);
            }
            QuantiseColourPair(params.isII, fa, fb, a, b);
            // A perturbation that quantises back to the best pair adds nothing.
            if (a == base.a && b == base.b)
                continue;
        }
        // Skips pairs already queued, and pairs already refined in any variant of this mode.
        if (InList(working, a, b) || InList(refined, a, b))
            continue;
        EndpointCandidate c;
        c.a = a, c.b = b;
        working.push_back(c);
    }
}
} // namespace

// Sizes every per-texel buffer to the window so the evaluation and step functions can index them
// by texel; the candidate lists and the tabu list only reserve space up front.
CompressorWorkspace::CompressorWorkspace(const CompressorParams& params)
    : window(params.WindowTexels()), records(params.WindowTexels()), choices(params.WindowTexels()),
      labels(params.WindowTexels()), fillOrder(params.WindowTexels()), segmentation(params)
{
    working.reserve(32);
    refined.reserve(MaxVariants * 32);
    sortScratch.reserve(MaxVariants * 32);
    tabu.reserve(TabuCapacity);
}

// Stable sort by ascending error, then ascending ownError, so of two pairs with equal keys the one
// refined earlier stays first. The scratch buffer only ever grows.
void SortCandidates(std::vector<EndpointCandidate>& list, std::vector<EndpointCandidate>& scratch)
{
    if (scratch.size() < list.size())
        scratch.resize(list.size());
    StableSortWithScratch(list.data(), list.data() + list.size(), scratch.data(),
                          [](const EndpointCandidate& x, const EndpointCandidate& y) {
                              return x.error != y.error ? x.error < y.error : x.ownError < y.ownError;
                          });
}

// Solves a weighted least-squares problem for how far to move colours A and B. Each texel with a
// nonzero class contributes its residual r = window - decoded colour, modelled as coefA * stepA +
// coefB * stepB and weighted by omega squared. The 2 x 2 normal equations [saa sag; sag sgg] are
// solved per channel by Cramer's rule, with fallbacks to moving one colour or a shared step when
// they are singular.
StepStatus SolveEndpointStep(const std::vector<TexelRecord>& records, const std::vector<TexelChoice>& choices,
                             const std::vector<KELTCColour>& window, float (&stepA)[4], float (&stepB)[4])
{
    double saa = 0, sgg = 0, sag = 0, sar[4] = {}, sgr[4] = {};
    for (size_t t = 0; t < records.size(); ++t)
    {
        if (records[t].cls == 0)
            continue;
        const TexelChoice& c = choices[t];
        const double w2 = double(c.omega) * c.omega, alpha = c.coefA, gamma = c.coefB;
        saa += w2 * alpha * alpha;
        sgg += w2 * gamma * gamma;
        sag += w2 * alpha * gamma;
        for (size_t k = 0; k < 4; ++k)
        {
            const double r = double(window[t][k]) - c.colour[k];
            sar[k] += w2 * alpha * r;
            sgr[k] += w2 * gamma * r;
        }
    }
    // A column that carries almost nothing is dropped with the cross term.
    if (saa > 100 * sgg)
        sgg = sag = 0;
    else if (sgg > 100 * saa)
        saa = sag = 0;
    // Example: saa = 500 and sgg = 4 set sgg and sag to zero, so det is 0 and the OnlyA branch
    // moves A alone, by sar / saa.
    const double det = saa * sgg - sag * sag;
    StepStatus status;
    for (size_t k = 0; k < 4; ++k)
    {
        // The branch taken does not depend on k, so every channel takes the same branch and status
        // ends equal to it.
        if (det > 0)
        {
            stepA[k] = float((sgg * sar[k] - sag * sgr[k]) / det);
            stepB[k] = float((saa * sgr[k] - sag * sar[k]) / det);
            status = StepStatus::Solved;
        }
        else if (sgg == 0 && saa > 0)
        {
            stepA[k] = float(sar[k] / saa), stepB[k] = 0;
            status = StepStatus::OnlyA;
        }
        else if (saa == 0)
        {
            stepA[k] = 0, stepB[k] = sgg > 0 ? float(sgr[k] / sgg) : 0.0f;
            status = StepStatus::OnlyB;
        }
        else
        {
            // Solves for one shared step s with stepA = stepB = s; its normal equation has the
            // coefficient saa + 2 sag + sgg.
            stepA[k] = stepB[k] = float((sar[k] + sgr[k]) / (saa + 2 * sag + sgg));
            status = StepStatus::Dependent;
        }
    }
    // Scales each step down until its largest component is at most MaxStep, keeping its direction.
    for (float(*step)[4] : {&stepA, &stepB})
    {
        const float m = LargestComponent(*step);
        if (m > MaxStep)
            Scale(*step, MaxStep / m);
    }
    // Only a solved two-colour step with every component below 1 counts as converged.
    if (status == StepStatus::Solved && LargestComponent(stepA) < 1 && LargestComponent(stepB) < 1)
        status = StepStatus::Converged;
    return status;
}

// Applies the length rules to both steps, then builds the moved colours newA and newB from a and
// b. Returns LastStep when a step had to be cut to LongStep, and Converged, with newA and newB
// unwritten, when the solver reported convergence.
LimitResult LimitStep(StepStatus status, const float (&a)[4], const float (&b)[4], float (&stepA)[4],
                      float (&stepB)[4], float (&newA)[4], float (&newB)[4])
{
    LimitResult result = LimitResult::Continue;
    for (float(*step)[4] : {&stepA, &stepB})
    {
        const float m = LargestComponent(*step);
        // Small steps above 2 are lengthened to MinStep. Steps longer than LongStep are cut, and
        // the refinement ends after this step.
        if (m > 2 && m < MinStep)
            Scale(*step, MinStep / m);
        else if (m > LongStep)
        {
            Scale(*step, LongStep / m);
            result = LimitResult::LastStep;
        }
    }
    if (status == StepStatus::Converged)
        return LimitResult::Converged;
    // SpreadStep: one colour moves; the other follows most of the way when
    // the move widens the pair, and joins it otherwise.
    auto spread = [](const float (&moving)[4], const float (&other)[4], const float (&step)[4], float (&movedOut)[4],
                     float (&otherOut)[4]) {
        // dot is non-negative when the step points toward the other colour. Example: moving 0,
        // other 100 and step +10 give dot 1000, moved colour 10 and other 0.25 * 100 + 0.75 * 10 =
        // 32.5. With step -10 the other colour instead takes the moving colour's old value, 0.
        float dot = 0;
        for (int k = 0; k < 4; ++k)
            dot += (other[k] - moving[k]) * step[k];
        for (int k = 0; k < 4; ++k)
        {
            movedOut[k] = moving[k] + step[k];
            otherOut[k] = dot >= 0 ? 0.25f * other[k] + 0.75f * movedOut[k] : moving[k];
        }
    };
    switch (status)
    {
    case StepStatus::OnlyA:
        spread(a, b, stepA, newA, newB);
        break;
    case StepStatus::OnlyB:
        spread(b, a, stepB, newB, newA);
        break;
    default: {
        bool apart = false;
        for (int k = 0; k < 4; ++k)
        {
            newA[k] = a[k] + stepA[k];
            newB[k] = b[k] + stepB[k];
            apart = apart || std::fabs(newA[k] - newB[k]) > 16;
        }
        // When a shared-step solution leaves the colours more than 16 apart in any channel, each
        // is pulled 37.5% toward the other, so 100 and 0 become 62.5 and 37.5.
        if (status == StepStatus::Dependent && apart)
            for (int k = 0; k < 4; ++k)
            {
                const float x = newA[k], y = newB[k];
                newA[k] = 0.625f * x + 0.375f * y;
                newB[k] = 0.625f * y + 0.375f * x;
            }
        break;
    }
    }
    return result;
}

// Keeps a colour inside the set's box in the set's own axis frame. The colour is projected onto
// the four axes, each projection is clamped to [minimum, maximum], and the colour is rebuilt as
// the sum of projection times axis, which undoes the projection when the axes are orthonormal. A
// colour already inside is left exactly as it was.
void ClampToColourSet(const ColourSet& set, float (&colour)[4])
{
    float projection[4];
    bool outside = false;
    for (int k = 0; k < 4; ++k)
    {
        projection[k] = set.axes[k][0] * colour[0] + set.axes[k][1] * colour[1] + set.axes[k][2] * colour[2] +
                        set.axes[k][3] * colour[3];
        if (projection[k] < set.minimum[k] || projection[k] > set.maximum[k])
        {
            // If maximum is below minimum the range collapses to minimum, so std::clamp never gets
            // an inverted range.
            projection[k] = std::clamp(projection[k], set.minimum[k], std::max(set.minimum[k], set.maximum[k]));
            outside = true;
        }
    }
    if (!outside)
        return;
    for (int c = 0; c < 4; ++c)
    {
        colour[c] = 0;
        for (int k = 0; k < 4; ++k)
            colour[c] += projection[k] * set.axes[k][c];
    }
}

// Visits one block. It returns early unless some block in its 3 x 3 neighbourhood changed at or
// after this block's last visit. Otherwise it refines every candidate mode's pairs, stores the
// best distinct ones back in that mode's start and picks the mode with the lowest best error.
// Setting changedStamp to step lets the neighbours' next visits go ahead.
void OptimiseRegion(const CompressorImage& image, const PassParams& pass, const CompressorParams& params,
                    uint32_t row, uint32_t column, CompressorWorkspace& workspace, uint32_t step, int64_t threshold,
                    ImageStats& stats)
{
    BlockStats& block = stats.At(row, column);
    const Neighbourhood nb = GatherNeighbourhood(stats, params, row, column);
    if (!pass.forceVisit)
    {
        uint32_t latest = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                latest = std::max(latest, stats.Neighbour(row, column, dy, dx).changedStamp);
        // When latest equals visitedStamp the block is still visited, so a change made in the same
        // step as the last visit triggers another visit.
        if (latest < block.visitedStamp)
            return;
    }
    GetWindowPixels(image, row, column, params, workspace.window);
    block.visitedStamp = step;
    const bool segmented = block.structured && pass.segmentation;
    if (segmented)
        SegmentWindow(workspace.window, params, workspace.labels, workspace.fillOrder, workspace.segmentation);

    uint32_t modes[MaxModes];
    uint32_t modeCount = GetCandidateModes(params, pass.extraModes, modes);
    // A flat block tries only the first two candidate modes.
    if (block.flat)
        modeCount = std::min(modeCount, 2u);
    // The limit is the current error, at least 100, multiplied by 100 unless that product would
    // come near 2^31. An error of 5000 gives 500000; an error of 30000000 is used as it is.
    int64_t limit = std::max<int64_t>(block.CurrentPair().error, 100);
    if (limit < LimitScaleBelow)
        limit *= 100;

    bool modeChanged[MaxModes] = {};
    for (uint32_t m = 0; m < modeCount; ++m)
    {
        const uint32_t mode = modes[m];
        RepStart& start = block.StartOf(mode);
        PassParams modePass = pass;
        uint32_t variantLimit = pass.hardTransitionSearch ? MaxVariants : 1;
        // An all-flat neighbourhood gets a two-iteration refinement and a single variant.
        if (nb.allFlat)
            modePass.iterations = 2, variantLimit = 1;
        const RefineContext ctx{params, modePass, nb, block.sets[start.colourSet], workspace, segmented, limit};
        workspace.refined.clear();
        bool found = false;
        // Variants advance by variantStep, at least 1, and stop early once a pair beats the
        // threshold.
        for (uint32_t variant = 0; variant < variantLimit && !found; variant += std::max(pass.variantStep, 1u))
        {
            // Tabu entries belong to one interpolation set-up, so each variant starts with an
            // empty list.
            workspace.tabu.clear();
            SetUpTexelInterpolation(mode, nb, variant, params, workspace.records);
            std::vector<EndpointCandidate>& working = workspace.working;
            // Each variant restarts from the mode's stored pairs, while workspace.refined collects
            // results across all variants of the mode.
            working.assign(start.candidates, start.candidates + start.count);
            if (block.flat)
            {
                // Flat blocks add quantised flat colours, three choices when the whole
                // neighbourhood is flat; each copies the first candidate's other fields.
                const uint32_t choices = nb.allFlat ? 3 : 1;
                for (uint32_t q = 0; q < choices; ++q)
                {
                    EndpointCandidate c = working.empty() ? EndpointCandidate{} : working.front();
                    QuantiseFlatColour(block.sets[SetWindow].mean, mode == 1, params.isII, q, c.a, c.b);
                    if (!InList(working, c.a, c.b))
                        working.push_back(c);
                }
            }
            uint32_t allModes[MaxModes];
            const uint32_t allCount = GetCandidateModes(params, true, allModes);
            // The best stored pair of every other mode is also tried in this mode.
            for (uint32_t k = 0; k < allCount; ++k)
            {
                const RepStart& other = block.starts[k];
                if (&other == &start || other.count == 0)
                    continue;
                if (!InList(working, other.candidates[0].a, other.candidates[0].b))
                    working.push_back(other.candidates[0]);
            }
            // Marks where this variant's results begin, so PerturbCandidates perturbs only around
            // them.
            const size_t refinedFrom = workspace.refined.size();
            bool perturbed = false;
            // working can grow inside this loop because PerturbCandidates appends to it, and the
            // index loop then refines the appended pairs too.
            for (size_t k = 0; k < working.size(); ++k)
            {
                EndpointCandidate candidate = working[k];
                if (RefineCandidate(candidate, ctx))
                {
                    candidate.variant = int32_t(variant);
                    workspace.refined.push_back(candidate);
                    if (candidate.error == 0 || candidate.error < threshold)
                    {
                        found = true;
                        break;
                    }
                }
                // Perturbation runs once, after the last seeded pair, and never runs if a pair has
                // already met the threshold.
                if (!perturbed && k + 1 == working.size())
                {
                    perturbed = true;
                    const bool flip = (((step / 10) + row + column) & 1) != 0;
                    PerturbCandidates(block, modePass, params, start, flip, workspace, refinedFrom);
                }
            }
        }
        if (workspace.refined.empty())
            continue;
        SortCandidates(workspace.refined, workspace.sortScratch);
        const EndpointCandidate& best = workspace.refined.front();
        // A mode counts as changed when its best pair differs from the stored one or needs a
        // nonzero variant.
        modeChanged[m] = !SamePair(best, start.candidates[0]) || best.variant != 0;
        start.candidates[0] = best;
        uint32_t stored = 1;
        // Keeps at most pass.kept pairs, best first, skipping any pair already stored.
        for (size_t k = 1; k < workspace.refined.size() && stored < pass.kept; ++k)
        {
            bool repeat = false;
            for (uint32_t s = 0; s < stored; ++s)
                repeat = repeat || SamePair(start.candidates[s], workspace.refined[k]);
            if (!repeat)
                start.candidates[stored++] = workspace.refined[k];
        }
        start.count = uint8_t(stored);
    }

    uint32_t newMode = block.currentMode;
    int64_t bestError = 0;
    bool first = true;
    // The lowest best error wins; on a tie the current mode is kept, so switching mode needs a
    // strict improvement.
    for (uint32_t m = 0; m < modeCount; ++m)
    {
        const int64_t error = block.StartOf(modes[m]).candidates[0].error;
        if (first || error < bestError || (error == bestError && modes[m] == block.currentMode))
        {
            newMode = modes[m], bestError = error;
            first = false;
        }
    }
    // A mode switch marks the block as changed, so its neighbours are revisited.
    if (newMode != block.currentMode)
    {
        block.currentMode = newMode;
        block.changedStamp = step;
        return;
    }
    // Without a switch, the block is marked as changed only if its current mode's best pair
    // changed, or always for a single-iteration pass.
    for (uint32_t m = 0; m < modeCount; ++m)
        if (modes[m] == newMode && (modeChanged[m] || pass.iterations <= 1))
            block.changedStamp = step;
}

} // namespace keltexture::hq
