// Vector loops for the commonest plain-layout conversions, each the exact
// twin of a scalar rule of the channel helpers: the same IEEE operations in
// the same order, so every result matches the scalar one to the bit. SSE2 is
// always there on x86-64; AVX2 versions are chosen at run time where the
// processor has them. Other processors run the scalar loops.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keltexture
{

// Which loops a conversion may use. Fastest picks the vector loops where the
// build allows them (the VORLUNE_FORCE_SCALAR build switch turns them off);
// Scalar keeps to the scalar loops, as the tests that compare the two need.
enum class LanePaths : uint8_t
{
    Scalar,
    Fastest
};

// Whether Fastest may use vector loops in this build.
bool VectorLanePathsBuilt();

// Each of `count` little-endian floats at `source` as UnitFloatToUnsigned
// gives it for the largest value of an 8-bit or a 16-bit lane: clamped to
// [0, 1] (NaN gives 0), scaled and rounded to nearest in double precision.
// The 16-bit results are stored little-endian. Neither side needs alignment.
void FloatsToUnorm8(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths);
void FloatsToUnorm16(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths);

} // namespace keltexture
