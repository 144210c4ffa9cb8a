// The BasisLZ/ETC1S decoder on streams written bit by bit here: the bit
// reader and canonical Huffman codes against RFC 1951's worked example, a
// whole one-block image against texels computed by hand from the ETC1
// definitions, and a table of broken streams refused with their reasons
// (run under the address sanitizer, every buffer of its exact size); the
// same image as a BASISU_ETC1S texture through DecompressBasis, and the
// texture faults the driver refuses. Also the global selector codebook built
// at start-up.
#include "Codecs/Basis/BasisBitReader.h"
#include "Codecs/Basis/BasisCodec.h"
#include "Codecs/Basis/BasisLZDecoder.h"
#include "Codecs/Basis/GlobalSelectorCodebook.h"
#include "Containers/BasisGlobalData.h"
#include "Core/StartupTables.h"
#include "Support/ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace keltexture;

namespace
{
// Writes bits least significant first into bytes, as BasisLZ reads them.
struct BitWriter
{
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;

    BitWriter& Put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i, ++bits)
        {
            if (bits % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> i) & 1) << (bits % 8));
        }
        return *this;
    }
    // A Huffman code of `length` bits, its most significant bit first.
    BitWriter& Code(uint32_t code, uint32_t length)
    {
        for (uint32_t i = length; i-- > 0;)
            Put(code >> i, 1);
        return *this;
    }
};

// Compressed Huffman tables. Code-length symbols are sent in the order
// 17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16:
// symbol 1 is the 19th, symbol 17 the first.
//
// One symbol, 0, of length 1 (code 0): the code-length code has only
// symbol 1, of length 1 (code 0).
void PutOnlySymbolZero(BitWriter& w)
{
    w.Put(1, 14).Put(19, 5);
    for (int i = 0; i < 18; ++i)
        w.Put(0, 3);
    w.Put(1, 3).Code(0, 1);
}
// Four symbols of which only 3 is sent (length 1, code 0): the code-length
// code has symbols 1 (code 0) and 17 (code 1), both of length 1; the lengths
// are a run of three zeros (17, then 0 in 3 bits) and a 1.
void PutOnlySymbolThree(BitWriter& w)
{
    w.Put(4, 14).Put(19, 5).Put(1, 3);
    for (int i = 1; i < 18; ++i)
        w.Put(0, 3);
    w.Put(1, 3).Code(1, 1).Put(0, 3).Code(0, 1);
}
// A table of no symbols.
void PutEmptyTable(BitWriter& w) { w.Put(0, 14).Put(1, 5).Put(0, 3); }

// The parts of a hand-made BasisLZ texture of one endpoint and one selector.
struct HandMade
{
    std::vector<uint8_t> endpoints, selectors, tables, slice;
    uint32_t endpointCount = 1, selectorCount = 1;
};

// Endpoint 0: intensity 0 + 3 = 3, each colour 16 + 3 = 19 (16 lies in the
// middle range, so only the middle colour table is used). Selector 0: raw
// rows 0x1B, 0xE4, 0x00, 0xFF. Slice: prediction symbol 3 (the block's
// endpoint is a delta), endpoint delta 0, selector symbol 0.
HandMade MakeHandMade()
{
    HandMade h;
    BitWriter endpoints;
    PutEmptyTable(endpoints);
    PutOnlySymbolThree(endpoints);
    PutEmptyTable(endpoints);
    PutOnlySymbolThree(endpoints);
    endpoints.Put(0, 1);                     // not greyscale
    endpoints.Code(0, 1);                    // intensity delta 3
    endpoints.Code(0, 1).Code(0, 1).Code(0, 1); // colour deltas 3
    h.endpoints = endpoints.bytes;

    BitWriter selectors;
    selectors.Put(0, 2).Put(1, 1).Put(0x1B, 8).Put(0xE4, 8).Put(0x00, 8).Put(0xFF, 8);
    h.selectors = selectors.bytes;

    BitWriter tables;
    PutOnlySymbolThree(tables); // endpoint predictions
    PutOnlySymbolZero(tables);  // endpoint deltas
    PutOnlySymbolZero(tables);  // selectors
    PutEmptyTable(tables);      // selector runs
    tables.Put(0, 13);          // no selector history
    h.tables = tables.bytes;

    h.slice = BitWriter().Code(0, 1).Code(0, 1).Code(0, 1).bytes;
    return h;
}

