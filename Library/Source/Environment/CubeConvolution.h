// Cube-map convolutions for image-based lighting: the cosine-weighted
// diffuse-irradiance integral over a fixed hemisphere table, and the GGX
// (Trowbridge-Reitz) prefiltered-specular integral by importance sampling on
// a Hammersley point set, reading the source MIP level whose texel matches
// each sample's solid angle ("Real Shading in Unreal Engine 4", Karis 2013;
// "GPU-Based Importance Sampling", Colbert and Krivanek, GPU Gems 3, 2007).
//
// Every kernel fills a band of rows of one face of one output MIP level of
// one array member and is a pure function of its arguments, so the
// operations run one band per task on the thread pool and the result does
// not depend on how many workers there are or how the rows are split. All arithmetic is single precision in the order written
// here (the build forbids contraction into fused multiply-adds), so results
// are reproducible to the bit.
#pragma once

#include "Environment/CubeSampling.h"
#include "Operations/TexelFrame.h"
#include "Operations/TexelSamplers.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace keltexture
{

// 2 pi, pi / 2 and pi as the nearest floats.
constexpr float TwoPiFloat = 6.2831855f;
constexpr float HalfPiFloat = 1.5707964f;
constexpr float PiFloat = 3.1415927f;
constexpr double PiDouble = 3.141592653589793;

using Vector3 = std::array<float, 3>;

// An orthonormal frame around a unit direction d: r and b span the plane
// perpendicular to d. The helper axis is z unless d lies within about 2.6
// degrees of it.
struct TangentFrame
{
    Vector3 r, b, d;
};

inline TangentFrame MakeTangentFrame(const Vector3& d)
{
    const Vector3 up = std::fabs(d[2]) < 0.999f ? Vector3{0.0f, 0.0f, 1.0f} : Vector3{1.0f, 0.0f, 0.0f};
    Vector3 r = {up[1] * d[2] - up[2] * d[1], up[2] * d[0] - up[0] * d[2], up[0] * d[1] - up[1] * d[0]};
    const float scale = 1.0f / std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    r = {r[0] * scale, r[1] * scale, r[2] * scale};
    const Vector3 b = {d[1] * r[2] - d[2] * r[1], d[2] * r[0] - d[0] * r[2], d[0] * r[1] - d[1] * r[0]};
    return {r, b, d};
}

// x r + y b + z d.
inline Vector3 FromTangentSpace(const TangentFrame& frame, float x, float y, float z)
{
    Vector3 w;
    for (int i = 0; i < 3; ++i)
        w[i] = x * frame.r[i] + y * frame.b[i] + z * frame.d[i];
    return w;
}

// The face a direction points at, and the face coordinates u, v in [0, 1] of
// the point where it leaves the cube. The largest component picks the axis,
// ties going to z, then y, then x; a zero component counts as positive.
struct CubeFacePoint
{
    uint32_t face;
    float u, v;
};

inline CubeFacePoint SelectCubeFace(const Vector3& w)
{
    const float ax = std::fabs(w[0]), ay = std::fabs(w[1]), az = std::fabs(w[2]);
    uint32_t face;
    float major, uNumerator, vNumerator;
    if (az >= ax && az >= ay)
    {
        face = w[2] >= 0.0f ? 4 : 5;
        major = az;
        uNumerator = w[2] >= 0.0f ? w[0] : -w[0];
        vNumerator = -w[1];
    }
    else if (ay >= ax)
    {
        face = w[1] >= 0.0f ? 2 : 3;
        major = ay;
        uNumerator = w[0];
        vNumerator = w[1] >= 0.0f ? w[2] : -w[2];
    }
    else
    {
        face = w[0] >= 0.0f ? 0 : 1;
        major = ax;
        uNumerator = w[0] >= 0.0f ? -w[2] : w[2];
        vNumerator = -w[1];
    }
    const float m = 0.5f / major;
    return {face, m * uNumerator + 0.5f, m * vNumerator + 0.5f};
}

// SelectCubeFace for four directions: the same choice of face (clearing the
// sign bit is fabs) and the same arithmetic for u and v.
inline void SelectCubeFaces(FloatLanes wx, FloatLanes wy, FloatLanes wz, IntLanes& face, FloatLanes& u,
                            FloatLanes& v)
{
    const IntLanes magnitude = Broadcast(int32_t(0x7FFFFFFF));
    const FloatLanes ax = FloatLanes(IntLanes(wx) & magnitude);
    const FloatLanes ay = FloatLanes(IntLanes(wy) & magnitude);
    const FloatLanes az = FloatLanes(IntLanes(wz) & magnitude);
    const FloatLanes zero = Broadcast(0.0f);
    const IntLanes zMajor = (az >= ax) & (az >= ay);
    const IntLanes yMajor = ~zMajor & (ay >= ax);
    const IntLanes xPositive = wx >= zero, yPositive = wy >= zero, zPositive = wz >= zero;
    face = zMajor ? (zPositive ? Broadcast(4) : Broadcast(5))
                  : (yMajor ? (yPositive ? Broadcast(2) : Broadcast(3)) : (xPositive ? Broadcast(0) : Broadcast(1)));
    const FloatLanes major = zMajor ? az : (yMajor ? ay : ax);
    const FloatLanes uNumerator = zMajor ? (zPositive ? wx : -wx) : (yMajor ? wx : (xPositive ? -wz : wz));
    const FloatLanes vNumerator = yMajor ? (yPositive ? wz : -wz) : -wy;
    const FloatLanes m = Broadcast(0.5f) / major;
    u = m * uNumerator + Broadcast(0.5f);
    v = m * vNumerator + Broadcast(0.5f);
}

// Table entries are taken in blocks of this many (a multiple of four): the
// directions and face points of a block are worked out first, four at a
// time, then sampled and summed one by one in table order.
constexpr uint32_t CubeSampleBlock = 64;

// A sampled texel channel as a float, by value (no normalisation).
template <typename T>
inline float ChannelToFloat(T value)
{
    return float(value);
}

// ---------------------------------------------------------------------------
// Diffuse irradiance

// One hemisphere direction of the irradiance table in the tangent frame of
// the output texel, with its weight cos(theta) sin(theta).
struct HemisphereSample
{
    float x, y, z, w;
};

// The table is a regular grid in (theta, phi) with a step of 1 / K, K the
// integer part of max(1, sqrt(sampleCount)): sampleCount sets its density,
// not its size.
std::vector<HemisphereSample> BuildIrradianceSampleTable(uint32_t sampleCount);

// The source MIP level (and the blend toward the next one) that the
// irradiance kernel reads, chosen so that a source texel is about as wide as
// the table's angular step.
struct IrradianceSourceLevel
{
    uint32_t level = 0;          // the level read
    float fraction = 0.0f;       // the weight of level + 1; 0 reads one level
    uint32_t size = 0;           // face size of `level`
    uint32_t nextSize = 0;       // face size of level + 1 when it exists, else 0
};

IrradianceSourceLevel SelectIrradianceSourceLevel(uint32_t faceSize, uint32_t mipLevels, uint32_t sampleCount);

// A table of tangent-space directions as separate arrays of x, y, z (and
// weight w, 0 where the table has none), as the kernels read it, padded to a
// whole number of blocks with the direction (0, 0, 1) of weight 0.
struct SampleDirections
{
    WorkingVector<float> x, y, z, w;
    uint32_t size = 0;

    template <typename Sample>
    explicit SampleDirections(const std::vector<Sample>& samples) : size(uint32_t(samples.size()))
    {
        const size_t padded = (samples.size() + CubeSampleBlock - 1) / CubeSampleBlock * CubeSampleBlock;
        x.assign(padded, 0.0f);
        y.assign(padded, 0.0f);
        z.assign(padded, 1.0f);
        w.assign(padded, 0.0f);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            x[i] = samples[i].x;
            y[i] = samples[i].y;
            z[i] = samples[i].z;
            if constexpr (requires { samples[i].w; })
                w[i] = samples[i].w;
        }
    }

    // Entries first..first+3 as lanes.
    void Load(uint32_t first, FloatLanes& lx, FloatLanes& ly, FloatLanes& lz) const
    {
        std::memcpy(&lx, &x[first], sizeof(lx));
        std::memcpy(&ly, &y[first], sizeof(ly));
        std::memcpy(&lz, &z[first], sizeof(lz));
    }
};

