// Texel evaluation and block packing of the high-quality KELTC compressor.
// Every window texel is described once per block, mode and variant by the
// quad of blocks it decodes from, its bilinear weights and its modulation
// role; a candidate pair is then judged by the exact decoded colours of every
// texel, with the decoder's integer arithmetic, so that the measured error is
// the error of the decoded image. Packing uses the same choices.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"

#include <algorithm>
#include <cmath>

namespace keltexture::hq
{

namespace
{
// The modulation bits of a mode (without the hard-transition bit).
uint32_t ModulationKind(uint32_t mode) { return mode < 8 ? (mode & 1) : (mode & 3); }

// The centre's candidate colour A stands in for any slot that follows the centre; other slots keep
// their neighbour's current colour.
const KELTCUnpackedColour& SlotA(const Neighbourhood& nb, uint32_t slot, const KELTCUnpackedColour& centreA)
{
    return nb.followsCentre[slot] ? centreA : nb.a[slot];
}
const KELTCUnpackedColour& SlotB(const Neighbourhood& nb, uint32_t slot, const KELTCUnpackedColour& centreB)
{
    return nb.followsCentre[slot] ? centreB : nb.b[slot];
}

// Any k above 2 reads alpha.
int32_t Channel(const KELTCUnpackedColour& c, uint32_t k) { return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a; }

// Blends with w in eighths and floors the result: a 100, b 200 and w 3 give (800 + 300) >> 3 =
// 137.
int16_t Blend(int32_t a, int32_t b, int32_t w) { return int16_t((a * 8 + (b - a) * w) >> 3); }

// The texel's colours A and B (8 bits) and the centre's share in them.
struct Endpoints
{
    // Colours expanded to 8 bits; share is the fraction of them taken from the centre block's
    // endpoints, and it scales the least-squares coefficients.
    int32_t a[4], b[4];
    float share;
};

// HardPalette texels also get their own block's pair here, though LevelColour reads their levels
// from the palette instead.
Endpoints TexelEndpoints(const TexelRecord& r, const Neighbourhood& nb, const KELTCUnpackedColour& centreA,
                         const KELTCUnpackedColour& centreB, bool is2bpp)
{
    Endpoints e;
    if (r.kind == TexelKind::Interpolated)
    {
        for (uint32_t k = 0; k < 4; ++k)
        {
            // The fixed corners are already summed, so only the centre's weighted channel is added
            // per candidate.
            const int32_t va = r.fixedA[k] + r.centreWeight * Channel(centreA, k);
            const int32_t vb = r.fixedB[k] + r.centreWeight * Channel(centreB, k);
            if (is2bpp)
            {
                // The share divisor of 32 is the total corner weight here, so the shifts divide
                // and replicate bits: 32 x 31 = 992 gives 248 + 7 = 255 for a colour channel, and
                // 32 x 15 = 480 gives 240 + 15 = 255 for alpha.
                e.a[k] = k < 3 ? (va >> 2) + (va >> 7) : (va >> 1) + (va >> 5);
                e.b[k] = k < 3 ? (vb >> 2) + (vb >> 7) : (vb >> 1) + (vb >> 5);
            }
            else
            {
                // With weights totalling 16, 16 x 31 = 496 gives 248 + 7 = 255, and alpha 16 x 15
                // = 240 gives 240 + 15 = 255.
                e.a[k] = k < 3 ? (va >> 1) + (va >> 6) : va + (va >> 4);
                e.b[k] = k < 3 ? (vb >> 1) + (vb >> 6) : vb + (vb >> 4);
            }
        }
        e.share = float(r.centreWeight) / float(is2bpp ? 32 : 16);
        return e;
    }
    // Hard-transition texels take their own block's pair unblended, so the centre's share is all
    // or nothing.
    const KELTCColour a = ExpandKELTCColour(SlotA(nb, r.ownSlot, centreA));
    const KELTCColour b = ExpandKELTCColour(SlotB(nb, r.ownSlot, centreB));
    for (size_t k = 0; k < 4; ++k)
        e.a[k] = a[k], e.b[k] = b[k];
    e.share = nb.followsCentre[r.ownSlot] ? 1.0f : 0.0f;
    return e;
}

// The colour of index `index` at the texel, with the least-squares
// coefficients of the centre's colours in it.
void LevelColour(const TexelRecord& r, const Endpoints& e, const Neighbourhood& nb,
                 const KELTCUnpackedColour& centreA, const KELTCUnpackedColour& centreB, bool isII, uint32_t index,
                 TexelChoice& out)
{
    out.index = uint8_t(index);
    // 128 is the default level weight; only the punch-through transparent level lowers it to 1
    // below.
    out.omega = 128.0f;
    if (r.kind == TexelKind::HardPalette)
    {
        // Palette entries hold a slot times two plus the endpoint bit (1 for B), as built in
        // SetUpTexelInterpolation.
        const uint32_t entry = r.palette[index], slot = entry >> 1;
        const KELTCColour c =
            ExpandKELTCColour((entry & 1) != 0 ? SlotB(nb, slot, centreB) : SlotA(nb, slot, centreA));
        for (size_t k = 0; k < 4; ++k)
            out.colour[k] = c[k];
        const bool centre = nb.followsCentre[slot];
        // The colour is the centre's own A or B exactly when the slot follows the centre, so each
        // coefficient is 1 or 0.
        out.coefA = centre && (entry & 1) == 0 ? 1.0f : 0.0f;
        out.coefB = centre && (entry & 1) != 0 ? 1.0f : 0.0f;
        // Weight 8 or 0 records which endpoint was taken, as for a fully blended level.
        out.weight = (entry & 1) != 0 ? 8 : 0;
        return;
    }
    // HardOwn texels use the standard weights even in a punch-through mode.
    const bool punch = r.punch && r.kind == TexelKind::Interpolated;
    const int32_t w = (punch ? KELTCPunchThroughWeights : KELTCStandardWeights)[index];
    out.weight = uint8_t(w);
    for (uint32_t k = 0; k < 4; ++k)
        out.colour[k] = Blend(e.a[k], e.b[k], w);
    // Punch-through index 2 decodes as transparent: alpha is 0, and in KELTC II the colour is 0 as
    // well.
    if (punch && index == 2)
    {
        out.colour[3] = 0;
        if (isII)
            out.colour[0] = out.colour[1] = out.colour[2] = 0;
        out.omega = 1.0f;
    }
    // Example: w 3 and share 0.5 give coefA 0.3125 and coefB 0.1875.
    out.coefA = float(8 - w) / 8.0f * e.share;
    out.coefB = float(w) / 8.0f * e.share;
}

// Used for 2 bpp texels whose weight comes from their neighbours rather than from a stored index;
// index keeps its earlier value.
void ColourAtWeight(const Endpoints& e, int32_t w, TexelChoice& out)
{
    out.weight = uint8_t(w);
    for (uint32_t k = 0; k < 4; ++k)
        out.colour[k] = Blend(e.a[k], e.b[k], w);
    out.coefA = float(8 - w) / 8.0f * e.share;
    out.coefB = float(w) / 8.0f * e.share;
    out.omega = 128.0f;
}
} // namespace

// Packing and unpacking through the decoder's colour word rounds the pair to what the decoder will
// read, so evaluation works with quantised endpoints.
void UnpackPair(bool isII, const KELTCColour& a, const KELTCColour& b, KELTCUnpackedColour& outA,
                KELTCUnpackedColour& outB)
{
    const uint32_t word = isII ? PackKELTCIIColourWord(0, a, b) : PackKELTCIColourWord(false, a, b);
    outA = UnpackKELTCColourA(word, isII);
    outB = UnpackKELTCColourB(word, isII);
}

// Reads each of the nine blocks' current pair and mode through stats.Neighbour, unpacked as the
// decoder sees them.
Neighbourhood GatherNeighbourhood(const ImageStats& stats, const CompressorParams& params, uint32_t row,
                                  uint32_t column)
{
    Neighbourhood nb;
    nb.allFlat = true;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            // Slots run row by row from the upper-left neighbour, so the centre is slot 4.
            const uint32_t slot = uint32_t((dy + 1) * 3 + dx + 1);
            const BlockStats& block = stats.Neighbour(row, column, dy, dx);
            const EndpointCandidate& pair = block.CurrentPair();
            UnpackPair(params.isII, pair.a, pair.b, nb.a[slot], nb.b[slot]);
            nb.mode[slot] = block.currentMode;
            // A slot follows the centre when its offset is zero in each direction, or the image
            // has only one block in that direction; such slots take the candidate pair instead of
            // the stored one.
            nb.followsCentre[slot] =
                (dx == 0 || params.blocksPerRow == 1) && (dy == 0 || params.blockRows == 1);
            nb.allFlat = nb.allFlat && block.flat;
        }
    return nb;
}

