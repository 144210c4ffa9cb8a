// Value conversion of the channel copy: one rule for every pair of storage
// types. A source value is carried onto the destination's scale so that the
// source type's largest value lands on the destination type's largest value
// (StorageTraits::LargestAsFloat on both sides), and the result is then
// finished into the destination type: truncated toward zero for integers,
// kept as it is for float.
//
// Precision is part of the result, so the arithmetic is spelt out:
// - integer to integer: single precision, the value times the destination
//   scale first, then a real division by the source scale (never a
//   precomputed ratio);
// - with float on either side: the product and the quotient in double
//   precision, rounded once to single precision, so that no intermediate
//   value overflows; float to float keeps the value bit for bit;
// - Luminance: the three weighted scaled values added in single precision,
//   Red and Green first; Intensity: the scaled values summed in single
//   precision, or in double precision for a float destination so that a
//   mean of values up to the float maximum stays finite.
// The library builds with -ffp-contract=off; a fused multiply-add would
// change results (the uint8 texel (6, 88, 94) has Luminance 70, not 71).
//
// Finishing never leaves a value to the platform's float-to-integer rules:
// 8- and 16-bit destinations keep the low bits of the truncated result (so
// -1 becomes 254 in uint8 and the int8 value -128 becomes 32511 in int16),
// uint32 keeps the low 32 bits of a 64-bit truncation and stores 4294967295
// from 2^32 up, int32 saturates at both ends. NaN becomes 0, +Inf the type's
// largest value and -Inf its lowest, by explicit tests.
#pragma once

#include "Core/StorageType.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace keltexture
{

// The single-precision Luminance weights; added in single precision,
// (Red + Green) + Blue is exactly 1.
constexpr float LuminanceWeightRed = 0.2126f;
constexpr float LuminanceWeightGreen = 0.7152f;
constexpr float LuminanceWeightBlue = 0.0722f;

// A double rounded to single precision, with results beyond the float range
// made infinite explicitly rather than by an out-of-range conversion. The
// threshold is half a unit in the last place above the largest float:
// round-to-nearest takes everything from there up to infinity.
inline float NarrowToFloat(double value)
{
    constexpr double InfinityThreshold = double(FLT_MAX) + 0x1p103;
    if (value >= InfinityThreshold)
        return std::numeric_limits<float>::infinity();
    if (value <= -InfinityThreshold)
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

// Steps 1 and 2 of the conversion: the source value on the destination's
// scale, not yet truncated.
template <typename SrcT, typename DstT>
inline float ScaleChannelValue(SrcT value)
{
    constexpr float sourceScale = StorageTraits<SrcT>::LargestAsFloat;
    constexpr float destinationScale = StorageTraits<DstT>::LargestAsFloat;
    if constexpr (std::is_same_v<SrcT, float> && std::is_same_v<DstT, float>)
        return value;
    else if constexpr (std::is_same_v<DstT, float>)
        // float(value) first: a 32-bit source is rounded to single precision
        // before it is scaled, like every other integer source.
        return NarrowToFloat(double(float(value)) * double(FLT_MAX) / double(sourceScale));
    else if constexpr (std::is_same_v<SrcT, float>)
        return NarrowToFloat(double(value) * double(destinationScale) / double(FLT_MAX));
    else
    {
        float x = float(value);
        x = x * destinationScale;
        x = x / sourceScale;
        return x;
    }
}

// Step 3: a scaled value finished into the destination type.
template <typename DstT>
inline DstT FinishChannelValue(float x)
{
    if constexpr (std::is_same_v<DstT, float>)
        return x;
    else
    {
        if (std::isnan(x))
            return 0;
        if constexpr (std::is_same_v<DstT, uint32_t>)
        {
            if (x >= 4294967296.0f)
                return StorageTraits<uint32_t>::Largest;
            if (x < -9223372036854775808.0f)
                return StorageTraits<uint32_t>::Lowest;
            return uint32_t(int64_t(x));
        }
        else
        {
            // Every finite result of the conversion fits a 32-bit integer;
            // only infinities land outside.
            if (x >= 2147483648.0f)
                return StorageTraits<DstT>::Largest;
            if (x < -2147483648.0f)
                return StorageTraits<DstT>::Lowest;
            const int32_t truncated = int32_t(x);
            if constexpr (std::is_same_v<DstT, int32_t>)
                return truncated;
            else
                return DstT(truncated); // keeps the low 8 or 16 bits (modular since C++20)
        }
    }
}

// One source value converted into the destination type.
template <typename SrcT, typename DstT>
inline DstT ConvertChannelValue(SrcT value)
{
    return FinishChannelValue<DstT>(ScaleChannelValue<SrcT, DstT>(value));
}

// Luminance from the scaled Red, Green and Blue values, finished.
template <typename DstT>
inline DstT FinishLuminance(float red, float green, float blue)
{
    float luminance = red * LuminanceWeightRed + green * LuminanceWeightGreen;
    luminance = luminance + blue * LuminanceWeightBlue;
    return FinishChannelValue<DstT>(luminance);
}

// What an Intensity of no values (a one-channel source whose channel is
// Alpha) gives: NaN in float, the lowest value in int32, 0 elsewhere.
template <typename DstT>
constexpr DstT EmptyIntensity()
{
    if constexpr (std::is_same_v<DstT, float>)
        return std::numeric_limits<float>::quiet_NaN();
    else if constexpr (std::is_same_v<DstT, int32_t>)
        return StorageTraits<int32_t>::Lowest;
    else
        return 0;
}

// The mean of `count` scaled values, finished; `count` is at least 1. The
// values are summed in the given order.
template <typename DstT>
inline DstT FinishIntensity(const float* scaled, uint32_t count)
{
    if constexpr (std::is_same_v<DstT, float>)
    {
        double sum = 0.0;
        for (uint32_t i = 0; i < count; ++i)
            sum += double(scaled[i]);
        return NarrowToFloat(sum / double(count));
    }
    else
    {
        float sum = 0.0f;
        for (uint32_t i = 0; i < count; ++i)
            sum = sum + scaled[i];
        return FinishChannelValue<DstT>(sum / float(count));
    }
}

} // namespace keltexture