// The frame's axes as lanes, and FromTangentSpace four directions at a time.
struct TangentFrameLanes
{
    FloatLanes r[3], b[3], d[3];

    explicit TangentFrameLanes(const TangentFrame& frame)
    {
        for (int i = 0; i < 3; ++i)
        {
            r[i] = Broadcast(frame.r[i]);
            b[i] = Broadcast(frame.b[i]);
            d[i] = Broadcast(frame.d[i]);
        }
    }
    void FromTangentSpace(FloatLanes x, FloatLanes y, FloatLanes z, FloatLanes (&w)[3]) const
    {
        for (int i = 0; i < 3; ++i)
            w[i] = x * r[i] + y * b[i] + z * d[i];
    }
};

// Fills rows rowBegin..rowEnd-1 of an outSize x outSize face of N floats at
// `out` (the whole face's storage): for each output texel, pi / (table size)
// times the sum over the table of the source's value along each direction
// weighted by the entry's weight. `level` and `nextLevel` are face 0 of the
// source's chosen levels of one array member (nextLevel null when the
// fraction is 0). Every texel depends only on its own position, so any
// split of the rows gives the same bytes.
template <typename T, uint32_t N>
void ConvolveDiffuseIrradianceRows(const T* level, const T* nextLevel, float* out, float levelFraction,
                                   const SampleDirections& table, uint32_t face, uint32_t size, uint32_t nextSize,
                                   uint32_t outSize, uint32_t rowBegin, uint32_t rowEnd)
{
    const uint32_t count = table.size;
    const float norm = float(PiDouble / double(count));
    const FloatLanes faceSize = Broadcast(float(size)), nextFaceSize = Broadcast(float(nextSize));
    // The face and the positions on the level and the next level of each
    // direction of a block.
    alignas(16) int32_t faces[CubeSampleBlock];
    alignas(16) float positions[4][CubeSampleBlock];
    for (uint32_t y = rowBegin; y < rowEnd; ++y)
        for (uint32_t x = 0; x < outSize; ++x)
        {
            const TangentFrameLanes frame(MakeTangentFrame(GetCubeTexelDirection(x, y, face, outSize)));
            float* texel = out + (uint64_t(y) * outSize + x) * N;
            float sum[N] = {};
            for (uint32_t first = 0; first < count; first += CubeSampleBlock)
            {
                for (uint32_t k = 0; k < CubeSampleBlock; k += 4)
                {
                    FloatLanes sx, sy, sz, w[3];
                    table.Load(first + k, sx, sy, sz);
                    frame.FromTangentSpace(sx, sy, sz, w);
                    IntLanes laneFaces;
                    FloatLanes u, v;
                    SelectCubeFaces(w[0], w[1], w[2], laneFaces, u, v);
                    const FloatLanes lanePositions[4] = {faceSize * u, faceSize * v, nextFaceSize * u,
                                                         nextFaceSize * v};
                    std::memcpy(&faces[k], &laneFaces, sizeof(laneFaces));
                    for (int i = 0; i < 4; ++i)
                        std::memcpy(&positions[i][k], &lanePositions[i], sizeof(FloatLanes));
                }
                const uint32_t n = std::min(CubeSampleBlock, count - first);
                for (uint32_t k = 0; k < n; ++k)
                {
                    T value[N];
                    const float position[2] = {positions[0][k], positions[1][k]};
                    if (nextLevel == nullptr)
                        SampleCubeFaceBilinear<T, N>(level, value, size, uint32_t(faces[k]), position);
                    else
                    {
                        const float nextPosition[2] = {positions[2][k], positions[3][k]};
                        SampleCubeFaceLevels<T, N>(level, nextLevel, value, uint32_t(faces[k]), position,
                                                   nextPosition, size, nextSize, levelFraction);
                    }
                    const float weight = table.w[first + k];
                    for (uint32_t c = 0; c < N; ++c)
                        sum[c] = ChannelToFloat(value[c]) * weight + sum[c];
                }
            }
            for (uint32_t c = 0; c < N; ++c)
                texel[c] = sum[c] * norm;
        }
}