// Fills one record per window texel for a centre mode and variant; records do not depend on the
// candidate pair, so one set serves every pair evaluated afterwards.
void SetUpTexelInterpolation(uint32_t mode, const Neighbourhood& nb, uint32_t variant, const CompressorParams& params,
                             std::vector<TexelRecord>& records)
{
    const bool is2bpp = params.Is2bpp();
    const uint32_t bw = params.blockWidth, bh = params.blockHeight, ww = params.windowWidth,
                   wh = params.windowHeight;
    // Position of the hard-transition bit in the mode for this bit rate.
    const uint32_t hardBit = is2bpp ? 4 : 2;
    uint32_t modes[9];
    for (uint32_t s = 0; s < 9; ++s)
        modes[s] = nb.followsCentre[s] ? mode : nb.mode[s];
    // Each set bit of variant flips the hard-transition bit of one neighbour, bit 0 the
    // upper-left, so variants 0 to 7 cover every combination.
    const uint32_t toggled[3] = {0, 1, 3}; // upper-left, upper, left
    for (uint32_t bit = 0; bit < 3; ++bit)
        if ((variant >> bit) & 1)
            modes[toggled[bit]] ^= hardBit;

    records.resize(params.WindowTexels());
    for (uint32_t wi = 0; wi < wh; ++wi)
        for (uint32_t wj = 0; wj < ww; ++wj)
        {
            TexelRecord& r = records[wi * ww + wj];
            // cls 0 is the window's outer ring, 1 the centre block's texels, 2 the rest;
            // EvaluateCandidate counts class 1 as the block's own error.
            const bool border = wi == 0 || wj == 0 || wi + 1 == wh || wj + 1 == ww;
            const bool own = wi >= bh / 2 && wi < 3 * bh / 2 && wj >= bw / 2 && wj < 3 * bw / 2;
            r.cls = border ? 0 : own ? 1 : 2;

            // The texel's own block, and its place in it.
            const uint32_t X = wj + bw / 2, Y = wi + bh / 2;
            // Window coordinates start half a block into the upper-left neighbour, so X and Y lie
            // in the 3 x 3 block grid: with 4 x 4 blocks, wi 2 and wj 7 give X 9, Y 4, slot 5, x 1
            // and y 0.
            r.ownSlot = uint8_t((Y / bh) * 3 + X / bw);
            const uint32_t x = X % bw, y = Y % bh;
            const uint32_t ownMode = modes[r.ownSlot];

            // The decoding quad: P holds the texel half a block up and left.
            const uint32_t pCol = std::min(wj / bw, 2u), pRow = std::min(wi / bh, 2u);
            // Clamping keeps Q and R inside the 3 x 3 grid; i and j are the texel's offsets from
            // P's texel.
            const uint32_t qCol = std::min(pCol + 1, 2u), rRow = std::min(pRow + 1, 2u);
            const uint32_t i = wj % bw, j = wi % bh;
            r.corner[0] = uint8_t(pRow * 3 + pCol);
            r.corner[1] = uint8_t(pRow * 3 + qCol);
            r.corner[2] = uint8_t(rRow * 3 + pCol);
            r.corner[3] = uint8_t(rRow * 3 + qCol);
            // Bilinear weights total bw x 4: with bw 4, i 1 and j 2 they are 6, 2, 6 and 2 out of
            // 16.
            r.cornerWeight[0] = uint8_t((bw - i) * (4 - j));
            r.cornerWeight[1] = uint8_t(i * (4 - j));
            r.cornerWeight[2] = uint8_t((bw - i) * j);
            r.cornerWeight[3] = uint8_t(i * j);
            r.centreWeight = 0;
            for (uint32_t k = 0; k < 4; ++k)
                r.fixedA[k] = r.fixedB[k] = 0;
            for (uint32_t c = 0; c < 4; ++c)
            {
                // Corners that follow the centre add only to centreWeight; the others are folded
                // into fixedA and fixedB once, so TexelEndpoints needs one multiply per channel
                // per candidate.
                if (nb.followsCentre[r.corner[c]])
                {
                    r.centreWeight += r.cornerWeight[c];
                    continue;
                }
                for (uint32_t k = 0; k < 4; ++k)
                {
                    r.fixedA[k] += r.cornerWeight[c] * Channel(nb.a[r.corner[c]], k);
                    r.fixedB[k] += r.cornerWeight[c] * Channel(nb.b[r.corner[c]], k);
                }
            }

            // Punch-through applies only at 4 bpp and when the own block's modulation kind is 1.
            r.punch = !is2bpp && ModulationKind(ownMode) == 1;
            // Whether the quad decodes hard is decided by corner P's mode alone, and only in KELTC
            // II.
            const bool hard = params.isII && IsHardTransitionMode(modes[r.corner[0]]);
            r.kind = TexelKind::Interpolated;
            // In a punch-through hard quad every texel except P's own reads its levels from the
            // local palette; the others use their own block's pair.
            if (hard)
                r.kind = (r.punch && (i != 0 || j != 0)) ? TexelKind::HardPalette : TexelKind::HardOwn;
            if (r.kind == TexelKind::HardPalette)
            {
                // Maps palette codes to corners in pairs: 0 and 1 to P, 2 and 3 to the
                // lower-right, 4 and 5 to the upper-right, 6 and 7 to the lower-left; the low bit
                // carries over as the A/B choice.
                const uint8_t quadSlot[8] = {r.corner[0], r.corner[0], r.corner[3], r.corner[3],
                                             r.corner[1], r.corner[1], r.corner[2], r.corner[2]};
                for (uint32_t index = 0; index < 4; ++index)
                {
                    const uint8_t entry = KELTCLocalPalette[j][i][index];
                    r.palette[index] = uint8_t(quadSlot[entry] * 2 + (entry & 1));
                }
            }

            // Role 0 stores a full index, role 1 only a choice between index 0 and 3, and roles 2
            // to 4 store nothing and are interpolated: 3 horizontally, 4 vertically, 2 from all
            // four neighbours. At 4 bpp every texel is role 0.
            r.role = 0;
            if (is2bpp)
            {
                const uint32_t kind = ModulationKind(ownMode);
                // Kind 0 stores one bit per texel; otherwise texels on even checkerboard squares
                // are stored and the odd ones take role 1 + kind.
                if (kind == 0)
                    r.role = 1;
                else if ((x + y) % 2 == 0)
                    r.role = (x == 0 && y == 0) || (kind >= 2 && x == 4 && y == 2) ? 1 : 0;
                else
                    r.role = uint8_t(1 + kind);
            }
        }
}

