#include "Core/FloatPacking.h"

#include <bit>
#include <cmath>

namespace keltexture
{

namespace
{
// Float fields.
constexpr uint32_t FloatMantissaBits = 23;
constexpr uint32_t FloatExponentMask = 0xFF;
// A small float with 5 exponent bits has bias 15; re-biasing a float exponent
// (bias 127) to it subtracts 112.
constexpr int32_t ExponentRebias = 127 - 15;
constexpr uint32_t SmallFloatMaxExponent = 31;

// Value of a small float of 5 exponent bits with the given fields.
float SmallFloatValue(uint32_t exponent, uint32_t mantissa, uint32_t mantissaBits)
{
    const float fraction = float(mantissa) / float(1u << mantissaBits);
    if (exponent == SmallFloatMaxExponent)
        return mantissa == 0 ? INFINITY : NAN;
    if (exponent == 0)
        return std::ldexp(fraction, -14);
    return std::ldexp(1.0f + fraction, int(exponent) - 15);
}

// Exponent and mantissa fields of a small float of 5 exponent bits for the
// magnitude bits of a float (sign ignored).
uint32_t PackMagnitude(uint32_t floatBits, uint32_t mantissaBits)
{
    const uint32_t e = (floatBits >> FloatMantissaBits) & FloatExponentMask;
    const uint32_t floatMantissa = floatBits & ((1u << FloatMantissaBits) - 1);
    uint32_t mantissa = floatMantissa >> (FloatMantissaBits - mantissaBits);
    const int32_t E = e != 0 ? int32_t(e) - ExponentRebias : 0;
    if (E <= 0)
        return 0;
    if (e == FloatExponentMask)
    {
        // NaN whose payload sits below the kept bits must not become infinity.
        if (floatMantissa != 0 && mantissa == 0)
            mantissa = 1u << (mantissaBits - 1);
        return SmallFloatMaxExponent << mantissaBits | mantissa;
    }
    if (E >= int32_t(SmallFloatMaxExponent))
        return (SmallFloatMaxExponent - 1) << mantissaBits | ((1u << mantissaBits) - 1);
    return uint32_t(E) << mantissaBits | mantissa;
}
} // namespace

float HalfToFloat(uint16_t half)
{
    const float magnitude = SmallFloatValue((half >> 10) & 0x1F, half & 0x3FF, 10);
    return (half & 0x8000) ? -magnitude : magnitude;
}

uint16_t FloatToHalf(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    return uint16_t((bits >> 16 & 0x8000) | PackMagnitude(bits, 10));
}

float UnsignedSmallFloatToFloat(uint32_t bits, uint32_t mantissaBits)
{
    return SmallFloatValue((bits >> mantissaBits) & 0x1F, bits & ((1u << mantissaBits) - 1), mantissaBits);
}

uint32_t FloatToUnsignedSmallFloat(float value, uint32_t mantissaBits)
{
    if (!(value > 0.0f) && !std::isnan(value))
        return 0; // zero, negative values and -infinity
    return PackMagnitude(std::bit_cast<uint32_t>(value) & 0x7FFFFFFF, mantissaBits);
}

float LinearToSRGB(float value)
{
    if (value <= 0.0031308f)
        return 12.92f * value;
    return 1.055f * std::pow(value, 0.41666666f) - 0.055f;
}

float SRGBToLinear(float value)
{
    const double x = value;
    if (x <= 0.04045)
        return float(x / 12.92);
    return float(std::pow((x + 0.055) / 1.055, 2.4));
}

float SRGBToLinearSingle(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    return std::pow((value + 0.055f) / 1.055f, 2.4f);
}

} // namespace keltexture