// ---------------------------------------------------------------------------
// Prefiltered specular

// The part of a GGX importance sample that depends only on its index and the
// level's roughness: the half vector in the tangent frame of the normal.
struct SpecularSample
{
    float x, y, z;
};

// Samples first..first+count-1 of sampleCount. Sample i of n: phi =
// 2 pi i / n, and cos(theta) from the base-2 radical inverse of i through the
// inverse GGX distribution for alphaSquared.
std::vector<SpecularSample> BuildSpecularSamples(uint32_t sampleCount, float alphaSquared, uint32_t first,
                                                 uint32_t count);

// A specular task draws its samples in pieces of this many (a multiple of
// CubeSampleBlock), so its memory stays the same whatever the sample count:
// a piece's directions are 256 KB, small enough to stay in cache while every
// texel of the task's rows runs through them.
constexpr uint32_t SpecularSamplePiece = 16384;
static_assert(SpecularSamplePiece % CubeSampleBlock == 0);

// What a specular task reads of the source: face 0 of every MIP level of one
// array member, and the level-0 face size.
struct SpecularSource
{
    WorkingVector<const void*> levels; // one per source MIP level
    uint32_t faceSize = 0;           // F: the level-0 face size
    float texelSolidAngle = 0.0f;    // solid angle of one level-0 texel
};

