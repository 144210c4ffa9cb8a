// Diffuse irradiance and prefiltered specular cube maps: shapes and header
// fields, refusals that leave the texture as it
// was, worked values, and references computed here in double precision from
// analytic environments.
#include "Environment/CubeConvolution.h"
#include "Environment/EnvironmentMaps.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

using namespace keltexture;
using namespace testsupport;

namespace
{

constexpr double Pi = 3.141592653589793;

PixelType RGBA8() { return FormatOf("rgba", 8); }
PixelType R32() { return FormatOf("r", 32); }

// A float cube map (one channel) whose texel values follow `field` of the
// unit direction of each texel, on every level given.
template <typename Field>
CKELTexture MakeFloatCube(uint32_t size, uint32_t levels, uint32_t members, Field field)
{
    CKELTexture texture(TextureHeader(R32(), size, size, 1, levels, members, 6, Linear, SignedFloat));
    for (uint32_t level = 0; level < levels; ++level)
        for (uint32_t member = 0; member < members; ++member)
            for (uint32_t face = 0; face < 6; ++face)
            {
                const uint32_t s = std::max(1u, size >> level);
                float* texels = reinterpret_cast<float*>(texture.GetDataPointer(level, member, face, 0));
                for (uint32_t y = 0; y < s; ++y)
                    for (uint32_t x = 0; x < s; ++x)
                        texels[y * s + x] = float(field(GetCubeTexelDirection(x, y, face, s), member));
            }
    return texture;
}

float FloatAt(const CKELTexture& texture, uint32_t level, uint32_t member, uint32_t face, uint32_t index)
{
    return reinterpret_cast<const float*>(texture.GetDataPointer(level, member, face, 0))[index];
}

// The unit direction through the corner of texel (x, y), in double precision.
std::array<double, 3> CornerDirection(uint32_t x, uint32_t y, uint32_t face, uint32_t size)
{
    const double u = (double(x) / size - 0.5) * 2.0, v = (double(y) / size - 0.5) * 2.0;
    const double table[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
    const double* d = table[face];
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return {d[0] / length, d[1] / length, d[2] / length};
}

} // namespace

TEST(IrradianceSamples, TableSizesFollowTheDensity)
{
    const std::pair<uint32_t, size_t> cases[] = {{0, 14},  {1, 14},  {2, 14},   {3, 14},       {4, 52},
                                                 {9, 95},  {16, 182}, {64, 663}, {1024, 51 * 202}};
    for (const auto& [count, size] : cases)
        EXPECT_EQ(BuildIrradianceSampleTable(count).size(), size) << count;
    // The first row (theta 0) weighs nothing.
    for (const HemisphereSample& s : BuildIrradianceSampleTable(4))
        if (s.z == 1.0f)
        {
            EXPECT_EQ(s.w, 0.0f);
        }
}

TEST(IrradianceSamples, SourceLevelFollowsFaceSizeAndDensity)
{
    struct Case
    {
        uint32_t faceSize, levels, sampleCount;
        uint32_t level, size, nextSize;
        float fraction;
    };
    const Case cases[] = {
        {512, 10, 1024, 5, 16, 8, 0.0f}, {256, 9, 100, 5, 8, 4, 0.678f}, {8, 4, 1024, 0, 8, 4, 0.0f},
        {512, 3, 64, 2, 128, 0, 0.0f},   {64, 7, 16, 5, 2, 1, 0.0f},
    };
    for (const Case& c : cases)
    {
        const IrradianceSourceLevel chosen = SelectIrradianceSourceLevel(c.faceSize, c.levels, c.sampleCount);
        EXPECT_EQ(chosen.level, c.level) << c.faceSize;
        EXPECT_EQ(chosen.size, c.size) << c.faceSize;
        EXPECT_EQ(chosen.nextSize, c.nextSize) << c.faceSize;
        EXPECT_NEAR(chosen.fraction, c.fraction, 1e-3) << c.faceSize;
    }
}

TEST(IrradianceMap, ConstantSourceGivesTheTableWeightSum)
{
    const std::pair<uint32_t, float> cases[] = {{1, 0.714161f}, {64, 0.965320f}, {1024, 0.985480f}};
    for (const auto& [count, expected] : cases)
    {
        CKELTexture texture = MakeFloatCube(8, 1, 1, [](auto, uint32_t) { return 1.0; });
        ASSERT_EQ(GenerateDiffuseIrradianceCubeMapTexture(texture, count, 2, GlobalThreadPool()), OperationFailure::None);
        ASSERT_EQ(texture.numMipMaps, 2u);
        for (uint32_t level = 0; level < 2; ++level)
            for (uint32_t face = 0; face < 6; ++face)
                EXPECT_NEAR(FloatAt(texture, level, 0, face, 0), expected, 2e-6) << count;
    }
}

// For an environment that is linear in the direction, L(w) = a + b.w, the
// irradiance kernel is the table summed over the analytic L: a reference
// that needs no sampling.
TEST(IrradianceMap, MatchesTheTableSummedOverAnAnalyticEnvironment)
{
    const double a = 2.0, b[3] = {0.6, -0.3, 0.45};
    const auto field = [&](const std::array<float, 3>& w, uint32_t) {
        return a + b[0] * w[0] + b[1] * w[1] + b[2] * w[2];
    };
    CKELTexture texture = MakeFloatCube(32, 2, 1, field);
    const uint32_t sampleCount = 64;
    ASSERT_EQ(GenerateDiffuseIrradianceCubeMapTexture(texture, sampleCount, 8, GlobalThreadPool()),
              OperationFailure::None);
    const std::vector<HemisphereSample> table = BuildIrradianceSampleTable(sampleCount);
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t y = 0; y < 8; y += 3)
            for (uint32_t x = 0; x < 8; x += 3)
            {
                const TangentFrame frame = MakeTangentFrame(GetCubeTexelDirection(x, y, face, 8));
                double sum = 0;
                for (const HemisphereSample& s : table)
                {
                    const Vector3 w = FromTangentSpace(frame, s.x, s.y, s.z);
                    const double length = std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]);
                    const std::array<float, 3> unit = {float(w[0] / length), float(w[1] / length),
                                                       float(w[2] / length)};
                    sum += field(unit, 0) * s.w;
                }
                const double expected = sum * Pi / double(table.size());
                EXPECT_NEAR(FloatAt(texture, 0, 0, face, y * 8 + x), expected, expected * 0.01)
                    << face << " " << x << " " << y;
            }
}

