// The fold of variable types onto storage types and the per-type traits,
// checked against the table of channel types and widths by hand.
#include "Core/StorageType.h"
#include "PixelFormat.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace keltexture;

// Each variable type, normalised or not, must fold to the storage type of its width, and ids past
// the last type, including one with only the top bit set, must fold to Invalid.
TEST(StorageType, FoldsNormalisedAndPlainTypesTogetherAndRefusesTheRest)
{
    // Pairs a variable-type id with the storage type it must fold to.
    const struct
    {
        uint32_t variableType;
        StorageType expected;
    } cases[] = {
        {UnsignedByteNorm, StorageType::UInt8},     {UnsignedByte, StorageType::UInt8},
        {SignedByteNorm, StorageType::Int8},        {SignedByte, StorageType::Int8},
        {UnsignedShortNorm, StorageType::UInt16},   {UnsignedShort, StorageType::UInt16},
        {SignedShortNorm, StorageType::Int16},      {SignedShort, StorageType::Int16},
        {UnsignedIntegerNorm, StorageType::UInt32}, {UnsignedInteger, StorageType::UInt32},
        {SignedIntegerNorm, StorageType::Int32},    {SignedInteger, StorageType::Int32},
        {SignedFloat, StorageType::Float},          {UnsignedFloat, StorageType::Float},
        {NumVarTypes, StorageType::Invalid},        {Invalid, StorageType::Invalid},
        {0x80000000u, StorageType::Invalid},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetStorageType(c.variableType), c.expected) << "variable type " << c.variableType;
        // The fold agrees with the channel width the pixel-format checks use.
        const uint32_t bytes =
            VisitStorageType(c.expected, [](auto tag) { return uint32_t(sizeof(typename decltype(tag)::Type)); });
        // For Invalid the visitor is not called and gives a default-constructed zero, so
        // GetVariableTypeBits must report zero bits for those ids too; otherwise bytes times eight
        // is the width, for example 2 bytes for UInt16 giving 16.
        EXPECT_EQ(bytes * 8, GetVariableTypeBits(c.variableType)) << "variable type " << c.variableType;
    }
}

TEST(StorageType, TraitsHoldTheRangesAndTheirSinglePrecisionScales)
{
    // Copies the float's bits into an integer, so the checks below compare exact bit patterns and
    // any rounding in the traits' conversion to float shows.
    auto bits = [](float f)
    {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    EXPECT_EQ(bits(StorageTraits<uint8_t>::LargestAsFloat), 0x437F0000u);
    EXPECT_EQ(bits(StorageTraits<int8_t>::LargestAsFloat), 0x42FE0000u);
    EXPECT_EQ(bits(StorageTraits<uint16_t>::LargestAsFloat), 0x477FFF00u);
    EXPECT_EQ(bits(StorageTraits<int16_t>::LargestAsFloat), 0x46FFFE00u);
    EXPECT_EQ(bits(StorageTraits<uint32_t>::LargestAsFloat), 0x4F800000u);
    EXPECT_EQ(bits(StorageTraits<int32_t>::LargestAsFloat), 0x4F000000u);
    EXPECT_EQ(bits(StorageTraits<float>::LargestAsFloat), 0x7F7FFFFFu);

    EXPECT_EQ(StorageTraits<int8_t>::Lowest, -128);
    EXPECT_EQ(StorageTraits<int16_t>::Lowest, -32768);
    EXPECT_EQ(StorageTraits<int32_t>::Lowest, INT32_MIN);
    EXPECT_EQ(StorageTraits<uint32_t>::Largest, 4294967295u);
    EXPECT_EQ(bits(StorageTraits<float>::Lowest), 0xFF7FFFFFu);

    // Each C++ type maps back onto its own StorageType.
    for (uint32_t t = 0; t < NumStorageTypes; ++t)
        EXPECT_EQ(VisitStorageType(StorageType(t),
                                   [](auto tag) { return StorageTraits<typename decltype(tag)::Type>::Type; }),
                  StorageType(t));
    // With Invalid the visitor is never invoked, so the result is a value-initialised bool, which
    // is false.
    EXPECT_FALSE(VisitStorageType(StorageType::Invalid, [](auto) { return true; }));
}
