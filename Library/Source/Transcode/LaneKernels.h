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

// Each of `count` little-endian floats at `source` as UnitFloatToUnsigned
// gives it for the largest value of an 8-bit or a 16-bit lane: clamped to
// [0, 1] (NaN gives 0), scaled and rounded to nearest in double precision.
// The 16-bit results are stored little-endian. Neither side needs alignment.
void FloatsToUnorm8(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths);
void FloatsToUnorm16(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths);

// Each of `count` little-endian 8-bit or 16-bit unsigned lanes at `source` as
// a little-endian float, the fraction of the lane's largest value that
// ChannelValue::GetNormalised gives: float(double(raw) / double(top)). The
// vector loops divide in single precision, which rounds to the same float
// because the quotient of two floats rounded first to double and then to
// float is the correctly rounded one. Neither side needs alignment.
void Unorm8ToFloats(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths);
void Unorm16ToFloats(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths);

// The scalar rule of the two loops above, for one lane of maximum `top`.
inline float UnormToFloat(uint32_t raw, uint32_t top) { return float(double(raw) / double(top)); }

} // namespace keltexture
