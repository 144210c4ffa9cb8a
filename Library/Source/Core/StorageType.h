// The seven storage types that uncompressed channel values are kept in, and
// the fold of the fourteen variable types onto them. A normalised and a plain
// variable type of one width and signedness share a storage type, so every
// texel operation that works per channel type is written once per storage
// type and chosen through GetStorageType (or VisitStorageType) once per
// surface, never per texel.
#pragma once

#include "VorluneEnums.h"

#include <cfloat>
#include <cstdint>
#include <type_traits>

namespace keltexture
{

// In the order every family of per-type instances is listed.
enum class StorageType : uint32_t
{
    UInt8,
    Int8,
    UInt16,
    Int16,
    UInt32,
    Int32,
    Float,
    Invalid
};

constexpr uint32_t NumStorageTypes = 7;

// UnsignedByteNorm and UnsignedByte -> UInt8, ..., SignedFloat and
// UnsignedFloat -> Float; Invalid for any value from NumVarTypes up.
constexpr StorageType GetStorageType(uint32_t variableType)
{
    switch (variableType)
    {
    case UnsignedByteNorm:
    case UnsignedByte: return StorageType::UInt8;
    case SignedByteNorm:
    case SignedByte: return StorageType::Int8;
    case UnsignedShortNorm:
    case UnsignedShort: return StorageType::UInt16;
    case SignedShortNorm:
    case SignedShort: return StorageType::Int16;
    case UnsignedIntegerNorm:
    case UnsignedInteger: return StorageType::UInt32;
    case SignedIntegerNorm:
    case SignedInteger: return StorageType::Int32;
    case SignedFloat:
    case UnsignedFloat: return StorageType::Float;
    default: return StorageType::Invalid;
    }
}

// Per C++ storage type: its StorageType, its largest and lowest values, and
// its largest value held as a single-precision float, the scale that value
// conversions between storage types use. For uint32 and int32 that float is
// the nearest single-precision number (2^32 and 2^31), and for float it is
// the largest finite value, not 1.0.
template <typename T>
struct StorageTraits;

template <>
struct StorageTraits<uint8_t>
{
    static constexpr StorageType Type = StorageType::UInt8;
    static constexpr uint8_t Largest = 255;
    static constexpr uint8_t Lowest = 0;
    static constexpr float LargestAsFloat = 255.0f;
};

template <>
struct StorageTraits<int8_t>
{
    static constexpr StorageType Type = StorageType::Int8;
    static constexpr int8_t Largest = 127;
    static constexpr int8_t Lowest = -128;
    static constexpr float LargestAsFloat = 127.0f;
};

template <>
struct StorageTraits<uint16_t>
{
    static constexpr StorageType Type = StorageType::UInt16;
    static constexpr uint16_t Largest = 65535;
    static constexpr uint16_t Lowest = 0;
    static constexpr float LargestAsFloat = 65535.0f;
};

template <>
struct StorageTraits<int16_t>
{
    static constexpr StorageType Type = StorageType::Int16;
    static constexpr int16_t Largest = 32767;
    static constexpr int16_t Lowest = -32768;
    static constexpr float LargestAsFloat = 32767.0f;
};

template <>
struct StorageTraits<uint32_t>
{
    static constexpr StorageType Type = StorageType::UInt32;
    static constexpr uint32_t Largest = 4294967295u;
    static constexpr uint32_t Lowest = 0;
    static constexpr float LargestAsFloat = 4294967296.0f;
};

template <>
struct StorageTraits<int32_t>
{
    static constexpr StorageType Type = StorageType::Int32;
    static constexpr int32_t Largest = 2147483647;
    static constexpr int32_t Lowest = -2147483647 - 1;
    static constexpr float LargestAsFloat = 2147483648.0f;
};

template <>
struct StorageTraits<float>
{
    static constexpr StorageType Type = StorageType::Float;
    static constexpr float Largest = FLT_MAX;
    static constexpr float Lowest = -FLT_MAX;
    static constexpr float LargestAsFloat = FLT_MAX;
};

// The C++ type of a StorageType.
template <StorageType S>
struct StorageValueOf;
template <>
struct StorageValueOf<StorageType::UInt8>
{
    using Type = uint8_t;
};
template <>
struct StorageValueOf<StorageType::Int8>
{
    using Type = int8_t;
};
template <>
struct StorageValueOf<StorageType::UInt16>
{
    using Type = uint16_t;
};
template <>
struct StorageValueOf<StorageType::Int16>
{
    using Type = int16_t;
};
template <>
struct StorageValueOf<StorageType::UInt32>
{
    using Type = uint32_t;
};
template <>
struct StorageValueOf<StorageType::Int32>
{
    using Type = int32_t;
};
template <>
struct StorageValueOf<StorageType::Float>
{
    using Type = float;
};
template <StorageType S>
using StorageValue = typename StorageValueOf<S>::Type;

// An empty value that carries a storage type into a generic lambda:
// VisitStorageType(type, [&](auto tag) { using T = typename
// decltype(tag)::Type; ... }).
template <typename T>
struct StorageTag
{
    using Type = T;
};

// Calls `visit` with the StorageTag of `type` and returns its result; for
// StorageType::Invalid returns a value-initialised result (false for bool)
// without calling it.
template <typename Visitor>
constexpr auto VisitStorageType(StorageType type, Visitor&& visit)
{
    using Result = decltype(visit(StorageTag<uint8_t>{}));
    switch (type)
    {
    case StorageType::UInt8: return visit(StorageTag<uint8_t>{});
    case StorageType::Int8: return visit(StorageTag<int8_t>{});
    case StorageType::UInt16: return visit(StorageTag<uint16_t>{});
    case StorageType::Int16: return visit(StorageTag<int16_t>{});
    case StorageType::UInt32: return visit(StorageTag<uint32_t>{});
    case StorageType::Int32: return visit(StorageTag<int32_t>{});
    case StorageType::Float: return visit(StorageTag<float>{});
    default: return Result{};
    }
}

} // namespace keltexture