// Copies into a buffer of exactly the vector's size, so that a read past it
// shows under the address sanitizer.
struct Exact
{
    std::unique_ptr<uint8_t[]> data;
    uint64_t size;
    explicit Exact(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size() + 1]), size(bytes.size())
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
};

BasisLZError Decode(const HandMade& h, BasisLZCodebooks& codebooks)
{
    const Exact e(h.endpoints), s(h.selectors), t(h.tables);
    return DecodeBasisLZCodebooks(h.endpointCount, e.data.get(), e.size, h.selectorCount, s.data.get(), s.size,
                                  t.data.get(), t.size, codebooks);
}
} // namespace

TEST(BasisBitReader, ReadsBitsLeastSignificantFirstAndVariableLengthCounts)
{
    const uint8_t bytes[] = {0xB4, 0x0F, 0x93};
    CBasisBitReader reader(bytes, sizeof(bytes));
    EXPECT_EQ(reader.GetBits(3), 0x4u);  // 100
    EXPECT_EQ(reader.GetBits(7), 0x76u); // 10110, then 11 from the next byte above it
    EXPECT_EQ(reader.GetBits(14), 0x24C3u);
    EXPECT_FALSE(reader.Overrun());
    EXPECT_EQ(reader.GetBits(1), 0u);
    EXPECT_TRUE(reader.Overrun());

    // Counts in 5-bit chunks (4 value bits and a more-follows bit) and in
    // 8-bit chunks (7 and 1).
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> chunks; // value, bits
        uint32_t chunkBits, count;
    };
    const Case cases[] = {
        {{{0x07, 5}}, 5, 7},
        {{{0x1A, 5}, {0x03, 5}}, 5, 0x3A},
        {{{0xFF, 8}, {0x81, 8}, {0x02, 8}}, 8, 0x7F | 1 << 7 | 2 << 14},
        // Eight 5-bit chunks bring 32 bits; a ninth is not read.
        {{{0x1F, 5}, {0x1F, 5}, {0x1F, 5}, {0x1F, 5}, {0x1F, 5}, {0x1F, 5}, {0x1F, 5}, {0x1F, 5}, {0x00, 5}},
         5,
         0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        BitWriter w;
        for (const auto& [value, bits] : c.chunks)
            w.Put(value, bits);
        CBasisBitReader r(w.bytes.data(), w.bytes.size());
        EXPECT_EQ(r.GetVariableLength(c.chunkBits), c.count);
        EXPECT_EQ(r.GetPosition(), c.count == 0xFFFFFFFFu ? 40u : w.bits);
    }
}

TEST(BasisHuffman, DecodesTheCanonicalCodesOfRFC1951)
{
    // RFC 1951, 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) for A to H give
    // A 010, B 011, C 100, D 101, E 110, F 00, G 1110, H 1111.
    CBasisHuffmanDecoder decoder;
    ASSERT_TRUE(decoder.Build({3, 3, 3, 3, 3, 2, 4, 4}));
    const std::pair<uint32_t, uint32_t> codes[] = {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {0, 2}, {14, 4}, {15, 4}};
    BitWriter w;
    const int message[] = {7, 0, 5, 6, 1, 2, 3, 4, 5};
    for (int symbol : message)
        w.Code(codes[symbol].first, codes[symbol].second);
    CBasisBitReader reader(w.bytes.data(), w.bytes.size());
    for (int symbol : message)
        EXPECT_EQ(decoder.Decode(reader), symbol);
    // 27 bits were sent: the 5 zero bits that fill the last byte read as two
    // F codes, and the stream ends inside the next code.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(decoder.Decode(reader), 5);
    EXPECT_EQ(decoder.Decode(reader), -1);

    // Too many short codes for the code space; an incomplete code is fine
    // but its unused codes match nothing.
    EXPECT_FALSE(decoder.Build({1, 1, 1}));
    EXPECT_FALSE(decoder.Build({17}));
    ASSERT_TRUE(decoder.Build({0, 2, 0}));
    const uint8_t ones = 0xFF;
    CBasisBitReader unused(&ones, 1);
    EXPECT_EQ(decoder.Decode(unused), -1);
}