TEST(EnvironmentMaps, OutputHeadersFollowTheSource)
{
    // An 8-bit sRGB premultiplied RGBA source with meta data.
    CKELTexture source = MakeFilledTexture(RGBA8(), UnsignedByteNorm, 100, 100, 1, 1, 1, 6, [](uint64_t i) {
        return i * 7;
    });
    source.colourSpace = sRGB;
    source.flags = TextureHeader::FlagPremultiplied;
    source.SetBorder(1, 2, 3);
    ASSERT_TRUE(source.UpdateMetaDataSize());

    CKELTexture irradiance = source;
    ASSERT_EQ(GenerateDiffuseIrradianceCubeMapTexture(irradiance, 4, 1000, GlobalThreadPool()), OperationFailure::None);
    CKELTexture specular = source;
    ASSERT_EQ(GeneratePreFilteredSpecularCubeMapTexture(specular, 4, 1000, 0, false, GlobalThreadPool()),
              OperationFailure::None);
    for (const CKELTexture* t : {&irradiance, &specular})
    {
        EXPECT_EQ(t->pixelFormat.PixelTypeID, 0x2020202061626772ull);
        EXPECT_EQ(t->channelType, uint32_t(SignedFloat));
        EXPECT_EQ(t->colourSpace, uint32_t(Linear));
        EXPECT_EQ(t->flags, 0u);
        EXPECT_TRUE(t->metaData.empty());
        EXPECT_EQ(t->metaDataSize, 0u);
        EXPECT_EQ(t->width, 100u);
        EXPECT_EQ(t->numFaces, 6u);
        EXPECT_EQ(t->numMipMaps, 7u); // 100, 50, 25, 12, 6, 3, 1
        EXPECT_EQ(t->GetBufferSize(), uint64_t(t->GetDataSize()));
    }

    // Specular chains: 256 with two levels discarded runs 256..4; discarding
    // all leaves one; mapSize 0 gives a 0 x 0 header of one level.
    CKELTexture big = MakeFloatCube(256, 1, 1, [](auto, uint32_t) { return 1.0; });
    ASSERT_EQ(GeneratePreFilteredSpecularCubeMapTexture(big, 1, 256, 2, false, GlobalThreadPool()), OperationFailure::None);
    EXPECT_EQ(big.numMipMaps, 7u);
    EXPECT_EQ(big.GetWidth(6), 4u);
    CKELTexture one = MakeFloatCube(16, 1, 1, [](auto, uint32_t) { return 1.0; });
    ASSERT_EQ(GeneratePreFilteredSpecularCubeMapTexture(one, 1, 16, 9, false, GlobalThreadPool()), OperationFailure::None);
    EXPECT_EQ(one.numMipMaps, 1u);
    for (bool specularMap : {false, true})
    {
        CKELTexture empty = MakeFloatCube(16, 1, 1, [](auto, uint32_t) { return 1.0; });
        const OperationFailure result =
            specularMap ? GeneratePreFilteredSpecularCubeMapTexture(empty, 1, 0, 0, true, GlobalThreadPool())
                        : GenerateDiffuseIrradianceCubeMapTexture(empty, 1, 0, GlobalThreadPool());
        ASSERT_EQ(result, OperationFailure::None);
        EXPECT_EQ(empty.width, 0u);
        EXPECT_EQ(empty.numMipMaps, 1u);
        EXPECT_EQ(empty.GetBufferSize(), 6u * 4u); // one texel per face
    }
}

