// Records and steps of the high-quality KELTC compressor, shared by its files
// and its tests. The compressor gathers statistics over a window around every
// block, proposes starting colour pairs per encoding mode, orients colours A
// and B of neighbouring blocks alike, refines every block's pairs over several
// passes while judging each pair by the exact decoded error over the texels its
// colours reach, and packs the block words. The entry is HighQualityCompressor.h.
//
// Every texel access wraps around the image: the format interpolates colours
// toroidally between block centres. Colours are RGBA8 (KELTCColour).
#pragma once

#include "Codecs/KELTC/KELTCBlock.h"
#include "Codecs/KELTC/KELTCCompressorImage.h"
#include "Core/KeptMemory.h"

#include <array>
#include <cstdint>
#include <vector>

namespace keltexture::hq
{

// An error nothing has been measured for yet.
constexpr int64_t UnevaluatedError = (int64_t(1) << 62) - 1;

// The largest level; higher levels run as this one.
constexpr uint32_t MaxLevel = 6;

// Encoding modes. 4 bpp: 0 standard, 1 punch-through, 2 and 3 the same with
// the second generation's hard transition. 2 bpp: 8 direct, 9 interpolated
// from four neighbours, 10 horizontally, 11 vertically, 12-15 the same with
// hard transition.
constexpr uint32_t MaxModes = 8;
inline bool IsPunchThroughMode(uint32_t mode) { return mode == 1 || mode == 3; }
inline bool IsHardTransitionMode(uint32_t mode) { return mode < 8 ? (mode & 2) != 0 : (mode & 4) != 0; }
inline uint32_t StartIndexOfMode(uint32_t mode) { return mode & 7; }

struct CompressorParams
{
    uint8_t bitsPerPixel = 4;
    uint8_t blockWidth = 4, blockHeight = 4;
    uint8_t windowWidth = 9, windowHeight = 9;
    bool isII = false;
    uint32_t blockRows = 0, blocksPerRow = 0;

    uint32_t WindowTexels() const { return uint32_t(windowWidth) * windowHeight; }
    bool Is2bpp() const { return bitsPerPixel == 2; }
};

// The most texels a window holds: the largest block (8 x 8) doubled and one
// more texel each way. Per-block scratch of this size lives on the stack, so
// that the block loops allocate nothing.
constexpr uint32_t MaxWindowTexels = (2 * 8 + 1) * (2 * 8 + 1);

// Geometry for a bits-per-pixel code (4 or 2) over a width x height image.
CompressorParams MakeCompressorParams(uint32_t bitsPerPixel, bool isII, uint32_t width, uint32_t height);

// Statistics of one set of texels: the eigenvectors of its weighted RGBA
// covariance as rows (principal axis first), the range of its projections on
// each axis, and its mean.
struct ColourSet
{
    float axes[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float minimum[4] = {}, maximum[4] = {};
    KELTCColour mean{};
    bool singleColour = true;

    float Extent() const;
};

struct EndpointCandidate
{
    KELTCColour a{}, b{};
    int64_t error = UnevaluatedError;
    int64_t ownError = UnevaluatedError;
    int32_t variant = 0;
};

inline bool SamePair(const EndpointCandidate& x, const EndpointCandidate& y) { return x.a == y.a && x.b == y.b; }

// The starting pairs of one candidate mode of a block.
struct RepStart
{
    uint8_t mode = 0;
    uint8_t count = 0;
    uint8_t colourSet = 0; // which of the block's sets the pairs came from
    EndpointCandidate candidates[4];
};

enum ColourSetIndex : uint8_t
{
    SetWindow = 0,           // A: every window texel, weighted
    SetOpaque = 1,           // B: without transparent texels
    SetArea = 2,             // C: the block's own texels, unweighted
    SetResidual = 3,         // D: relative to the neighbours' interpolated means
    SetOpaqueResidual = 4,   // E: D without transparent texels
};

struct BlockStats
{
    ColourSet sets[5];
    uint32_t paletteCount = 0;
    KELTCColour palette[5]{};
    bool hasTransparent = false;
    uint32_t changedStamp = 0, visitedStamp = 0;
    bool structured = false, flat = false;
    RepStart starts[MaxModes];
    uint32_t currentMode = 0;