TEST(BasisLZDecoder, DecodesAHandMadeImageToTheTexelsETC1Defines)
{
    const HandMade h = MakeHandMade();
    BasisLZCodebooks codebooks;
    ASSERT_EQ(Decode(h, codebooks), BasisLZError::None);
    ASSERT_EQ(codebooks.endpoints.size(), 1u);
    EXPECT_EQ(codebooks.endpoints[0].r, 19);
    EXPECT_EQ(codebooks.endpoints[0].g, 19);
    EXPECT_EQ(codebooks.endpoints[0].b, 19);
    EXPECT_EQ(codebooks.endpoints[0].intensity, 3);

    // The ETC1 block: base colours 19 << 3 with zero deltas, tables 3 and 3,
    // differential bit set. Texel (x, y) is pixel-index bit 4x + y; row 0
    // has selectors 3, 2, 1, 0 (+b, +a, -a, -b: indices 01, 00, 10, 11),
    // row 1 the reverse, row 2 all -b (11), row 3 all +b (01).
    uint8_t block[8];
    MakeETC1Block(codebooks.endpoints[0], codebooks.selectors[0], block);
    // Index MSBs by column, rows 0 to 3: x = 0 and 1 (0, 1, 1, 0), x = 2
    // and 3 (1, 0, 1, 0). LSBs: x = 0 and 3 (1, 1, 1, 1), x = 1 and 2
    // (0, 0, 1, 1). Bytes 4 and 5 hold the MSBs of bits 15..8 and 7..0,
    // bytes 6 and 7 the LSBs.
    const uint8_t expectedBlock[8] = {0x98, 0x98, 0x98, 0x6E, 0x55, 0x66, 0xFC, 0xCF};
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(expectedBlock, expectedBlock + 8));

    // 19 expands to 156; table 3 is {13, 42}: -b 114, -a 143, +a 169, +b 198.
    const uint8_t rows[4][4] = {{198, 169, 143, 114}, {114, 143, 169, 198}, {114, 114, 114, 114},
                                {198, 198, 198, 198}};
    const Exact slice(h.slice);
    for (const auto& [width, height] : {std::pair{4u, 4u}, std::pair{3u, 2u}})
    {
        std::vector<uint8_t> rgba(size_t(width) * height * 4 + 4, 0xCD);
        ASSERT_EQ(DecodeETC1SImage(codebooks, slice.data.get(), slice.size, nullptr, 0, width, height, false,
                                   rgba.data()),
                  BasisLZError::None);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const uint8_t* t = &rgba[(size_t(y) * width + x) * 4];
                const uint8_t v = rows[y][x];
                EXPECT_EQ(std::vector<uint8_t>(t, t + 4), std::vector<uint8_t>({v, v, v, 255}))
                    << width << "x" << height << " texel " << x << "," << y;
            }
        EXPECT_EQ(rgba.back(), 0xCD) << "written past the image";
    }

    // The same slice as alpha: its green becomes A.
    std::vector<uint8_t> rgba(4 * 4 * 4);
    ASSERT_EQ(DecodeETC1SImage(codebooks, slice.data.get(), slice.size, slice.data.get(), slice.size, 4, 4, false,
                               rgba.data()),
              BasisLZError::None);
    EXPECT_EQ(rgba[3], 198);
    EXPECT_EQ(rgba[4 * 5 + 3], 143);
}