// Roughness of output level j of a chain of n levels.
float SpecularRoughness(uint32_t level, uint32_t levelCount, bool zeroRoughnessIsExternal);

// Fills rows rowBegin..rowEnd-1 of an outSize x outSize face of N floats at
// `out` (the whole face's storage) with the environment convolved with the
// GGX lobe of alphaSquared around each texel's direction (normal = view =
// reflection), from sampleCount samples. With alphaSquared 0 each texel is
// the linear sample of source level 0 along its direction. The samples are
// made one piece at a time and every texel of the rows takes a piece before
// the next is made; each texel still sums its samples in order, so the bytes
// are those of one pass over all samples. Any split of the rows gives the
// same bytes.
template <typename T, uint32_t N>
void ConvolveSpecularRows(const SpecularSource& source, float* out, float alphaSquared, uint32_t sampleCount,
                          uint32_t outSize, uint32_t face, uint32_t rowBegin, uint32_t rowEnd)
{
    const float maxLevel = float(uint32_t(source.levels.size()) - 1);
    const FloatLanes floatSampleCount = Broadcast(float(sampleCount));
    const uint32_t F = source.faceSize;
    // Per sample of a block: the light direction's face and face
    // coordinates, n.l, and the sample's solid angle over a level-0 texel's.
    struct
    {
        alignas(16) int32_t face[CubeSampleBlock];
        alignas(16) float u[CubeSampleBlock];
        alignas(16) float v[CubeSampleBlock];
        alignas(16) float nDotL[CubeSampleBlock];
        alignas(16) float solidAngleRatio[CubeSampleBlock];
    } block;
    auto store = [](float* to, FloatLanes lanes) { std::memcpy(to, &lanes, sizeof(lanes)); };

    // The rows' texels hold their running sums; the weight sums and whether
    // a texel is done (the mirror path ends it) carry from piece to piece.
    float* rows = out + uint64_t(rowBegin) * outSize * N;
    const uint64_t texelCount = uint64_t(rowEnd - rowBegin) * outSize;
    std::fill_n(rows, texelCount * N, 0.0f);
    WorkingVector<float> weights(texelCount, 0.0f);
    WorkingVector<uint8_t> mirrored(texelCount, 0);
    // The mirror level ends each texel at its first sample that passes
    // n.l > 0, sample 0 in practice, so its pieces are one block long.
    const uint32_t pieceSize = alphaSquared == 0.0f ? CubeSampleBlock : SpecularSamplePiece;
    bool pending = true;
    for (uint32_t pieceFirst = 0; pieceFirst < sampleCount && pending; pieceFirst += pieceSize)
    {
        const SampleDirections samples(BuildSpecularSamples(sampleCount, alphaSquared, pieceFirst,
                                                            std::min(pieceSize, sampleCount - pieceFirst)));
        pending = false;
        for (uint64_t t = 0; t < texelCount; ++t)
        {
            if (mirrored[t])
                continue;
            const uint32_t x = uint32_t(t % outSize), y = rowBegin + uint32_t(t / outSize);
            const TangentFrameLanes frame(MakeTangentFrame(GetCubeTexelDirection(x, y, face, outSize)));
            const FloatLanes* n = frame.d;
            float* texel = rows + t * N;
            float sum[N];
            std::copy_n(texel, N, sum);
            float weight = weights[t];
            bool isMirrored = false;
            for (uint32_t first = 0; first < samples.size && !isMirrored; first += CubeSampleBlock)
            {
                const uint32_t count = std::min(CubeSampleBlock, samples.size - first);
                for (uint32_t k = 0; k < CubeSampleBlock; k += 4)
                {
                    FloatLanes sx, sy, sz, h[3];
                    samples.Load(first + k, sx, sy, sz);
                    frame.FromTangentSpace(sx, sy, sz, h);
                    const FloatLanes length = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
                    FloatLanes root = {};
                    for (int i = 0; i < 4; ++i)
                        root[i] = std::sqrt(length[i]);
                    const FloatLanes scale = Broadcast(1.0f) / root;
                    for (int i = 0; i < 3; ++i)
                        h[i] = h[i] * scale;
                    const FloatLanes nDotH = n[0] * h[0] + n[1] * h[1] + n[2] * h[2];
                    const FloatLanes twice = Broadcast(2.0f) * nDotH;
                    FloatLanes l[3];
                    for (int i = 0; i < 3; ++i)
                        l[i] = twice * h[i] - n[i];
                    store(&block.nDotL[k], n[0] * l[0] + n[1] * l[1] + n[2] * l[2]);
                    IntLanes faces;
                    FloatLanes u, v;
                    SelectCubeFaces(l[0], l[1], l[2], faces, u, v);
                    std::memcpy(&block.face[k], &faces, sizeof(faces));
                    store(&block.u[k], u);
                    store(&block.v[k], v);
                    // std::max(nDotH, epsilon), lane by lane.
                    const FloatLanes epsilon = Broadcast(1.1920929e-7f);
                    const FloatLanes nh = nDotH < epsilon ? epsilon : nDotH;
                    const FloatLanes d = nh * nh * Broadcast(alphaSquared - 1.0f) + Broadcast(1.0f);
                    const FloatLanes distribution = Broadcast(alphaSquared) / ((d * Broadcast(PiFloat)) * d);
                    const FloatLanes pdf = (distribution * nh) / (nh * Broadcast(4.0f));
                    const FloatLanes sampleSolidAngle = Broadcast(1.0f) / (pdf * floatSampleCount);
                    store(&block.solidAngleRatio[k], sampleSolidAngle / Broadcast(source.texelSolidAngle));
                }
                for (uint32_t k = 0; k < count; ++k)
                {
                    const float nDotL = block.nDotL[k];
                    if (!(nDotL > 0.0f))
                        continue;
                    const CubeFacePoint point = {uint32_t(block.face[k]), block.u[k], block.v[k]};
                    T value[N];
                    if (alphaSquared == 0.0f)
                    {
                        // A mirror: one linear sample of level 0, nothing more.
                        const T* level0 = static_cast<const T*>(source.levels[0]);
                        const auto* faceTexels =
                            reinterpret_cast<const Pixel<T, N>*>(level0 + uint64_t(point.face) * F * F * N);
                        SampleLinear<T, N>(faceTexels, reinterpret_cast<Pixel<T, N>*>(value), F, F, 1,
                                           float(F) * point.u, float(F) * point.v, 0.0f);
                        for (uint32_t c = 0; c < N; ++c)
                            sum[c] = ChannelToFloat(value[c]) * nDotL;
                        weight = 0.0f;
                        isMirrored = true;
                        break;
                    }
                    float lod = 0.5f * std::log2(block.solidAngleRatio[k]) + 1.0f;
                    // NaN (a degenerate pdf) reads level 0 rather than
                    // reaching the integer conversion.
                    if (lod > maxLevel)
                        lod = maxLevel;
                    else if (!(lod > 0.0f))
                        lod = 0.0f;
                    const uint32_t m = uint32_t(lod);
                    const float fraction = lod - float(m);
                    const uint32_t size = std::max(1u, F >> m);
                    const float position[2] = {float(size) * point.u, float(size) * point.v};
                    const T* level = static_cast<const T*>(source.levels[m]);
                    if (fraction == 0.0f)
                        SampleCubeFaceBilinear<T, N>(level, value, size, point.face, position);
                    else
                    {
                        const uint32_t nextSize = std::max(1u, F >> (m + 1));
                        const float nextPosition[2] = {float(nextSize) * point.u, float(nextSize) * point.v};
                        SampleCubeFaceLevels<T, N>(level, static_cast<const T*>(source.levels[m + 1]), value,
                                                   point.face, position, nextPosition, size, nextSize, fraction);
                    }
                    weight += nDotL;
                    for (uint32_t c = 0; c < N; ++c)
                        sum[c] += ChannelToFloat(value[c]) * nDotL;
                }
            }
            std::copy_n(sum, N, texel);
            weights[t] = weight;
            mirrored[t] = isMirrored;
            pending = pending || !isMirrored;
        }
    }
    for (uint64_t t = 0; t < texelCount; ++t)
        if (weights[t] > 0.0f)
            for (uint32_t c = 0; c < N; ++c)
                rows[t * N + c] /= weights[t];
}

} // namespace keltexture