TEST(EnvironmentMaps, RefusalsLeaveTheTextureUnchanged)
{
    struct Case
    {
        const char* name;
        CKELTexture texture;
        OperationFailure reason;
    };
    const auto cube = [](uint32_t width, uint32_t height, uint32_t depth, uint32_t mips, uint32_t faces) {
        return MakeFilledTexture(R32(), SignedFloat, width, height, depth, mips, 1, faces, [](uint64_t i) { return i; });
    };
    std::vector<Case> cases;
    cases.push_back({"five faces", cube(8, 8, 1, 2, 5), OperationFailure::BadArgument});
    cases.push_back({"width unlike height", cube(8, 4, 1, 2, 6), OperationFailure::BadArgument});
    cases.push_back({"depth 2", cube(8, 8, 2, 2, 6), OperationFailure::BadArgument});
    cases.push_back({"no MIP levels", CKELTexture(TextureHeader(R32(), 8, 8, 1, 0, 1, 6, Linear, SignedFloat)),
                     OperationFailure::NoSourceData});
    CKELTexture compressed(TextureHeader(PixelType(BC1), 8, 8, 1, 1, 1, 6, Linear, UnsignedByteNorm));
    cases.push_back({"compressed", compressed, OperationFailure::Compressed});
    CKELTexture changed = cube(8, 8, 1, 2, 6);
    changed.width = 16; // a header changed after the buffer was made
    cases.push_back({"header unlike buffer", changed, OperationFailure::BufferMismatch});

    for (Case& c : cases)
    {
        const TextureSnapshot before(c.texture);
        CKELTexture irradiance = c.texture;
        EXPECT_EQ(GenerateDiffuseIrradianceCubeMapTexture(irradiance, 4, 4, GlobalThreadPool()), c.reason) << c.name;
        EXPECT_TRUE(before.Matches(irradiance)) << c.name;
        CKELTexture specular = c.texture;
        EXPECT_EQ(GeneratePreFilteredSpecularCubeMapTexture(specular, 4, 4, 0, false, GlobalThreadPool()), c.reason)
            << c.name;
        EXPECT_TRUE(before.Matches(specular)) << c.name;
    }

    // Twelve faces are accepted and only the first six are read.
    CKELTexture twelve = MakeFloatCube(4, 3, 1, [](auto, uint32_t) { return 1.0; });
    TextureHeader wide(twelve);
    wide.numFaces = 12;
    CKELTexture twelveFaces(wide);
    for (uint32_t level = 0; level < 3; ++level)
        std::memcpy(twelveFaces.GetDataPointer(level, 0, 0, 0), twelve.GetDataPointer(level, 0, 0, 0),
                    6 * 4 * std::max(1u, 4u >> level) * std::max(1u, 4u >> level));
    ASSERT_EQ(GenerateDiffuseIrradianceCubeMapTexture(twelveFaces, 1, 4, GlobalThreadPool()), OperationFailure::None);
    EXPECT_EQ(twelveFaces.numFaces, 6u);
    EXPECT_NEAR(FloatAt(twelveFaces, 0, 0, 3, 5), 0.714161f, 2e-6);
}