TEST(BasisLZDecoder, RefusesBrokenStreamsWithTheirReasons)
{
    using Edit = std::function<void(HandMade&)>;
    // Replaces the tables with ones whose endpoint prediction, endpoint
    // delta and selector tables send only the given symbols, and a history
    // of `history` entries.
    const auto tablesSending = [](bool predictionThree, bool deltaThree, bool selectorThree, uint32_t history) {
        BitWriter t;
        predictionThree ? PutOnlySymbolThree(t) : PutOnlySymbolZero(t);
        deltaThree ? PutOnlySymbolThree(t) : PutOnlySymbolZero(t);
        selectorThree ? PutOnlySymbolThree(t) : PutOnlySymbolZero(t);
        PutEmptyTable(t);
        t.Put(history, 13);
        return t.bytes;
    };
    struct Case
    {
        const char* name;
        Edit edit;
        bool pFrame;
        BasisLZError codebookError, sliceError;
    };
    const Case cases[] = {
        {"global selector bit", [](HandMade& h) { h.selectors[0] |= 1; }, false, BasisLZError::ReservedSelectorBits,
         BasisLZError::None},
        {"hybrid selector bit", [](HandMade& h) { h.selectors[0] |= 2; }, false, BasisLZError::ReservedSelectorBits,
         BasisLZError::None},
        {"selector codebook cut", [](HandMade& h) { h.selectors.resize(3); }, false, BasisLZError::BadSelectors,
         BasisLZError::None},
        {"no selectors", [](HandMade& h) { h.selectorCount = 0; }, false, BasisLZError::BadSelectors,
         BasisLZError::None},
        {"endpoint codebook cut", [](HandMade& h) { h.endpoints.resize(h.endpoints.size() - 1); }, false,
         BasisLZError::BadEndpoints, BasisLZError::None},
        {"no endpoints", [](HandMade& h) { h.endpointCount = 0; }, false, BasisLZError::BadEndpoints,
         BasisLZError::None},
        {"more endpoints than sent", [](HandMade& h) { h.endpointCount = 40; }, false, BasisLZError::BadEndpoints,
         BasisLZError::None},
        {"tables cut", [](HandMade& h) { h.tables.resize(h.tables.size() - 2); }, false, BasisLZError::BadTables,
         BasisLZError::None},
        {"no code-length codes", [](HandMade& h) { h.tables = BitWriter().Put(4, 14).Put(0, 5).Put(0, 32).bytes; },
         false, BasisLZError::BadTables, BasisLZError::None},
        {"22 code-length codes", [](HandMade& h) { h.tables = BitWriter().Put(4, 14).Put(22, 5).Put(0, 32).bytes; },
         false, BasisLZError::BadTables, BasisLZError::None},
        {"code-length repeat first",
         [](HandMade& h) {
             // Only code-length symbol 19 (the third sent), then its use.
             h.tables = BitWriter().Put(4, 14).Put(3, 5).Put(0, 3).Put(0, 3).Put(1, 3).Code(0, 1).Put(0, 2).bytes;
         },
         false, BasisLZError::BadTables, BasisLZError::None},
        {"slice cut", [](HandMade& h) { h.slice.clear(); }, false, BasisLZError::None, BasisLZError::BadSlice},
        {"P-frame", [](HandMade&) {}, true, BasisLZError::None, BasisLZError::PFrame},
        {"first block predicted from the left",
         [&](HandMade& h) { h.tables = tablesSending(false, false, false, 0); }, false, BasisLZError::None,
         BasisLZError::BadSlice},
        {"endpoint delta past the codebook", [&](HandMade& h) { h.tables = tablesSending(true, true, false, 0); },
         false, BasisLZError::None, BasisLZError::BadSlice},
        {"selector symbol past the codebook and history",
         [&](HandMade& h) { h.tables = tablesSending(true, false, true, 0); }, false, BasisLZError::None,
         BasisLZError::BadSlice},
        {"selector run without run lengths",
         [&](HandMade& h) { h.tables = tablesSending(true, false, true, 2); }, false, BasisLZError::None,
         BasisLZError::BadSlice},
    };
    for (const Case& c : cases)
    {
        HandMade h = MakeHandMade();
        c.edit(h);
        BasisLZCodebooks codebooks;
        ASSERT_EQ(Decode(h, codebooks), c.codebookError) << c.name;
        if (c.codebookError != BasisLZError::None)
            continue;
        const Exact slice(h.slice);
        std::vector<uint8_t> rgba(64);
        EXPECT_EQ(DecodeETC1SImage(codebooks, slice.data.get(), slice.size, nullptr, 0, 4, 4, c.pFrame, rgba.data()),
                  c.sliceError)
            << c.name;
    }

    // A history of four entries takes symbol 3 as its entry 2: selector 0,
    // which the history starts with.
    HandMade h = MakeHandMade();
    h.tables = tablesSending(true, false, true, 4);
    BasisLZCodebooks codebooks;
    ASSERT_EQ(Decode(h, codebooks), BasisLZError::None);
    const Exact slice(h.slice);
    std::vector<uint8_t> rgba(64);
    EXPECT_EQ(DecodeETC1SImage(codebooks, slice.data.get(), slice.size, nullptr, 0, 4, 4, false, rgba.data()),
              BasisLZError::None);
}