    RepStart& StartOf(uint32_t mode) { return starts[StartIndexOfMode(mode)]; }
    const RepStart& StartOf(uint32_t mode) const { return starts[StartIndexOfMode(mode)]; }
    const EndpointCandidate& CurrentPair() const { return StartOf(currentMode).candidates[0]; }
};

// The statistics of every block, row-major.
struct ImageStats
{
    uint32_t blockRows = 0, blocksPerRow = 0;
    WorkingVector<BlockStats> blocks;

    BlockStats& At(uint32_t row, uint32_t column) { return blocks[size_t(row) * blocksPerRow + column]; }
    const BlockStats& At(uint32_t row, uint32_t column) const { return blocks[size_t(row) * blocksPerRow + column]; }
    // The block at (row + dy, column + dx), wrapping around the grid.
    const BlockStats& Neighbour(uint32_t row, uint32_t column, int dy, int dx) const
    {
        return At(uint32_t((int64_t(row) + blockRows + dy) % blockRows),
                  uint32_t((int64_t(column) + blocksPerRow + dx) % blocksPerRow));
    }
};

struct PassParams
{
    uint32_t iterations = 1;
    bool clampToSet = true;
    uint32_t kept = 4;
    uint32_t perturbations = 8;
    float thresholdFactor = 0.0f;
    bool forceVisit = true;
    bool extraModes = false;
    bool hardTransitionSearch = false;
    uint32_t variantStep = 4;
    bool segmentation = false;
};

// Optimisation passes of a level (levels above MaxLevel count as MaxLevel).
uint32_t GetPassCount(uint32_t level, bool isII);

// Parameters of pass `pass`; `previous` is pass - 1's record (ignored for
// pass 0).
PassParams SetUpPassParameters(uint32_t level, uint32_t passCount, uint32_t pass, const CompressorParams& params,
                               const PassParams& previous);
std::vector<PassParams> SetUpAllPasses(uint32_t level, const CompressorParams& params);

// Candidate modes of a block, in the order its starts are stored.
uint32_t GetCandidateModes(const CompressorParams& params, bool extraModes, uint32_t (&modes)[MaxModes]);

// Window weights (separable kernel, summing to 1) and the block's own texels.
std::vector<float> BuildWindowWeights(const CompressorParams& params);
std::vector<uint8_t> BuildBlockAreaMask(const CompressorParams& params);

// The window of the block at (row, column): windowHeight rows of windowWidth
// texels centred on the block's centre, wrapping around the image.
void GetWindowPixels(const CompressorImage& image, uint32_t row, uint32_t column, const CompressorParams& params,
                     std::vector<KELTCColour>& window);

// ---- Colour-pair quantisation ----

// Alpha levels: table 0 either colour of the first generation, table 1 colour
// A of the second, table 2 colour B of the second.
uint8_t QuantiseAlpha(float value, uint32_t table);

// The nearest pair representable in a colour word; rounding never pulls the
// two colours together.
void QuantiseColourPair(bool isII, const float (&a)[4], const float (&b)[4], KELTCColour& outA, KELTCColour& outB);
void QuantiseColourPair(bool isII, const KELTCColour& a, const KELTCColour& b, KELTCColour& outA, KELTCColour& outB);

// One option of the flat-colour tables: the squared error of the value the
// option's pair decodes to at the option's weight, and the pair's channel.
struct FlatOption
{
    uint8_t error, a, b;
};
using FlatEntry = std::array<FlatOption, 11>;

// Flat-colour tables by the precisions of colour A and colour B in a channel.
enum FlatTable : uint32_t
{
    FlatT0, // 4 / 4 bits
    FlatT1, // 4 / 5
    FlatT2, // 3 / 4
    FlatT3, // alpha, first generation
    FlatT4, // alpha, second generation (A and B on interleaved levels)
    FlatT5, // 5 / 5
    FlatT6, // 3 / 5
    FlatTableCount
};
const FlatEntry& GetFlatEntry(FlatTable table, uint8_t value);
// Weight of each option in eighths.
constexpr uint8_t FlatOptionWeights[11] = {0, 3, 4, 5, 8, 3, 4, 5, 3, 4, 5};

// Chooses the option that reproduces the four channels best; returns the
// modulation index it stands for.
uint32_t PickFlatOption(const FlatEntry* (&entries)[4], bool punchThrough, uint32_t choice, KELTCColour& a,
                        KELTCColour& b);

// A pair whose mix reproduces a flat colour; choice 1 and 2 are the second and
// third choices for the middle weights.
void QuantiseFlatColour(const KELTCColour& colour, bool punchThrough, bool isII, uint32_t choice, KELTCColour& a,
                        KELTCColour& b);

// ---- Colour sets and statistics ----

// Weighted moments of a set of texels, accumulated in double precision.
struct Moments
{
    double weight = 0;
    double sum[4] = {};
    double second[4][4] = {};
    float minimum[4] = {255, 255, 255, 255}, maximum[4] = {0, 0, 0, 0};
    bool any = false;

