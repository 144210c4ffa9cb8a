// Small floating-point formats and the sRGB transfer function, in plain
// portable code (no compiler half type, no intrinsics).
//
// The packers truncate the mantissa and flush values below 2^-14 to zero, as
// the texture formats of this library have always done; they never perform an
// undefined float-to-integer conversion: NaN stays NaN (a non-zero mantissa is
// guaranteed) and infinity stays infinity.
#pragma once

#include <cstdint>

namespace keltexture
{

// IEEE 754 binary16 bits to float (denormals, infinities and NaN included).
float HalfToFloat(uint16_t half);
// Float to binary16 bits: truncated mantissa, magnitudes below 2^-14 become a
// signed zero, finite values above 65504 saturate to 65504.
uint16_t FloatToHalf(float value);

// Unsigned small float of 5 exponent bits and `mantissaBits` mantissa bits
// (6 for the 11-bit, 5 for the 10-bit and 10 for the 16-bit format) to float.
float UnsignedSmallFloatToFloat(uint32_t bits, uint32_t mantissaBits);
// Float to an unsigned small float: negative values and -infinity give 0,
// finite values above the largest (65024 for 11 bits, 64512 for 10 bits)
// saturate to it, +infinity and NaN keep their codes.
uint32_t FloatToUnsignedSmallFloat(float value, uint32_t mantissaBits);

// The sRGB transfer function. The to-sRGB direction works in single precision
// with a float power; SRGBToLinear evaluates in double precision and rounds,
// SRGBToLinearSingle stays in single precision throughout.
float LinearToSRGB(float value);
float SRGBToLinear(float value);
float SRGBToLinearSingle(float value);

} // namespace keltexture
