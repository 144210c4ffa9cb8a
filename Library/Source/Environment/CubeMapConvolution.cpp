// The diffuse-irradiance and prefiltered-specular operations: checks, the
// source's MIP chain, the output texture, and pool tasks over bands of rows of
// every output face, MIP level and array member running the kernels of
// CubeConvolution.h.
#include "Environment/CubeConvolution.h"
#include "Environment/EnvironmentMaps.h"
#include "Operations/Operations.h"
#include "Core/KeptMemory.h"

#include <bit>
#include <cmath>
#include <memory>

namespace keltexture
{

// Builds the sample tables and per-level parameters for the diffuse-irradiance and
// prefiltered-specular cube-map convolutions, then runs them. PrepareCubeSource checks the input
// and supplies a texture with a MIP chain, and a float cube of the output size is allocated. A job
// queued on the pool then walks every output level, array member and face, and queues row-band
// tasks that call the kernels. The irradiance path reads one chosen source level, blended with the
// next when its fraction is nonzero. The specular path gives the kernel every level of each
// member. The input texture is replaced only after QueueAndWait returns, so any earlier failure
// leaves it as it was.
std::vector<HemisphereSample> BuildIrradianceSampleTable(uint32_t sampleCount)
{
    // K is the per-axis sample count: the square root of sampleCount, truncated and at least 1.
    // For 100 samples, K is 10 and the angular step is 0.1 radian.
    const uint32_t K = uint32_t(std::max(1.0f, std::sqrt(float(sampleCount))));
    const float step = 1.0f / float(K);
    std::vector<HemisphereSample> table;
    float theta = 0.0f;
    // The do-while loops always emit at least one row and one column. With step 0.1, theta takes
    // 16 values (0 to 1.5) and phi takes 63 values (0 to 6.2), giving 1008 entries rather than
    // exactly sampleCount.
    do
    {
        const float c = std::cos(theta), s = std::sin(theta);
        float phi = 0.0f;
        do
        {
            // The fourth value is cos theta times sin theta: the cosine term times the sin theta
            // of the solid-angle element.
            table.push_back({s * std::cos(phi), s * std::sin(phi), c, s * c});
            phi += step;
        } while (phi < TwoPiFloat);
        theta += step;
    } while (theta < HalfPiFloat);
    return table;
}

IrradianceSourceLevel SelectIrradianceSourceLevel(uint32_t faceSize, uint32_t mipLevels, uint32_t sampleCount)
{
    const uint32_t K = uint32_t(std::max(1.0f, std::sqrt(float(sampleCount))));
    // Example: faceSize 256 and K 10 give t = log2(25.6) + 1 ≈ 5.68. With 9 levels this selects
    // level 5 (8 texels) with fraction 0.68, blended with level 6 (4 texels).
    const float t = std::log2(float(faceSize) / float(K)) + 1.0f;
    // mipLevels is at least 1 here, because PrepareCubeSource rejects a texture without level 0.
    const float last = float(mipLevels - 1);
    const float level = t > last ? last : std::max(0.0f, t);
    IrradianceSourceLevel chosen;
    chosen.level = uint32_t(level);
    chosen.fraction = level - float(chosen.level);
    chosen.size = std::max(1u, faceSize >> chosen.level);
    // A nextSize of 0 marks that no finer-to-coarser blend partner exists, since the chosen level
    // is the last.
    chosen.nextSize = chosen.level + 1 < mipLevels ? std::max(1u, faceSize >> (chosen.level + 1)) : 0;
    return chosen;
}

std::vector<SpecularSample> BuildSpecularSamples(uint32_t sampleCount, float alphaSquared, uint32_t first,
                                                 uint32_t count)
{
    // Index i runs over the global sequence and is stored at i - first. Any slice [first, first +
    // count) therefore equals that part of the full table.
    std::vector<SpecularSample> samples(count);
    for (uint32_t i = first; i < first + count; ++i)
    {
        const float xi1 = float(i) / float(sampleCount);
        // Base-2 radical inverse: the bits of i mirrored about the binary point.
        uint32_t bits = i;
        // Examples: i = 1 becomes 0x80000000, so xi2 = 0.5; i = 2 gives 0.25; i = 3 gives 0.75.
        bits = (bits << 16) | (bits >> 16);
        bits = ((bits & 0x00FF00FFu) << 8) | ((bits & 0xFF00FF00u) >> 8);
        bits = ((bits & 0x0F0F0F0Fu) << 4) | ((bits & 0xF0F0F0F0u) >> 4);
        bits = ((bits & 0x33333333u) << 2) | ((bits & 0xCCCCCCCCu) >> 2);
        bits = ((bits & 0x55555555u) << 1) | ((bits & 0xAAAAAAAAu) >> 1);
        // Scaling in double before rounding to float keeps xi2 in [0, 1).
        const float xi2 = float(double(bits) * 0x1p-32);
        const float phi = xi1 * TwoPiFloat;
        // This is the GGX inverse CDF for cos² theta. When alphaSquared is 0 it reduces to (1 -
        // xi2) / (1 - xi2) = 1, so every sample lies along the normal. When alphaSquared is 1 it
        // becomes 1 - xi2.
        const float cosThetaSquared = (1.0f - xi2) / ((alphaSquared - 1.0f) * xi2 + 1.0f);
        const float cosTheta = std::sqrt(cosThetaSquared);
        const float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
        samples[i - first] = {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
    }
    return samples;
}

float SpecularRoughness(uint32_t level, uint32_t levelCount, bool zeroRoughnessIsExternal)
{
    // D is the level count minus one, at least 1. Without the external flag, r runs from 0 at
    // level 0 to 1 at the last level. With the flag, for 5 levels (D 4, O 0.25), r runs 0.25,
    // 0.4375 and so on up to 1.0, so roughness 0 is never produced.
    const float D = float(std::max(levelCount, 2u) - 1);
    const float O = 1.0f / D;
    return zeroRoughnessIsExternal ? (float(level) * O) * (1.0f - O) + O : float(level) / D;
}

namespace
{

// The checks both convolutions open with, then the cube map they sample: the
// texture itself when it has a MIP chain, else its full chain built into
// `chain`. The texture is never changed here, so a convolution that fails
// later (memory running short for its result or its tables) leaves it as it
// was.
OperationFailure PrepareCubeSource(const CKELTexture& texture, CKELTexture& chain, const CKELTexture*& source)
{
    if (const OperationFailure reason = CheckTypedTexture(texture); reason != OperationFailure::None)
        return reason;
    // Level 0 must be square, and the texture must have at least six faces.
    if (texture.numFaces < 6 || texture.GetWidth(0) != texture.GetHeight(0))
        return OperationFailure::BadArgument;
    // No level 0 means nothing to sample.
    if (texture.numMipMaps == 0)
        return OperationFailure::NoSourceData;
    // Volume textures are rejected.
    if (texture.GetDepth(0) > 1)
        return OperationFailure::BadArgument;
    source = &texture;
    // A texture with only level 0 gets its full chain built into `chain`. The caller must then
    // keep `chain` alive for as long as `source` is used.
    if (texture.numMipMaps == 1)
    {
        if (const OperationFailure reason = BuildMIPMapChain(texture, VorluneResizeMode::Linear, 0xFFFFFFFFu, chain);
            reason != OperationFailure::None)
            return reason;
        source = &chain;
    }
    return OperationFailure::None;
}

// A float cube map of six faces of `size` texels with `levels` MIP levels,
// the source's array members, and the source's channel letters at 32 bits.
TextureHeader MakeFloatCubeHeader(const CKELTexture& source, uint32_t size, uint32_t levels)
{
    TextureHeader header;
    header.width = header.height = size;
    header.depth = 1;
    header.numMipMaps = levels;
    header.numFaces = 6;
    header.numArrayMembers = source.numArrayMembers;
    header.colourSpace = Linear;
    const uint32_t channelCount = GetChannelCount(source.pixelFormat);
    uint64_t format = 0;
    for (uint32_t i = 0; i < channelCount; ++i)
        format |= uint64_t(source.pixelFormat.ChannelLetter(i)) << (8 * i) | uint64_t(32) << (8 * (i + 4));
    header.pixelFormat = PixelType(format);
    header.SetChannelType(SignedFloat);
    return header;
}

float* FloatSurface(CKELTexture& texture, uint32_t level, uint32_t member, uint32_t face)
{
    // This returns slice 0 of the given level, member and face. The float cast relies on the
    // 32-bit float header that MakeFloatCubeHeader builds.
    return reinterpret_cast<float*>(texture.GetDataPointer(level, member, face, 0));
}

// Queues work(rowBegin, rowEnd) over the rows of a face of `size` in bands of
// at least 256 texels: one face of the largest level is most of the work, so
// it is split among the workers, while a small level stays one task.
template <class Work>
void AddRowBandTasks(CThreadPool& pool, uint32_t size, const Work& work)
{
    // A 512-texel face gets one row per task (512 tasks). A 64-texel face gets 4 rows per task (16
    // tasks). An 8-texel face gets 32 rows per task, so a single task covers all 8 rows.
    const uint32_t rowsPerTask = std::max(1u, 256u / size);
    for (uint32_t row = 0; row < size; row += rowsPerTask)
    {
        const uint32_t end = std::min(size, row + rowsPerTask);
        // The capture copies `work` into each task, so the task does not depend on the caller's
        // temporary lambda outliving this call.
        pool.AddTask([=] { work(row, end); });
    }
}

} // namespace

OperationFailure GenerateDiffuseIrradianceCubeMapTexture(CKELTexture& texture, uint32_t sampleCount,
                                                         uint32_t mapSize, CThreadPool& pool)
{
    CKELTexture chain;
    const CKELTexture* cube = nullptr;
    if (const OperationFailure reason = PrepareCubeSource(texture, chain, cube); reason != OperationFailure::None)
        return reason;

    const std::vector<HemisphereSample> samples = BuildIrradianceSampleTable(sampleCount);
    const uint32_t faceSize = cube->GetWidth(0);
    const IrradianceSourceLevel source = SelectIrradianceSourceLevel(faceSize, cube->numMipMaps, sampleCount);

    // The output face is the smaller of the source face and mapSize. Its level count is
    // floor(log2) + 1, for example 9 for 256 or 7 for 100.
    const uint32_t outSize = std::min(faceSize, mapSize);
    const uint32_t levels = outSize == 0 ? 1 : uint32_t(std::log2(double(outSize))) + 1;
    CKELTexture result;
    if (!AllocateResult(MakeFloatCubeHeader(*cube, outSize, levels), result))
        return OperationFailure::TooLarge;

    // Every task captures `table` by reference, so it must outlive all of them.
    const SampleDirections table(samples);
    const uint32_t channelCount = GetChannelCount(cube->pixelFormat);
    QueueAndWait(pool, [&] {
        for (uint32_t level = 0; level < levels; ++level)
            for (uint32_t member = 0; member < cube->numArrayMembers; ++member)
                for (uint32_t face = 0; face < 6; ++face)
                {
                    // Face 0 of the member's chosen source level is passed for every output face,
                    // together with the output face index.
                    const uint8_t* first = cube->GetDataPointer(source.level, member, 0, 0);
                    // The fraction is nonzero only when the chosen level is below the last, so
                    // level + 1 always exists here.
                    const uint8_t* next =
                        source.fraction != 0.0f ? cube->GetDataPointer(source.level + 1, member, 0, 0) : nullptr;
                    float* out = FloatSurface(result, level, member, face);
                    // Each level halves the face, with a floor of 1; for example, 256 >> 3 gives
                    // 32.
                    const uint32_t size = std::max(1u, outSize >> level);
                    VisitTexelInstance(cube->channelType, channelCount, [&]<typename T, uint32_t N>() {
                        // The pointers, face, size and source level are copied into each task, and
                        // only the sample table is shared.
                        AddRowBandTasks(pool, size, [=, &table](uint32_t rowBegin, uint32_t rowEnd) {
                            ConvolveDiffuseIrradianceRows<T, N>(reinterpret_cast<const T*>(first),
                                                                reinterpret_cast<const T*>(next), out,
                                                                source.fraction, table, face, source.size,
                                                                source.nextSize, size, rowBegin, rowEnd);
                        });
                        return true;
                    });
                }
    });
    texture = std::move(result);
    return OperationFailure::None;
}

OperationFailure GeneratePreFilteredSpecularCubeMapTexture(CKELTexture& texture, uint32_t sampleCount,
                                                           uint32_t mapSize, uint32_t numMipLevelsToDiscard,
                                                           bool zeroRoughnessIsExternal, CThreadPool& pool)
{
    CKELTexture chain;
    const CKELTexture* cube = nullptr;
    if (const OperationFailure reason = PrepareCubeSource(texture, chain, cube); reason != OperationFailure::None)
        return reason;

    const uint32_t faceSize = cube->GetWidth(0);
    const uint32_t outSize = std::min(mapSize, faceSize);
    // Example: outSize 256 gives L = 8. Discarding 3 levels leaves 6 levels (256 down to 8).
    // Discarding more than L still keeps the top level.
    const uint32_t L = outSize == 0 ? 0 : uint32_t(std::log2(double(outSize)));
    const uint32_t levels = L - std::min(L, numMipLevelsToDiscard) + 1;
    CKELTexture result;
    if (!AllocateResult(MakeFloatCubeHeader(*cube, outSize, levels), result))
        return OperationFailure::TooLarge;

    // This is the sphere's 4π divided evenly over all 6 * S² source texels; for S = 128 it is
    // about 1.28e-4.
    const float texelSolidAngle = 4.0f * float(PiDouble / (6.0 * double(faceSize) * double(faceSize)));
    // Each member records face-0 pointers for every level of `cube`. Those pointers refer to the
    // texture or to `chain`, which must outlive the tasks.
    WorkingVector<SpecularSource> sources(cube->numArrayMembers);
    for (uint32_t member = 0; member < cube->numArrayMembers; ++member)
    {
        sources[member].faceSize = faceSize;
        sources[member].texelSolidAngle = texelSolidAngle;
        for (uint32_t level = 0; level < cube->numMipMaps; ++level)
            sources[member].levels.push_back(cube->GetDataPointer(level, member, 0, 0));
    }
    // A sampleCount of 0 is treated as 1.
    const uint32_t samplesPerTexel = std::max(1u, sampleCount);
    const uint32_t channelCount = GetChannelCount(cube->pixelFormat);
    QueueAndWait(pool, [&] {
        for (uint32_t level = 0; level < levels; ++level)
        {
            const float r = SpecularRoughness(level, levels, zeroRoughnessIsExternal);
            // alphaSquared is roughness to the fourth power; for example, r = 0.5 gives 0.0625.
            const float alphaSquared = ((r * r) * r) * r;
            for (uint32_t member = 0; member < cube->numArrayMembers; ++member)
                for (uint32_t face = 0; face < 6; ++face)
                {
                    float* out = FloatSurface(result, level, member, face);
                    const uint32_t size = std::max(1u, outSize >> level);
                    // Each task copies this pointer, while the vector it points into stays owned
                    // by this function.
                    const SpecularSource* memberSource = &sources[member];
                    VisitTexelInstance(cube->channelType, channelCount, [&]<typename T, uint32_t N>() {
                        AddRowBandTasks(pool, size, [=](uint32_t rowBegin, uint32_t rowEnd) {
                            ConvolveSpecularRows<T, N>(*memberSource, out, alphaSquared, samplesPerTexel, size,
                                                       face, rowBegin, rowEnd);
                        });
                        return true;
                    });
                }
        }
    });
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::GenerateDiffuseIrradianceCubeMap(uint32_t sampleCount, uint32_t mapSize)
{
    // This wraps the operation using the global pool and reduces any failure reason to false.
    return GenerateDiffuseIrradianceCubeMapTexture(*this, sampleCount, mapSize, GlobalThreadPool()) ==
           OperationFailure::None;
}

bool CKELTexture::GeneratePreFilteredSpecularCubeMap(uint32_t sampleCount, uint32_t mapSize,
                                                     uint32_t numMipLevelsToDiscard, bool zeroRoughnessIsExternal)
{
    return GeneratePreFilteredSpecularCubeMapTexture(*this, sampleCount, mapSize, numMipLevelsToDiscard,
                                                     zeroRoughnessIsExternal, GlobalThreadPool()) ==
           OperationFailure::None;
}

} // namespace keltexture
