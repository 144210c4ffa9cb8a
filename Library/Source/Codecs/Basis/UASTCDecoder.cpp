// UASTC LDR 4x4 block decoder, following the UASTC texture specification of
// Basis Universal, with the endpoint unquantisation, weight unquantisation and
// interpolation of ASTC (Khronos Data Format Specification, ASTC section).
//
// A block is read as 128 bits, bit 0 the least significant bit of byte 0. Its
// fields follow one another in a fixed order, present or not by mode: the
// mode code, transcoding hints (BC1, ETC1, ETC2 alpha) that a decoder to RGBA
// skips, the partition pattern, the component selector of dual-plane modes,
// the packed trits or quints of the endpoints, the low bits of every endpoint
// value, then the weights in plain bits, one bit fewer for each subset's
// anchor texel.
#include "Codecs/Basis/UASTCDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace keltexture
{

namespace
{
struct UASTCMode
{
    uint8_t code, codeBits;       // mode code, least significant bit first
    uint8_t weightBits;           // plain bits per weight
    uint8_t endpointRange;        // ASTC integer-sequence range of the endpoints
    uint8_t subsets, planes, comps;
    bool bc1Hint0, bc1Hint1, etc1Bias, alphaHint;
};

// Modes 0 to 18; mode 8 is the solid colour and has none of the fields.
constexpr UASTCMode Modes[19] = {
    {0x01, 4, 4, 19, 1, 1, 3, true, true, true, false},   {0x35, 6, 2, 20, 1, 1, 3, true, true, true, false},
    {0x1D, 5, 3, 8, 2, 1, 3, true, true, true, false},    {0x03, 5, 2, 7, 3, 1, 3, true, true, true, false},
    {0x13, 5, 2, 12, 2, 1, 3, true, true, true, false},   {0x0B, 5, 3, 20, 1, 1, 3, true, true, true, false},
    {0x1B, 5, 2, 18, 1, 2, 3, true, true, true, false},   {0x07, 5, 2, 12, 2, 1, 3, true, true, true, false},
    {0x17, 5, 0, 0, 0, 0, 4, false, false, false, false}, {0x0F, 5, 2, 8, 2, 1, 4, true, true, true, true},
    {0x02, 3, 4, 13, 1, 1, 4, true, false, false, true},  {0x00, 2, 2, 13, 1, 2, 4, true, false, false, true},
    {0x06, 3, 3, 19, 1, 1, 4, true, false, false, true},  {0x1F, 5, 1, 20, 1, 2, 4, true, true, true, true},
    {0x0D, 5, 2, 20, 1, 1, 4, true, true, true, true},    {0x05, 7, 4, 20, 1, 1, 2, true, true, true, true},
    {0x15, 6, 2, 20, 2, 1, 2, true, true, true, true},    {0x25, 6, 2, 20, 1, 2, 2, true, true, true, true},
    {0x09, 4, 5, 11, 1, 1, 3, true, true, true, false},
};
// The code of the reserved mode 19 (7 bits).
constexpr uint8_t ReservedModeCode = 0x45;
constexpr uint32_t SolidColourMode = 8;
// The 3-subset mode and the 2-subset mode whose patterns come from BC7's
// 3-subset patterns.
constexpr uint32_t ThreeSubsetMode = 3;
constexpr uint32_t BC7ThreeSubsetPatternMode = 7;
// The dual-plane LA mode stores no component selector: its second plane is
// always alpha.
constexpr uint32_t LADualPlaneMode = 17;

// The mode of each value of a block's low 7 bits (19 for the reserved code).
constexpr std::array<uint8_t, 128> MakeModeTable()
{
    std::array<uint8_t, 128> table{};
    for (uint32_t bits = 0; bits < 128; ++bits)
    {
        table[bits] = 19;
        for (uint32_t m = 0; m < 19; ++m)
            if ((bits & ((1u << Modes[m].codeBits) - 1)) == Modes[m].code)
                table[bits] = uint8_t(m);
    }
    return table;
}
constexpr std::array<uint8_t, 128> ModeTable = MakeModeTable();

// Subset of each texel (raster order) in the partition patterns UASTC
// shares with BC7: 2-subset modes, the 3-subset mode, and mode 7.
constexpr const char* Patterns2[30] = {
    "0011001100110011", "0001000100010001", "1000100010001000", "0001001100110111", "1111111011101100",
    "0011011101111111", "1110110010000000", "1111111011001000", "0000000000010011", "1100100000000000",
    "0000000101111111", "1111111111101000", "1110100000000000", "1111111100000000", "0000111111111111",
    "1111111111110000", "1000111011111111", "1111111101110001", "0111001100010000", "0011000100000000",
    "0000100011001110", "1111111101110011", "1000110011001110", "0011000100010000", "1111011101110011",
    "0110011001100110", "1111000000001111", "1010101010101010", "1111000011110000", "1001001101101100",
};
constexpr const char* Patterns3[11] = {
    "0000000011221122", "1111111100002222", "1111000000002222", "1111222200000000",
    "1120112011201120", "0112011201120112", "0211021102110211", "2000200021112111",
    "2012201220122012", "1111000022221111", "0022001100110022",
};
constexpr const char* Patterns2From3[19] = {
    "0000111100000000", "0010001000100010", "1100110010000000", "0000000100110011", "1111111100001111",
    "0100010001000100", "0001001111111111", "0111001100110011", "1100000000111100", "0111011100000000",
    "0000000011101110", "1100000000001100", "0111001100000000", "0000000111111111", "1111111111110110",
    "1100110011001000", "1111111110001000", "0011011011001000", "1111011100000000",
};

// A 128-bit block read from its least significant bit up.
struct BlockBits
{
    uint64_t low, high;

    uint32_t Get(uint32_t offset, uint32_t count) const
    {
        if (count == 0)
            return 0;
        uint64_t value;
        if (offset >= 64)
            value = high >> (offset - 64);
        else if (offset + count <= 64)
            value = low >> offset;
        else
            value = (low >> offset) | (high << (64 - offset));
        return uint32_t(value & ((uint64_t(1) << count) - 1));
    }
};

// Bits, trits and quints of the ASTC integer-sequence ranges 0 to 20.
struct ISERange
{
    uint8_t bits, trits, quints;
};
constexpr ISERange ISERanges[21] = {
    {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 1}, {1, 1, 0}, {3, 0, 0}, {1, 0, 1},
    {2, 1, 0}, {4, 0, 0}, {2, 0, 1}, {3, 1, 0}, {5, 0, 0}, {3, 0, 1}, {4, 1, 0},
    {6, 0, 0}, {4, 0, 1}, {5, 1, 0}, {7, 0, 0}, {5, 0, 1}, {6, 1, 0}, {8, 0, 0},
};

// Bits that hold `count` trits (or quints) packed as one base-3 (base-5)
// number: the fewest that can hold its largest value.
uint32_t PackedGroupBits(uint32_t count, uint32_t base)
{
    uint32_t largest = 1;
    for (uint32_t i = 0; i < count; ++i)
        largest *= base;
    uint32_t bits = 0;
    while ((1u << bits) < largest)
        ++bits;
    return bits;
}

// An ASTC endpoint value of `range` (its trit or quint above its low bits)
// unquantised to 0..255.
uint8_t UnquantiseEndpoint(uint32_t range, uint32_t digit, uint32_t low)
{
    const ISERange r = ISERanges[range];
    if (r.trits == 0 && r.quints == 0)
    {
        // Bit replication up to 8 bits.
        uint32_t value = 0;
        for (int shift = 8 - r.bits; shift > -int(r.bits); shift -= r.bits)
            value |= shift >= 0 ? low << shift : low >> -shift;
        return uint8_t(value);
    }
    // (D x C + B) XOR A, then the top bit of A and the result shifted down
    // two: B spreads the bits above the lowest over nine bits, C is the step
    // between digits.
    const uint32_t a = (low & 1) != 0 ? 0x1FF : 0;
    const uint32_t b1 = (low >> 1) & 1, b2 = (low >> 2) & 1, b3 = (low >> 3) & 1, b4 = (low >> 4) & 1;
    uint32_t b = 0, c = 0;
    if (r.trits != 0)
        switch (r.bits)
        {
        case 1: c = 204; break;
        case 2: c = 93; b = b1 << 8 | b1 << 4 | b1 << 2 | b1 << 1; break;
        case 3: c = 44; b = (low >> 1 & 3) << 7 | (low >> 1 & 3) << 2 | (low >> 1 & 3); break;
        case 4: c = 22; b = (low >> 1 & 7) << 6 | (low >> 1 & 7); break;
        case 5: c = 11; b = (low >> 1 & 15) << 5 | (low >> 1 & 15) >> 2; break;
        default: c = 5; b = (low >> 1 & 31) << 4 | (low >> 1 & 31) >> 4; break;
        }
    else
        switch (r.bits)
        {
        case 1: c = 113; break;
        case 2: c = 54; b = b1 << 8 | b1 << 3 | b1 << 2; break;
        case 3: c = 26; b = b2 << 8 | b1 << 7 | b2 << 2 | b1 << 1 | b2; break;
        case 4: c = 13; b = b3 << 8 | b2 << 7 | b1 << 6 | b3 << 1 | b2; break;
        default: c = 6; b = b4 << 8 | b3 << 7 | b2 << 6 | b1 << 5 | b4; break;
        }
    uint32_t t = (digit * c + b) ^ a;
    return uint8_t((a & 0x80) | ((t >> 2) & 0x7F));
}

// A plain-bits weight unquantised to 0..64: replicated to 6 bits, values
// above 32 one higher.
uint32_t UnquantiseWeight(uint32_t bits, uint32_t value)
{
    uint32_t w = 0;
    for (int shift = 6 - int(bits); shift > -int(bits); shift -= int(bits))
        w |= shift >= 0 ? value << shift : value >> -shift;
    w &= 63;
    return w > 32 ? w + 1 : w;
}

// ASTC interpolation of 8-bit endpoints (expanded to 16 bits by
// replication) with a 0..64 weight, back to 8 bits.
uint8_t Interpolate(uint32_t low, uint32_t high, uint32_t weight)
{
    low = low << 8 | low;
    high = high << 8 | high;
    return uint8_t(((low * (64 - weight) + high * weight + 32) >> 6) >> 8);
}
} // namespace

UASTCBlockError DecodeUASTCBlock(const uint8_t* block, uint8_t* rgba)
{
    uint64_t low = 0, high = 0;
    for (int i = 7; i >= 0; --i)
    {
        low = low << 8 | block[i];
        high = high << 8 | block[8 + i];
    }
    const BlockBits bits{low, high};
    const uint32_t modeIndex = ModeTable[block[0] & 0x7F];
    if (modeIndex >= 19 || (block[0] & 0x7F) == ReservedModeCode)
        return UASTCBlockError::ReservedMode;
    const UASTCMode& mode = Modes[modeIndex];
    uint32_t at = mode.codeBits;

    if (modeIndex == SolidColourMode)
    {
        uint8_t colour[4];
        for (uint32_t c = 0; c < 4; ++c)
            colour[c] = uint8_t(bits.Get(at + 8 * c, 8));
        for (uint32_t t = 0; t < 16; ++t)
            std::memcpy(rgba + 4 * t, colour, 4);
        return UASTCBlockError::None;
    }

    // Hints for other transcoders: BC1, ETC1 (flip, differential, two
    // intensity tables, bias) and ETC2 alpha.
    at += (mode.bc1Hint0 ? 1 : 0) + (mode.bc1Hint1 ? 1 : 0) + 8 + (mode.etc1Bias ? 5 : 0) + (mode.alphaHint ? 8 : 0);

    uint8_t subsetOf[16] = {};
    if (mode.subsets > 1)
    {
        const char* const* table = Patterns2;
        uint32_t count = 30, patternBits = 5;
        if (modeIndex == ThreeSubsetMode)
            table = Patterns3, count = 11, patternBits = 4;
        else if (modeIndex == BC7ThreeSubsetPatternMode)
            table = Patterns2From3, count = 19;
        const uint32_t pattern = bits.Get(at, patternBits);
        at += patternBits;
        if (pattern >= count)
            return UASTCBlockError::BadPattern;
        for (uint32_t t = 0; t < 16; ++t)
            subsetOf[t] = uint8_t(table[pattern][t] - '0');
    }
    uint32_t secondPlaneComponent = 3;
    if (mode.planes == 2 && modeIndex != LADualPlaneMode)
    {
        secondPlaneComponent = bits.Get(at, 2);
        at += 2;
    }

    // Endpoint values: packed trits or quints first, then every value's low
    // bits.
    const uint32_t valueCount = uint32_t(mode.comps) * 2 * mode.subsets;
    const ISERange range = ISERanges[mode.endpointRange];
    uint32_t digits[18] = {};
    if (range.trits != 0 || range.quints != 0)
    {
        const uint32_t base = range.trits != 0 ? 3 : 5;
        const uint32_t perGroup = range.trits != 0 ? 5 : 3;
        for (uint32_t first = 0; first < valueCount; first += perGroup)
        {
            const uint32_t count = std::min(perGroup, valueCount - first);
            const uint32_t groupBits = PackedGroupBits(count, base);
            uint32_t packed = bits.Get(at, groupBits);
            at += groupBits;
            for (uint32_t i = 0; i < count; ++i, packed /= base)
                digits[first + i] = packed % base;
            if (packed != 0)
                return UASTCBlockError::BadTritOrQuint;
        }
    }
    uint8_t values[18];
    for (uint32_t i = 0; i < valueCount; ++i)
    {
        values[i] = UnquantiseEndpoint(mode.endpointRange, digits[i], bits.Get(at, range.bits));
        at += range.bits;
    }

    // Weights, plane by plane within each texel; each subset's first texel
    // (its anchor) has a zero top bit that is not stored.
    bool anchor[16] = {};
    bool seen[3] = {};
    for (uint32_t t = 0; t < 16; ++t)
        if (!seen[subsetOf[t]])
            seen[subsetOf[t]] = anchor[t] = true;
    uint32_t weights[16][2] = {};
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t p = 0; p < mode.planes; ++p)
        {
            const uint32_t n = anchor[t] ? mode.weightBits - 1u : mode.weightBits;
            weights[t][p] = UnquantiseWeight(mode.weightBits, bits.Get(at, n));
            at += n;
        }

    for (uint32_t t = 0; t < 16; ++t)
    {
        const uint8_t* e = values + uint32_t(mode.comps) * 2 * subsetOf[t];
        uint8_t low4[4], high4[4];
        if (mode.comps == 2)
        {
            // Luminance and alpha.
            low4[0] = low4[1] = low4[2] = e[0];
            high4[0] = high4[1] = high4[2] = e[1];
            low4[3] = e[2];
            high4[3] = e[3];
        }
        else
        {
            for (uint32_t c = 0; c < 4; ++c)
            {
                low4[c] = c < mode.comps ? e[2 * c] : 255;
                high4[c] = c < mode.comps ? e[2 * c + 1] : 255;
            }
        }
        for (uint32_t c = 0; c < 4; ++c)
        {
            const uint32_t w = mode.planes == 2 && c == secondPlaneComponent ? weights[t][1] : weights[t][0];
            rgba[4 * t + c] = Interpolate(low4[c], high4[c], w);
        }
    }
    return UASTCBlockError::None;
}