// Sums squared channel differences; alpha differences count 30 times where the source alpha is 0
// or 255, so source 255 against 250 adds 22500.
int64_t TexelError(const KELTCColour& texel, const int16_t (&colour)[4])
{
    int64_t error = 0;
    for (size_t k = 0; k < 3; ++k)
        error += (int64_t(texel[k]) - colour[k]) * (int64_t(texel[k]) - colour[k]);
    int64_t alpha = int64_t(texel[3]) - colour[3];
    if (texel[3] == 0 || texel[3] == 255)
        alpha *= 30;
    return error + alpha * alpha;
}

// Picks the least error; ties go to 0 over 3, to 2 over 1, and to the inner pair over the outer,
// so {5, 5, 9, 9} gives 1.
uint32_t ChooseIndex4bpp(const int64_t (&e)[4])
{
    const uint32_t outer = e[3] < e[0] ? 3 : 0;
    const uint32_t inner = e[1] < e[2] ? 1 : 2;
    return e[outer] < e[inner] ? outer : inner;
}

// Measures one candidate pair over the window: it unpacks the pair, fills choices with each
// texel's decoded level and returns the summed errors.
Evaluation EvaluateCandidate(const CompressorParams& params, const std::vector<TexelRecord>& records,
                             const Neighbourhood& nb, const std::vector<KELTCColour>& window, const KELTCColour& a,
                             const KELTCColour& b, bool includeBorder, const std::vector<uint8_t>* labels,
                             const std::vector<uint8_t>* fillOrder, std::vector<TexelChoice>& choices)
{
    // The stack arrays below need the window to have at most 17 x 9 texels.
    constexpr uint32_t MaxWindow = 17 * 9;
    const bool is2bpp = params.Is2bpp();
    const uint32_t n = params.WindowTexels();
    KELTCUnpackedColour centreA, centreB;
    UnpackPair(params.isII, a, b, centreA, centreB);
    choices.resize(n);
    Evaluation result;
    // ownError counts only the centre block's texels; error adds class 2 and, with includeBorder,
    // the ring too.
    auto add = [&](uint32_t t, int64_t error) {
        if (records[t].cls == 1)
            result.ownError += error;
        if (records[t].cls != 0 || includeBorder)
            result.error += error;
    };

    // Every texel's colours A and B, once per evaluation.
    Endpoints endpoints[MaxWindow];
    // At 2 bpp every texel is chosen and may feed a neighbour's interpolation, so ring texels need
    // endpoints even when they are not scored.
    for (uint32_t t = 0; t < n; ++t)
        if (is2bpp || records[t].cls != 0 || includeBorder)
            endpoints[t] = TexelEndpoints(records[t], nb, centreA, centreB, is2bpp);

    // The four level errors of a texel against a target; `pick` chooses by
    // the rules of its role, `take` stores the chosen level.
    auto levelErrors = [&](uint32_t t, const KELTCColour& target, int64_t (&errors)[4]) {
        TexelChoice level;
        for (uint32_t index = 0; index < 4; ++index)
        {
            LevelColour(records[t], endpoints[t], nb, centreA, centreB, params.isII, index, level);
            errors[index] = TexelError(target, level.colour);
        }
    };
    // Role 1 texels may only take index 0 or 3; a tie keeps 0.
    auto pick = [&](const TexelRecord& r, const int64_t (&errors)[4]) -> uint32_t {
        if (is2bpp && r.role == 1)
            return errors[0] < errors[3] ? 0 : 3;
        return ChooseIndex4bpp(errors);
    };
    auto take = [&](uint32_t t, uint32_t index) {
        LevelColour(records[t], endpoints[t], nb, centreA, centreB, params.isII, index, choices[t]);
    };

    if (!is2bpp)
    {
        // With a segmentation, interpolated texels off the ring get their index per region below;
        // their level errors are kept for that.
        const bool segmented = labels != nullptr && fillOrder != nullptr;
        int64_t errors[MaxWindow][4];
        for (uint32_t t = 0; t < n; ++t)
        {
            if (records[t].cls == 0 && !includeBorder)
                continue;
            levelErrors(t, window[t], errors[t]);
            const bool shared = segmented && records[t].cls != 0 && records[t].kind == TexelKind::Interpolated;
            if (shared)
                continue;
            const uint32_t index = pick(records[t], errors[t]);
            take(t, index);
            add(t, errors[t][index]);
        }
        if (!segmented)
            return result;
        // Region by region in fill order: the free texels of one region share
        // one index per kind (standard or punch-through); on a tie index 3 is
        // preferred, then the lower index.
        for (uint32_t start = 0; start < n;)
        {
            uint32_t end = start;
            // A region is a run of consecutive fill-order entries with the same label, so
            // fillOrder must list each region's texels together.
            while (end < n && (*labels)[(*fillOrder)[end]] == (*labels)[(*fillOrder)[start]])
                ++end;
            // Row 0 sums standard texels and row 1 punch-through ones, as they decode the same
            // index with different weights.
            int64_t sums[2][4] = {};
            for (uint32_t k = start; k < end; ++k)
            {
                const uint32_t t = (*fillOrder)[k];
                // Ring texels and hard-transition texels keep the per-texel choice made above.
                if (records[t].cls != 0 && records[t].kind == TexelKind::Interpolated)
                    for (uint32_t index = 0; index < 4; ++index)
                        sums[records[t].punch][index] += errors[t][index];
            }
            uint32_t shared[2] = {3, 3};
            for (uint32_t kind = 0; kind < 2; ++kind)
                for (uint32_t index = 0; index < 3; ++index)
                    if (sums[kind][index] < sums[kind][shared[kind]])
                        shared[kind] = index;
            for (uint32_t k = start; k < end; ++k)
            {
                const uint32_t t = (*fillOrder)[k];
                if (records[t].cls == 0 || records[t].kind != TexelKind::Interpolated)
                    continue;
                const uint32_t index = shared[records[t].punch];
                take(t, index);
                add(t, errors[t][index]);
            }
            start = end;
        }
        return result;
    }

    // 2 bpp: stored and direct texels first, then the interpolated ones from
    // their neighbours; the residuals of the interpolated texels then pull
    // their stored neighbours once more.
    const int32_t ww = params.windowWidth, wh = params.windowHeight;
    // pull[t] gathers the residuals of the interpolated texels that read texel t.
    int32_t pull[MaxWindow][5] = {}; // four residual sums and a count per texel
    // A neighbour outside the window is replaced by the one opposite, which keeps the checkerboard
    // parity, so the weight read is that of a texel chosen in the first pass.
    auto neighbourWeight = [&](int32_t wi, int32_t wj, int32_t di, int32_t dj) {
        int32_t i = wi + di, j = wj + dj;
        if (i < 0 || i >= wh || j < 0 || j >= ww)
            i = wi - di, j = wj - dj; // the missing neighbour takes the opposite one's place
        return int32_t(choices[size_t(i * ww + j)].weight);
    };
    auto interpolatedWeight = [&](uint32_t t) {
        const int32_t wi = int32_t(t) / ww, wj = int32_t(t) % ww;
        switch (records[t].role)
        {
        // Example: left weight 8 and right weight 3 give (8 + 3 + 1) / 2 = 6.
        case 3:
            return (neighbourWeight(wi, wj, 0, -1) + neighbourWeight(wi, wj, 0, 1) + 1) / 2;
        case 4:
            return (neighbourWeight(wi, wj, -1, 0) + neighbourWeight(wi, wj, 1, 0) + 1) / 2;
        default:
            return (neighbourWeight(wi, wj, 0, -1) + neighbourWeight(wi, wj, 0, 1) + neighbourWeight(wi, wj, -1, 0) +
                    neighbourWeight(wi, wj, 1, 0) + 2) /
                   4;
        }
    };
    // Rounds p / q to nearest, halves away from zero (q > 0).
    auto roundedQuotient = [](int32_t p, int32_t q) { return p >= 0 ? (2 * p + q) / (2 * q) : -((-2 * p + q) / (2 * q)); };

    // First pass: stored texels against their own pixels, so the interpolated ones have weights to
    // read.
    for (uint32_t t = 0; t < n; ++t)
        if (records[t].role <= 1)
        {
            int64_t errors[4];
            levelErrors(t, window[t], errors);
            take(t, pick(records[t], errors));
        }
    // Each interpolated texel's residual (pixel minus decoded colour) is added to the stored
    // texels it reads; neighbours outside the window are skipped here rather than mirrored.
    for (uint32_t t = 0; t < n; ++t)
        if (records[t].role >= 2)
        {
            ColourAtWeight(endpoints[t], interpolatedWeight(t), choices[t]);
            const int32_t wi = int32_t(t) / ww, wj = int32_t(t) % ww;
            const int32_t offsets[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
            const uint32_t from = records[t].role == 4 ? 2 : 0, to = records[t].role == 3 ? 2 : 4;
            for (uint32_t o = from; o < to; ++o)
            {
                const int32_t i = wi + offsets[o][0], j = wj + offsets[o][1];
                if (i < 0 || i >= wh || j < 0 || j >= ww)
                    continue;
                int32_t* p = pull[i * ww + j];
                for (uint32_t k = 0; k < 4; ++k)
                    p[k] += int32_t(window[t][k]) - choices[t].colour[k];
                ++p[4];
            }
        }
    // Stored texels are chosen again against their pixel moved by half the average pulled
    // residual, but are still scored against the pixel itself.
    for (uint32_t t = 0; t < n; ++t)
        if (records[t].role <= 1)
        {
            const int32_t* p = pull[t];
            KELTCColour target = window[t];
            // Example: residual sums of 12 over 3 neighbours move the target by
            // roundedQuotient(12, 6) = 2; -5 over 1 moves it by -3, as halves round away from
            // zero.
            if (p[4] > 0)
                for (uint32_t k = 0; k < 4; ++k)
                    target[k] = uint8_t(std::clamp(int32_t(window[t][k]) + roundedQuotient(p[k], 2 * p[4]), 0, 255));
            int64_t errors[4];
            levelErrors(t, target, errors);
            take(t, pick(records[t], errors));
            add(t, TexelError(window[t], choices[t].colour));
        }
    // Interpolated texels are recomputed from the re-chosen stored weights, so their scored
    // colours follow the final indices.
    for (uint32_t t = 0; t < n; ++t)
        if (records[t].role >= 2)
        {
            ColourAtWeight(endpoints[t], interpolatedWeight(t), choices[t]);
            add(t, TexelError(window[t], choices[t].colour));
        }
    return result;
}

// Re-evaluates the block's current pair with variant 0 and no segmentation, then packs the chosen
// indices of the centre block's texels.
BlockWords PackLocalBlock(const CompressorImage& image, const ImageStats& stats, const CompressorParams& params,
                          uint32_t row, uint32_t column, std::vector<TexelRecord>& records,
                          std::vector<KELTCColour>& window, std::vector<TexelChoice>& choices)
{
    GetWindowPixels(image, row, column, params, window);
    const Neighbourhood nb = GatherNeighbourhood(stats, params, row, column);
    const BlockStats& block = stats.At(row, column);
    const uint32_t mode = block.currentMode;
    SetUpTexelInterpolation(mode, nb, 0, params, records);
    const EndpointCandidate& pair = block.CurrentPair();
    EvaluateCandidate(params, records, nb, window, pair.a, pair.b, false, nullptr, nullptr, choices);

    uint32_t modulation = 0, bit = 0;
    // Class 1 texels come in window raster order, which is the block's row-major order, so the bit
    // position follows that order.
    for (uint32_t t = 0; t < params.WindowTexels(); ++t)
    {
        if (records[t].cls != 1)
            continue;
        const uint32_t index = choices[t].index;
        // Role 0 takes 2 bits; role 1 in kind 0 takes one bit (index 3 gives 1); role 1 otherwise
        // puts bit 1 of the index in a 2-bit field; interpolated texels take none.
        if (!params.Is2bpp() || records[t].role == 0)
            modulation |= index << bit, bit += 2;
        else if (records[t].role == 1 && (mode & 3) == 0)
            modulation |= (index >> 1) << bit, bit += 1;
        else if (records[t].role == 1)
            modulation |= (index & 2) << bit, bit += 2;
    }
    // With 8 x 4 blocks the stored texels fill 2-bit fields in raster order, so bit 0 is the low
    // bit of the (0,0) field and bit 20 that of the (4,2) field, both left free by role 1.
    if (params.Is2bpp() && (mode & 3) >= 2)
        modulation |= 1u | ((mode & 3) == 3 ? 1u << 20 : 0u);

    // For modes below 8 only bit 0 counts; above that, either of the two low bits.
    const bool modeFlag = mode < 8 ? (mode & 1) != 0 : (mode & 3) != 0;
    uint32_t colour;
    // KELTC II takes the mode flag in bit 0 and the hard-transition flag in bit 15 of the flag
    // argument.
    if (params.isII)
        colour = PackKELTCIIColourWord((modeFlag ? 1u : 0u) | (IsHardTransitionMode(mode) ? 1u << 15 : 0u), pair.a,
                                       pair.b);
    else
        colour = PackKELTCIColourWord(modeFlag, pair.a, pair.b);
    return {modulation, colour};
}

} // namespace keltexture::hq
