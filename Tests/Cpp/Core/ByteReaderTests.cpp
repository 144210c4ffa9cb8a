// The bounded little-endian reader and writer every container is built on:
// byte orders checked against hand-written bytes, and reads at and past the
// end that must fail without moving.
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace keltexture;

TEST(ByteReader, LoadsAndStoresAreLittleEndian)
{
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(LoadU16(bytes), 0x0201u);
    EXPECT_EQ(LoadU32(bytes), 0x04030201u);
    EXPECT_EQ(LoadU64(bytes), 0x8807060504030201ull);

    uint8_t stored[4] = {};
    StoreU32(stored, 0xA1B2C3D4u);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + 4), (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));

    std::vector<uint8_t> written;
    ByteWriter writer(written);
    writer.Reserve(17);
    writer.WriteU8(0x01);
    writer.WriteU16(0x0302);
    writer.WriteU32(0x07060504u);
    writer.WriteU64(0x0F0E0D0C0B0A0908ull);
    writer.WriteZeros(2);
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0};
    EXPECT_EQ(written, expected);
}

TEST(ByteReader, ReadsPastTheEndFailAndMoveNothing)
{
    const uint8_t bytes[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ByteReader reader(bytes, sizeof(bytes));
    uint32_t word = 0;
    ASSERT_TRUE(reader.ReadU32(word));
    EXPECT_EQ(word, 0x04030201u);

    // Two bytes remain: every longer read fails and leaves value and position.
    word = 7;
    uint64_t wide = 7;
    uint8_t copy[3] = {9, 9, 9};
    EXPECT_FALSE(reader.ReadU32(word));
    EXPECT_FALSE(reader.PeekU32(word));
    EXPECT_FALSE(reader.ReadU64(wide));
    EXPECT_FALSE(reader.ReadBytes(copy, 3));
    EXPECT_EQ(reader.Take(3), nullptr);
    EXPECT_FALSE(reader.Skip(3));
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(wide, 7u);
    EXPECT_EQ(copy[0], 9);
    EXPECT_EQ(reader.Position(), 4u);

    // A read of exactly what remains succeeds and reaches the end.
    uint16_t half = 0;
    ASSERT_TRUE(reader.ReadU16(half));
    EXPECT_EQ(half, 0x0605u);
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_TRUE(reader.ReadBytes(nullptr, 0));

    // Seeking: to the end is allowed, past it is not.
    EXPECT_FALSE(reader.Seek(7));
    EXPECT_EQ(reader.Position(), 6u);
    ASSERT_TRUE(reader.Seek(1));
    EXPECT_EQ(reader.Peek(5), bytes + 1);
    EXPECT_EQ(reader.Position(), 1u);

    // SkipAtMost stops at the end instead of failing.
    reader.SkipAtMost(2);
    EXPECT_EQ(reader.Position(), 3u);
    reader.SkipAtMost(~0ull);
    EXPECT_EQ(reader.Position(), 6u);

    // No bytes at all: a reader of nothing, whatever length it was given.
    ByteReader empty(nullptr, 100);
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_FALSE(empty.ReadU32(word));
}

TEST(ByteReader, CheckedArithmeticLeavesTheResultOnOverflow)
{
    uint64_t result = 5;
    EXPECT_TRUE(CheckedAdd(~0ull - 1, 1, result));
    EXPECT_EQ(result, ~0ull);
    result = 5;
    EXPECT_FALSE(CheckedAdd(~0ull, 1, result));
    EXPECT_EQ(result, 5u);
    EXPECT_TRUE(CheckedMultiply(1ull << 32, (1ull << 32) - 1, result));
    EXPECT_EQ(result, (1ull << 32) * ((1ull << 32) - 1));
    result = 5;
    EXPECT_FALSE(CheckedMultiply(1ull << 32, 1ull << 32, result));
    EXPECT_EQ(result, 5u);
}
