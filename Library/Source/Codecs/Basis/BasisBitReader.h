// Bit reading and canonical Huffman decoding of BasisLZ data, following the
// KTX 2.0 specification's BasisLZ bitstream appendix and RFC 1951 (Deflate),
// whose canonical code assignment BasisLZ shares.
//
// Bits are taken from each byte least significant first. A Huffman code is
// read one bit at a time, its most significant bit first, as in Deflate. The
// reader never touches a byte past its buffer: a read past the end yields
// zero bits and marks the reader overrun, which every caller treats as
// corrupt data.
#pragma once

#include <array>
#include <cstdint>
#include <vector>
#include "Core/KeptMemory.h"

namespace keltexture
{

class CBasisBitReader
{
public:
    CBasisBitReader(const uint8_t* bytes, uint64_t length) : m_bytes(bytes), m_length(length) {}

    // The next `count` bits (0 to 32), the first read in bit 0.
    uint32_t GetBits(uint32_t count)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i)
            value |= GetBit() << i;
        return value;
    }

    uint32_t GetBit()
    {
        if (m_position >= m_length * 8)
        {
            m_overrun = true;
            return 0;
        }
        const uint32_t bit = (m_bytes[m_position >> 3] >> (m_position & 7)) & 1u;
        ++m_position;
        return bit;
    }

    // A count sent in chunks of `chunkBits` bits, each chunk's top bit
    // saying that another chunk follows and its other bits adding the next
    // higher bits of the count. Reading stops once 32 bits of count are in.
    uint32_t GetVariableLength(uint32_t chunkBits)
    {
        const uint32_t valueBits = chunkBits - 1;
        uint64_t value = 0;
        for (uint32_t shift = 0; shift < 32; shift += valueBits)
        {
            const uint32_t chunk = GetBits(chunkBits);
            value |= uint64_t(chunk & ((1u << valueBits) - 1)) << shift;
            if ((chunk >> valueBits) == 0)
                break;
        }
        return uint32_t(value);
    }

    bool Overrun() const { return m_overrun; }
    uint64_t GetPosition() const { return m_position; }

private:
    const uint8_t* m_bytes;
    uint64_t m_length;
    uint64_t m_position = 0;
    bool m_overrun = false;
};

// The longest Huffman code BasisLZ allows, and the most symbols of a table.
constexpr uint32_t BasisMaxCodeLength = 16;
constexpr uint32_t BasisMaxHuffmanSymbols = 16383;

// A canonical Huffman code built from the code length of each symbol (0 for
// a symbol that is never sent). Codes of one length are consecutive and
// ordered by symbol; shorter codes come first.
class CBasisHuffmanDecoder
{
public:
    // False when the lengths over-subscribe the code space (an incomplete
    // code is accepted; a table with no codes decodes nothing).
    bool Build(const WorkingVector<uint8_t>& lengths)
    {
        m_counts.fill(0);
        m_symbols.clear();
        m_symbolCount = uint32_t(lengths.size());
        for (uint8_t length : lengths)
        {
            if (length > BasisMaxCodeLength)
                return false;
            ++m_counts[length];
        }
        m_counts[0] = 0;
        int64_t unused = 1;
        for (uint32_t length = 1; length <= BasisMaxCodeLength; ++length)
        {
            unused = unused * 2 - m_counts[length];
            if (unused < 0)
                return false;
        }
        std::array<uint32_t, BasisMaxCodeLength + 2> start{};
        for (uint32_t length = 1; length <= BasisMaxCodeLength; ++length)
            start[length + 1] = start[length] + m_counts[length];
        m_symbols.resize(start[BasisMaxCodeLength + 1]);
        for (uint32_t symbol = 0; symbol < lengths.size(); ++symbol)
            if (lengths[symbol] != 0)
                m_symbols[start[lengths[symbol]]++] = uint16_t(symbol);
        return true;
    }

    // The next symbol, or -1 when the bits match no code or run past the end.
    int32_t Decode(CBasisBitReader& reader) const
    {
        uint32_t code = 0;  // the bits read so far
        uint32_t first = 0; // the first code of the current length
        uint32_t index = 0; // the first symbol of the current length
        for (uint32_t length = 1; length <= BasisMaxCodeLength; ++length)
        {
            code |= reader.GetBit();
            const uint32_t count = m_counts[length];
            if (code - first < count)
                return reader.Overrun() ? -1 : int32_t(m_symbols[index + (code - first)]);
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    // The number of symbols the table was built for, coded or not.
    uint32_t GetSymbolCount() const { return m_symbolCount; }

private:
    std::array<uint32_t, BasisMaxCodeLength + 1> m_counts{};
    WorkingVector<uint16_t> m_symbols;
    uint32_t m_symbolCount = 0;
};

} // namespace keltexture