    void Add(const float (&c)[4], double w);
    void Range(const float (&c)[4]);
    void Scale(double factor);
};

// Eigenvectors (rows, by descending eigenvalue) of a symmetric 4 x 4 matrix
// by cyclic Jacobi rotations with a fixed sweep count.
void SymmetricEigenvectors(const double (&matrix)[4][4], float (&axes)[4][4], double (&values)[4]);

// Axes from the moments' covariance (or the identity for a single colour),
// the packed mean, and emptied ranges.
void FinishColourSet(const Moments& moments, ColourSet& set);
void ExtendColourSet(ColourSet& set, const float (&colour)[4]);

// Per-thread scratch for the statistics.
struct StatsWorkspace
{
    std::vector<KELTCColour> window;
    std::vector<uint8_t> labels, fillOrder;
    std::vector<uint8_t> lineFlags; // two per texel: horizontal, vertical
    std::vector<uint8_t> stack;
    std::vector<float> residuals;   // interior residuals, 4 per texel
    std::vector<uint8_t> interiorTransparent;

    explicit StatsWorkspace(const CompressorParams& params);
};

bool IsTransparentTexel(const KELTCColour& c, const CompressorParams& params);

void ComputeWindowStats(StatsWorkspace& workspace, const CompressorParams& params, const std::vector<uint8_t>& mask,
                        const std::vector<float>& weights, BlockStats& stats);
void ComputeNeighbourStats(StatsWorkspace& workspace, const CompressorParams& params,
                           const std::vector<float>& weights, const KELTCColour (&means)[3][3], BlockStats& stats);
// Regions of the window; labels and the fill order are written to the
// workspace.
uint32_t SegmentWindow(const std::vector<KELTCColour>& window, const CompressorParams& params,
                       std::vector<uint8_t>& labels, std::vector<uint8_t>& fillOrder, StatsWorkspace& scratch);

struct StatsInputs
{
    const CompressorImage* image;
    const CompressorParams* params;
    const std::vector<uint8_t>* mask;
    const std::vector<float>* searchWeights;
    const std::vector<float>* statsWeights;
};
// Phase 0 (own window) or phase 1 (needs the neighbours' phase-0 means) of one
// block.
void GenerateBlockStats(uint32_t phase, const StatsInputs& inputs, StatsWorkspace& workspace, uint32_t row,
                        uint32_t column, ImageStats& stats);

// ---- Representative starts ----

float FitModulationLevels(const float* projections, const float* weights, uint32_t count, float lowest,
                          float highest, float& low, float& high);
void FindRepEndpoints(const CompressorParams& params, bool skipTransparent, const std::vector<KELTCColour>& window,
                      const std::vector<float>& weights, const ColourSet& set, const float (&axis)[4],
                      KELTCColour& a, KELTCColour& b);
uint32_t FindBlockPalette(const ColourSet& set, const std::vector<KELTCColour>& window, KELTCColour (&palette)[5]);
void PairsFromPalette(const KELTCColour* palette, uint32_t count, uint32_t row, uint32_t column, RepStart& start);
uint32_t RemoveDuplicatePairs(EndpointCandidate* candidates, uint32_t count);
void SetUpStandardRepStarts(BlockStats& stats, uint32_t row, uint32_t column, const CompressorParams& params,
                            const std::vector<KELTCColour>& window, const std::vector<float>& weights);

// ---- A/B orientation ----

struct Pair
{
    KELTCColour a, b;
};
struct OrientationFlags
{
    WorkingVector<uint8_t> swapCurrent, alternativeDisagrees;
};
// Greedy clustering of the block graph; empty flags for a single block.
OrientationFlags BuildOrientationGraph(uint32_t blocksPerRow, uint32_t blockRows, const WorkingVector<Pair>& current,
                                       const WorkingVector<Pair>& alternative);
// Blocks are oriented and quantised on the library's pool under `maxThreads`
// (0: all its workers, 1: the calling thread only). Throws std::bad_alloc when
// memory runs short, never leaving a step out.
void OrientEndpoints(const CompressorParams& params, ImageStats& stats, uint32_t maxThreads = 1);

// ---- Texel evaluation and block packing ----

// A block and its eight neighbours as one visit sees them; slot
// (dy + 1) * 3 + (dx + 1). Slots that are the centre block itself (in images
// one block wide or high) follow the candidate under evaluation.
struct Neighbourhood
{
    KELTCUnpackedColour a[9], b[9];
    uint32_t mode[9];
    bool followsCentre[9];
    bool allFlat;
};
constexpr uint32_t CentreSlot = 4;

// The colours of a pair as the decoder reads them back from a colour word.
void UnpackPair(bool isII, const KELTCColour& a, const KELTCColour& b, KELTCUnpackedColour& outA,
                KELTCUnpackedColour& outB);
Neighbourhood GatherNeighbourhood(const ImageStats& stats, const CompressorParams& params, uint32_t row,
                                  uint32_t column);

// How the decoder forms one window texel.
enum class TexelKind : uint8_t
{
    Interpolated, // bilinear colours of the quad
    HardOwn,      // hard transition: the own block's colours
    HardPalette,  // hard transition, punch-through: the quad's local palette
};

struct TexelRecord
{
    uint8_t cls;      // 0 window border, 1 the block's own texels, 2 the rest
    TexelKind kind;
    uint8_t role;     // 2 bpp: 0 stored, 1 direct, 2 four neighbours, 3 horizontal, 4 vertical
    bool punch;       // the texel's block is in a punch-through mode
    uint8_t ownSlot;
    uint8_t corner[4];       // slots of P, Q, R, S
    uint8_t cornerWeight[4]; // the decoder's bilinear weights
    uint8_t palette[4];      // by index: slot * 2 + (1 for colour B)
    // Sums of the corners that do not follow the centre, per channel, and
    // the weight of those that do.
    int32_t fixedA[4], fixedB[4], centreWeight;
};

// Records for the centre block in `mode`; bits 0, 1 and 2 of `variant`
// toggle the hard-transition bit of the upper-left, upper and left
// neighbours.
void SetUpTexelInterpolation(uint32_t mode, const Neighbourhood& neighbourhood, uint32_t variant,
                             const CompressorParams& params, std::vector<TexelRecord>& records);

// What the evaluation chose for every window texel.
struct TexelChoice
{
    uint8_t index;   // the decoder's 2-bit index (2 bpp direct: 0 or 3)
    uint8_t weight;  // modulation weight in eighths
    int16_t colour[4];
    float coefA, coefB; // share of the centre's colours A and B in the texel
    float omega;        // least-squares weight
};

struct Evaluation
{
    int64_t error = 0, ownError = 0;
};

// Chooses every texel's index against the candidate pair of the centre block
// and sums the errors of the texels the centre's colours reach (and of the
// window border when `includeBorder` is set). `labels` and `fillOrder`
// switch on the region-wise choice of the 4 bpp segmented evaluation.
Evaluation EvaluateCandidate(const CompressorParams& params, const std::vector<TexelRecord>& records,
                             const Neighbourhood& neighbourhood, const std::vector<KELTCColour>& window,
                             const KELTCColour& a, const KELTCColour& b, bool includeBorder,
                             const std::vector<uint8_t>* labels, const std::vector<uint8_t>* fillOrder,
                             std::vector<TexelChoice>& choices);

// Error of a texel against a colour; alpha counts 30 times where the texel is
// fully transparent or opaque.
int64_t TexelError(const KELTCColour& texel, const int16_t (&colour)[4]);

// Index between four level errors: ties go to 0 over 3, 2 over 1, inner over
// outer.
uint32_t ChooseIndex4bpp(const int64_t (&errors)[4]);

// The block's 64-bit word: modulation word then colour word.
struct BlockWords
{
    uint32_t modulation, colour;
};
BlockWords PackLocalBlock(const CompressorImage& image, const ImageStats& stats, const CompressorParams& params,
                          uint32_t row, uint32_t column, std::vector<TexelRecord>& records,
                          std::vector<KELTCColour>& window, std::vector<TexelChoice>& choices);

} // namespace keltexture::hq

namespace keltexture::hq
{

// ---- Region optimisation ----

// Scratch of one thread: the window and its records, and the candidate lists
// of one visit. The lists grow as needed (a mode refines at most 27 pairs per
// variant over 8 variants).
struct CompressorWorkspace
{
    std::vector<KELTCColour> window;
    std::vector<TexelRecord> records;
    std::vector<TexelChoice> choices;
    std::vector<uint8_t> labels, fillOrder;
    StatsWorkspace segmentation;
    std::vector<EndpointCandidate> working, refined;
    std::vector<EndpointCandidate> sortScratch; // the merge buffer of SortCandidates
    std::vector<Pair> tabu;