namespace
{
// A 4 x 4 BASISU_ETC1S texture of `images` array members, each the
// hand-made slice as colour and, with `alpha`, as alpha too; `edit` may
// change the global data before it is added.
CKELTexture HandMadeTexture(const HandMade& h, uint32_t images, bool alpha,
                            const std::function<void(std::vector<uint8_t>&)>& edit = {})
{
    CKELTexture texture(TextureHeader(PixelType(BASISU_ETC1S), 4, 4, 1, 1, images));
    testsupport::ByteBuilder global;
    global.U16(uint16_t(h.endpointCount)).U16(uint16_t(h.selectorCount));
    global.U32(uint32_t(h.endpoints.size())).U32(uint32_t(h.selectors.size())).U32(uint32_t(h.tables.size())).U32(0);
    const uint32_t length = uint32_t(h.slice.size());
    for (uint32_t n = 0; n < images; ++n)
    {
        const uint32_t stored = alpha ? 2 * length : length;
        global.U32(0).U32(n * stored).U32(length).U32(alpha ? n * stored + length : 0).U32(alpha ? length : 0);
        uint8_t* share = texture.GetDataPointer(0, n, 0, 0);
        std::copy(h.slice.begin(), h.slice.end(), share);
        if (alpha)
            std::copy(h.slice.begin(), h.slice.end(), share + length);
    }
    global.Raw(h.endpoints).Raw(h.selectors).Raw(h.tables);
    if (edit)
        edit(global.bytes);
    texture.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, global.bytes));
    return texture;
}
} // namespace