// The mirror level: each texel is the linear sample of source level 0 along
// its own direction (the face selection of the direction, times n.l = 1).
TEST(SpecularMap, ZeroRoughnessLevelIsTheLinearResampleOfLevelZero)
{
    const auto field = [](const std::array<float, 3>& w, uint32_t) { return 3.0 + w[0] - 2.0 * w[1] + 0.5 * w[2]; };
    CKELTexture source = MakeFloatCube(16, 1, 1, field);
    CKELTexture specular = source;
    ASSERT_EQ(GeneratePreFilteredSpecularCubeMapTexture(specular, 8, 8, 0, false, GlobalThreadPool()),
              OperationFailure::None);
    ASSERT_EQ(specular.numMipMaps, 4u);
    const auto* level0 = reinterpret_cast<const Pixel<float, 1>*>(source.GetDataPointer(0, 0, 0, 0));
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t y = 1; y < 8; ++y)
            for (uint32_t x = 1; x < 8; ++x)
            {
                // Inside the face (row and column 0 may tie onto a neighbour).
                const std::array<double, 3> d = CornerDirection(x, y, face, 8);
                const CubeFacePoint p = SelectCubeFace({float(d[0]), float(d[1]), float(d[2])});
                ASSERT_EQ(p.face, face);
                Pixel<float, 1> expected;
                SampleLinear<float, 1>(level0 + p.face * 256, &expected, 16, 16, 1, 16.0f * p.u, 16.0f * p.v, 0.0f);
                const float got = FloatAt(specular, 0, 0, face, y * 8 + x);
                EXPECT_NEAR(got, expected.channels[0], std::fabs(expected.channels[0]) * 1e-6f) << face << " " << x << " " << y;
            }
}