    explicit CompressorWorkspace(const CompressorParams& params);
};

// Stable merge sort by error, then own-area error, both ascending, with
// `scratch` as its buffer (grown to the list's length when shorter, so a
// workspace's buffer stops growing after its first visits).
void SortCandidates(std::vector<EndpointCandidate>& list, std::vector<EndpointCandidate>& scratch);

enum class StepStatus
{
    Solved,
    Converged,
    OnlyA,
    OnlyB,
    Dependent,
};
// Least-squares changes of colours A and B from the evaluation's choices.
StepStatus SolveEndpointStep(const std::vector<TexelRecord>& records, const std::vector<TexelChoice>& choices,
                             const std::vector<KELTCColour>& window, float (&stepA)[4], float (&stepB)[4]);

enum class LimitResult
{
    Continue,
    Converged,
    LastStep,
};
LimitResult LimitStep(StepStatus status, const float (&a)[4], const float (&b)[4], float (&stepA)[4],
                      float (&stepB)[4], float (&newA)[4], float (&newB)[4]);

void ClampToColourSet(const ColourSet& set, float (&colour)[4]);

// One visit of block (row, column) at step number `step`: refines every
// searched mode's candidates and picks the block's mode.
void OptimiseRegion(const CompressorImage& image, const PassParams& pass, const CompressorParams& params,
                    uint32_t row, uint32_t column, CompressorWorkspace& workspace, uint32_t step, int64_t threshold,
                    ImageStats& stats);

} // namespace keltexture::hq