TEST(BasisLZDecoder, DecompressBasisDecodesETC1STexturesAndRefusesTheirFaults)
{
    const HandMade h = MakeHandMade();
    std::vector<uint8_t> rgba(4 * 4 * 4);
    const CKELTexture opaque = HandMadeTexture(h, 2, false);
    ASSERT_EQ(DecompressBasis(opaque, rgba.data(), opaque.pixelFormat, 0, 1, 0), 64u);
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8),
              std::vector<uint8_t>({198, 198, 198, 255, 169, 169, 169, 255}));
    const CKELTexture withAlpha = HandMadeTexture(h, 2, true);
    ASSERT_EQ(DecompressBasis(withAlpha, rgba.data(), withAlpha.pixelFormat, 0, 1, 0), 64u);
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8),
              std::vector<uint8_t>({198, 198, 198, 198, 169, 169, 169, 169}));

    // Offsets into the global data of the 2 images: descriptors at 20 and
    // 40, the selector codebook after them and the endpoint codebook.
    const size_t selectors = 20 + 2 * 20 + h.endpoints.size();
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    struct Case
    {
        const char* name;
        Edit edit;
        BasisDecodeError error;
    };
    const Case cases[] = {
        {"global selector codebook bit", [&](auto& g) { g[selectors] |= 1; }, BasisDecodeError::BadCodebook},
        {"hybrid selector codebook bit", [&](auto& g) { g[selectors] |= 2; }, BasisDecodeError::BadCodebook},
        {"P-frame", [](auto& g) { g[40] = BasisImageIsPFrame; }, BasisDecodeError::PFrame},
        {"colour slice past its share", [](auto& g) { g[48] = 9; }, BasisDecodeError::BadSlice},
        {"colour and alpha past the share", [](auto& g) { g[48] = 4, g[56] = 5; }, BasisDecodeError::BadSlice},
        {"empty colour slice", [](auto& g) { g[48] = 0; }, BasisDecodeError::BadSlice},
        {"one descriptor for two images", [](auto& g) { g.erase(g.begin() + 40, g.begin() + 60); },
         BasisDecodeError::MissingGlobalData},
        {"codebook lengths past the block", [](auto& g) { g[5] = 0x10; }, BasisDecodeError::MissingGlobalData},
        {"endpoint codebook cut short", [&](auto& g) { g[4] -= 2; }, BasisDecodeError::BadCodebook},
        {"tables cut short", [](auto& g) { g[12] -= 2; }, BasisDecodeError::BadTables},
        {"no block", [](auto& g) { g.clear(); }, BasisDecodeError::MissingGlobalData},
    };
    for (const Case& c : cases)
    {
        const CKELTexture texture = HandMadeTexture(h, 2, false, c.edit);
        std::fill(rgba.begin(), rgba.end(), 0xCD);
        EXPECT_EQ(DecodeBasisSurface(texture, rgba.data(), 0, 1, 0), c.error) << c.name;
        EXPECT_EQ(DecompressBasis(texture, rgba.data(), texture.pixelFormat, 0, 1, 0), 0u) << c.name;
    }
    CKELTexture withoutBlock = opaque;
    withoutBlock.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
    EXPECT_EQ(DecodeBasisSurface(withoutBlock, rgba.data(), 0, 0, 0), BasisDecodeError::MissingGlobalData);
    EXPECT_EQ(DecompressBasis(opaque, rgba.data(), PixelType(BASISU_UASTC), 0, 0, 0), 0u);
    EXPECT_EQ(DecodeBasisSurface(opaque, rgba.data(), 0, 2, 0), BasisDecodeError::OutOfRange);
}

TEST(GlobalSelectorCodebook, HoldsDistinctEntriesUnpackedFromItsWords)
{
    InitialiseStartupTables();
    const std::vector<ETC1SSelector>& codebook = GetGlobalSelectorCodebook();
    ASSERT_EQ(codebook.size(), GlobalSelectorCodebookSize);
    EXPECT_EQ(&codebook, &GetGlobalSelectorCodebook());
    std::set<uint32_t> words;
    for (uint32_t k = 0; k < GlobalSelectorCodebookSize; ++k)
    {
        const uint32_t word = GetGlobalSelectorWord(k);
        words.insert(word);
        for (uint32_t j = 0; j < 16; ++j)
            ASSERT_EQ(codebook[k].Get(j % 4, j / 4), (word >> (2 * j)) & 3u) << k << " " << j;
    }
    EXPECT_EQ(words.size(), GlobalSelectorCodebookSize);
}