uint32_t DecompressUASTC(const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height)
{
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (bytes > 0xFFFFFFFFu)
        return 0;
    if (output == nullptr || bytes == 0)
        return uint32_t(bytes);
    const uint32_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    uint8_t texels[64];
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            if (DecodeUASTCBlock(blocks + (uint64_t(by) * blocksX + bx) * UASTCBlockBytes, texels) !=
                UASTCBlockError::None)
                return 0;
            const uint32_t columns = std::min(4u, width - 4 * bx);
            for (uint32_t y = 0; y < 4 && 4 * by + y < height; ++y)
                std::memcpy(output + ((uint64_t(4 * by + y) * width) + 4 * bx) * 4, texels + 16 * y, columns * 4);
        }
    return uint32_t(bytes);
}

UASTCModeLayout GetUASTCModeLayout(uint32_t mode)
{
    const UASTCMode& m = Modes[mode];
    UASTCModeLayout layout{m.code, m.codeBits, m.weightBits, m.endpointRange, m.subsets, m.planes, m.comps,
                           m.bc1Hint0, m.bc1Hint1, m.etc1Bias, m.alphaHint, 0, 0};
    if (m.subsets > 1)
    {
        layout.patternCount = mode == ThreeSubsetMode ? 11 : mode == BC7ThreeSubsetPatternMode ? 19 : 30;
        layout.patternBits = mode == ThreeSubsetMode ? 4 : 5;
    }
    return layout;
}

uint32_t GetUASTCPatternSubset(uint32_t mode, uint32_t pattern, uint32_t texel)
{
    const char* const* table = mode == ThreeSubsetMode ? Patterns3
                               : mode == BC7ThreeSubsetPatternMode ? Patterns2From3
                                                                    : Patterns2;
    return uint32_t(table[pattern][texel] - '0');
}

void GetUASTCRangeDigits(uint32_t range, uint32_t& bits, uint32_t& trits, uint32_t& quints)
{
    bits = ISERanges[range].bits;
    trits = ISERanges[range].trits;
    quints = ISERanges[range].quints;
}

uint32_t GetUASTCPackedGroupBits(uint32_t count, uint32_t base) { return PackedGroupBits(count, base); }

uint8_t UnquantiseUASTCEndpoint(uint32_t range, uint32_t digit, uint32_t low)
{
    return UnquantiseEndpoint(range, digit, low);
}

uint32_t UnquantiseUASTCWeight(uint32_t bits, uint32_t value) { return UnquantiseWeight(bits, value); }

uint8_t InterpolateUASTC(uint32_t low, uint32_t high, uint32_t weight) { return Interpolate(low, high, weight); }

} // namespace keltexture