// Brute force over every source texel: the GGX lobe of alphaSquared =
// roughness^4 around n, each texel weighted by max(n.l, 0) D(h) times its
// solid angle, normalised. Importance sampling converges to this.
TEST(SpecularMap, RoughLevelsMatchABruteForceGGXIntegral)
{
    const auto field = [](const std::array<float, 3>& w, uint32_t) { return 2.0 + 0.8 * w[0] - 0.5 * w[1] + 0.3 * w[2]; };
    const uint32_t size = 32;
    // Every level holds the field at its own texel directions, so the test
    // measures the integral, not how a MIP filter places coarse texels.
    CKELTexture source = MakeFloatCube(size, 6, 1, field);
    CKELTexture specular = source;
    // Five levels (16 .. 1): roughness 0, 0.25, 0.5, 0.75, 1.
    ASSERT_EQ(GeneratePreFilteredSpecularCubeMapTexture(specular, 512, 16, 0, false, GlobalThreadPool()),
              OperationFailure::None);
    ASSERT_EQ(specular.numMipMaps, 5u);
    for (const auto& [level, roughness] : {std::pair<uint32_t, double>{2, 0.5}, {4, 1.0}})
    {
        const double a2 = std::pow(roughness, 4.0);
        const uint32_t outSize = std::max(1u, 16u >> level);
        for (uint32_t face = 0; face < 6; ++face)
        {
            const uint32_t x = outSize / 2, y = outSize / 2;
            const std::array<double, 3> n = CornerDirection(x, y, face, outSize);
            double sum = 0, weights = 0;
            for (uint32_t f = 0; f < 6; ++f)
                for (uint32_t ty = 0; ty < size; ++ty)
                    for (uint32_t tx = 0; tx < size; ++tx)
                    {
                        // The texel's value belongs to the direction through
                        // its corner; the cell it stands for has that solid angle.
                        const double u = (double(tx) / size - 0.5) * 2.0, v = (double(ty) / size - 0.5) * 2.0;
                        const double du = 2.0 / size;
                        const double table[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
                        const double* d = table[f];
                        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                        const double r = std::sqrt(r2);
                        const double l[3] = {d[0] / r, d[1] / r, d[2] / r};
                        const double solidAngle = du * du / (r2 * r);
                        const double nl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
                        if (nl <= 0)
                            continue;
                        double h[3] = {n[0] + l[0], n[1] + l[1], n[2] + l[2]};
                        const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
                        const double nh = (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl;
                        const double q = nh * nh * (a2 - 1.0) + 1.0;
                        const double D = a2 / (Pi * q * q);
                        // pdf of l under GGX half-vector sampling with v = n is D / 4.
                        const double weight = nl * D / 4.0 * solidAngle;
                        const float value = reinterpret_cast<const float*>(source.GetDataPointer(0, 0, f, 0))[ty * size + tx];
                        sum += value * weight;
                        weights += weight;
                    }
            const double expected = sum / weights;
            EXPECT_NEAR(FloatAt(specular, level, 0, face, y * outSize + x), expected, expected * 0.03)
                << "roughness " << roughness << " face " << face;
        }
    }
}

TEST(SpecularMap, RoughnessRunsOverTheChain)
{
    const float plain[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    const float external[5] = {0.25f, 0.4375f, 0.625f, 0.8125f, 1.0f};
    for (uint32_t j = 0; j < 5; ++j)
    {
        EXPECT_EQ(SpecularRoughness(j, 5, false), plain[j]);
        EXPECT_EQ(SpecularRoughness(j, 5, true), external[j]);
    }
    EXPECT_EQ(SpecularRoughness(0, 1, false), 0.0f);
    EXPECT_EQ(SpecularRoughness(0, 1, true), 1.0f);
    EXPECT_EQ(SpecularRoughness(0, 2, true), 1.0f);
    EXPECT_EQ(SpecularRoughness(1, 2, true), 1.0f);

    // Hammersley: xi2 of samples 1, 2, 3 is 0.5, 0.25, 0.75; roughness 1 is
    // the uniform hemisphere in cos(theta)^2.
    const std::vector<SpecularSample> samples = BuildSpecularSamples(4, 1.0f, 0, 4);
    EXPECT_FLOAT_EQ(samples[1].z, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(samples[2].z, std::sqrt(0.75f));
    EXPECT_FLOAT_EQ(samples[3].z, std::sqrt(0.25f));
    EXPECT_EQ(samples[0].z, 1.0f);

    // A piece of the samples is that stretch of the whole set, to the bit.
    const std::vector<SpecularSample> whole = BuildSpecularSamples(1000, 0.3f, 0, 1000);
    const std::vector<SpecularSample> piece = BuildSpecularSamples(1000, 0.3f, 937, 63);
    ASSERT_EQ(piece.size(), 63u);
    EXPECT_EQ(std::memcmp(piece.data(), &whole[937], sizeof(SpecularSample) * 63), 0);
}

// One task per face, level and member on the pool: the bytes do not depend
// on how many workers run them, nor on other callers sharing the pool.
TEST(EnvironmentMaps, ResultsDoNotDependOnWorkersOrOtherCallers)
{
    const auto field = [](const std::array<float, 3>& w, uint32_t member) {
        return 1.0 + member + 0.5 * w[0] * w[1] - 0.25 * w[2];
    };
    const CKELTexture source = MakeFloatCube(16, 2, 2, field);
    const auto run = [&](CThreadPool& pool, bool specularMap) {
        CKELTexture t = source;
        const OperationFailure r = specularMap ? GeneratePreFilteredSpecularCubeMapTexture(t, 32, 8, 1, false, pool)
                                               : GenerateDiffuseIrradianceCubeMapTexture(t, 16, 8, pool);
        EXPECT_EQ(r, OperationFailure::None);
        return std::vector<uint8_t>(t.GetData(), t.GetData() + t.GetBufferSize());
    };
    CThreadPool one(1), eight(8);
    for (bool specularMap : {false, true})
    {
        const std::vector<uint8_t> reference = run(one, specularMap);
        EXPECT_EQ(run(eight, specularMap), reference);
        std::vector<uint8_t> a, b;
        std::thread first([&] { a = run(eight, specularMap); });
        std::thread second([&] { b = run(eight, specularMap); });
        first.join();
        second.join();
        EXPECT_EQ(a, reference);
        EXPECT_EQ(b, reference);
    }
}


namespace
{

// FNV-1a over a texture's bytes.
uint64_t BufferFingerprint(const CKELTexture& texture)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        hash = (hash ^ texture.GetData()[i]) * 1099511628211ull;
    return hash;
}

// A cube map of `size` with one level whose bytes come from a fixed linear
// congruential sequence; float channels get values in 0.25 .. 4.25.
CKELTexture MakeNoiseCube(PixelType format, uint32_t channelType, uint32_t size)
{
    CKELTexture texture(TextureHeader(format, size, size, 1, 1, 1, 6, Linear, channelType));
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    if (channelType == SignedFloat)
    {
        float* values = reinterpret_cast<float*>(texture.GetData());
        for (uint64_t i = 0; i < texture.GetBufferSize() / 4; ++i)
            values[i] = 0.25f + float(next() >> 8) * 0x1p-22f;
    }
    else
        for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
            texture.GetData()[i] = uint8_t(next() >> 24);
    return texture;
}

} // namespace

// The bytes of both convolutions on fixed inputs, as this library has always
// made them: any change to the arithmetic or its order shows up here. The
// cases cover a blend of two source levels (9 samples) and one level (16),
// the mirror level of the specular chain and its external variant, and
// integer, signed and float channels.
TEST(EnvironmentMaps, OutputBytesOnFixedInputsAreUnchanged)
{
    struct Case
    {
        const char* letters;
        uint32_t bits, channelType;
        bool specularMap;
        uint32_t sampleCount;
        bool zeroRoughnessIsExternal;
        uint64_t fingerprint;
    };
    const Case cases[] = {
        {"rgba", 8, UnsignedByteNorm, false, 9, false, 12744301835903589721ull},
        {"rgba", 8, UnsignedByteNorm, false, 16, false, 17707253858976139972ull},
        {"rg", 16, SignedShortNorm, false, 9, false, 8628380152045747273ull},
        {"rgb", 32, SignedFloat, false, 9, false, 10095922805165326912ull},
        {"r", 32, SignedFloat, false, 16, false, 298414456608842545ull},
        {"rgba", 8, UnsignedByteNorm, true, 64, false, 7628965571507809009ull},
        {"rg", 16, SignedShortNorm, true, 64, true, 5585736482235763602ull},
        {"rgb", 32, SignedFloat, true, 64, false, 17473615879492789226ull},
        {"r", 32, SignedFloat, true, 32, true, 11083165939676488633ull},
        {"rg", 32, UnsignedInteger, false, 9, false, 11157273806145711611ull},
        {"rg", 32, UnsignedInteger, true, 64, false, 6928426242471950133ull},
    };
    CThreadPool pool(4);
    for (const Case& c : cases)
    {
        CKELTexture texture = MakeNoiseCube(FormatOf(c.letters, c.bits), c.channelType, 16);
        const OperationFailure reason =
            c.specularMap ? GeneratePreFilteredSpecularCubeMapTexture(texture, c.sampleCount, 16, 0,
                                                                      c.zeroRoughnessIsExternal, pool)
                          : GenerateDiffuseIrradianceCubeMapTexture(texture, c.sampleCount, 8, pool);
        ASSERT_EQ(reason, OperationFailure::None);
        EXPECT_EQ(BufferFingerprint(texture), c.fingerprint)
            << c.letters << c.bits << (c.specularMap ? " specular " : " irradiance ") << c.sampleCount;
    }
}

// Sample counts of several thousand are drawn in pieces rather than from one
// table of every sample; the bytes are those the whole table gave (the
// fingerprints were taken from that code). The counts straddle piece
// boundaries, end mid-block, and include the mirror level, the external
// roughness chain and a single-texel face.
TEST(SpecularMap, LargeSampleCountsKeepTheirBytes)
{
    struct Case
    {
        const char* letters;
        uint32_t bits, channelType, size, mapSize, sampleCount;
        bool zeroRoughnessIsExternal;
        uint64_t fingerprint;
    };
    const Case cases[] = {
        {"rgba", 8, UnsignedByteNorm, 8, 4, 40000, false, 1601989947266093951ull},
        {"r", 32, SignedFloat, 4, 4, 65601, true, 11366096758378270696ull},
        {"rgb", 32, SignedFloat, 2, 2, 20001, false, 14929035465556120477ull},
    };
    CThreadPool pool(4);
    for (const Case& c : cases)
    {
        CKELTexture texture = MakeNoiseCube(FormatOf(c.letters, c.bits), c.channelType, c.size);
        ASSERT_EQ(GeneratePreFilteredSpecularCubeMapTexture(texture, c.sampleCount, c.mapSize, 0,
                                                            c.zeroRoughnessIsExternal, pool),
                  OperationFailure::None);
        EXPECT_EQ(BufferFingerprint(texture), c.fingerprint) << c.letters << c.bits << " " << c.sampleCount;
    }
}

// Face selection four directions at a time against the scalar selection, to
// the bit: ties between axes (which go to z, then y), zero and negative-zero
// components, and directions spread over the sphere.
TEST(CubeFaceSelection, FourAtOnceMatchesOneAtATime)
{
    std::vector<Vector3> directions = {{1, 1, 1},     {-1, 1, -1},  {1, -1, 0},  {-1, -1, 0}, {0, 1, -1},
                                       {0, -1, 1},    {1, 0, 0},    {-1, 0, 0},  {-0.0f, 1, 0}, {0, -0.0f, -1},
                                       {0.5f, -0.5f, 0.25f}, {-0.0f, -0.0f, 1}, {2, 2, -2}, {-3, 1, 3}};
    uint32_t state = 99;
    auto next = [&] { return float(int32_t(state = state * 1664525u + 1013904223u)) * 0x1p-31f; };
    for (int i = 0; i < 4000; ++i)
        directions.push_back({next(), next(), next()});
    while (directions.size() % 4 != 0)
        directions.push_back({0, 0, 1});
    for (size_t i = 0; i < directions.size(); i += 4)
    {
        FloatLanes w[3];
        for (int axis = 0; axis < 3; ++axis)
            w[axis] = FloatLanes{directions[i][axis], directions[i + 1][axis], directions[i + 2][axis],
                                 directions[i + 3][axis]};
        IntLanes faces;
        FloatLanes u, v;
        SelectCubeFaces(w[0], w[1], w[2], faces, u, v);
        for (int lane = 0; lane < 4; ++lane)
        {
            const CubeFacePoint expected = SelectCubeFace(directions[i + lane]);
            const float gotU = u[lane], gotV = v[lane];
            EXPECT_EQ(uint32_t(faces[lane]), expected.face) << i + lane;
            EXPECT_EQ(std::memcmp(&gotU, &expected.u, 4), 0) << i + lane;
            EXPECT_EQ(std::memcmp(&gotV, &expected.v, 4), 0) << i + lane;
        }
    }
}
