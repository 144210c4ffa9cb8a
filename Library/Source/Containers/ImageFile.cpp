#include "Containers/ImageFile.h"

#include "Core/ByteReader.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

namespace keltexture
{

bool IsPICFile(const uint8_t* bytes, uint64_t length)
{
    constexpr uint8_t Signature[4] = {0x53, 0x80, 0xF6, 0x34};
    constexpr uint64_t IdOffset = 88;
    return bytes != nullptr && length >= IdOffset + 4 && std::memcmp(bytes, Signature, 4) == 0 &&
           std::memcmp(bytes + IdOffset, "PICT", 4) == 0;
}

// The densest packets of each coding, k the bytes of one texel:
// - uncompressed: k bytes per texel;
// - pure run-length: 1 + k bytes for up to 255 texels (a longer count is cut
//   to what the row has left, a count of 0 fills nothing);
// - mixed run-length: 3 + k bytes for up to 65535 texels, or 1 + k bytes for
//   up to 128 (a run of 2 to 128, or a single copied texel); packets may not
//   run past the row. Long packets are the cheaper per texel, so the fewest
//   bytes are long packets for whole multiples of 65535 and, for the rest,
//   one more long packet or short ones, whichever is less.
uint64_t GetMinimumPICRowBytes(uint8_t coding, uint8_t channels, uint64_t width)
{
    constexpr uint64_t PureRun = 255, ShortRun = 128, LongRun = 65535;
    const uint64_t k = uint64_t(std::popcount(uint8_t(channels & (PICRed | PICGreen | PICBlue | PICAlpha))));
    switch (coding)
    {
    case PICUncompressed:
        return width * k;
    case PICPureRunLength:
        return (width + PureRun - 1) / PureRun * (1 + k);
    case PICMixedRunLength:
    {
        const uint64_t rest = width % LongRun;
        const uint64_t restBytes = rest == 0 ? 0 : std::min((rest + ShortRun - 1) / ShortRun * (1 + k), 3 + k);
        return width / LongRun * (3 + k) + restBytes;
    }
    default:
        return UINT64_MAX;
    }
}

uint64_t GetMinimumPICFileBytes(const uint8_t* bytes, uint64_t length)
{
    constexpr uint8_t ChannelBits = 8;
    constexpr uint8_t AnyChannel = PICRed | PICGreen | PICBlue | PICAlpha;
    constexpr uint64_t SizeOffset = 92;
    ByteReader reader(bytes, length);
    const uint8_t* size = nullptr;
    if (!reader.Seek(SizeOffset) || (size = reader.Take(4)) == nullptr || !reader.Seek(PICHeaderSize))
        return UINT64_MAX;
    const uint64_t width = uint64_t(size[0]) << 8 | size[1], height = uint64_t(size[2]) << 8 | size[3];
    uint64_t rowBytes = 0;
    uint8_t named = 0;
    for (uint32_t packets = 0;; ++packets)
    {
        const uint8_t* packet = reader.Take(PICPacketSize);
        if (packets == PICMaxPackets || packet == nullptr || packet[1] != ChannelBits)
            return UINT64_MAX;
        const uint64_t bytesOfRow = GetMinimumPICRowBytes(packet[2], packet[3], width);
        if (bytesOfRow == UINT64_MAX)
            return UINT64_MAX;
        rowBytes += bytesOfRow; // at most ten packets of 4 x 65535 bytes each
        named |= packet[3];
        if (packet[0] == 0)
            break;
    }
    if ((named & AnyChannel) == 0)
        return UINT64_MAX;
    return reader.Position() + rowBytes * height; // below 2^42
}

namespace
{
struct StbFree
{
    void operator()(void* pixels) const { stbi_image_free(pixels); }
};

// r, rg, rgb or rgba with every channel `bits` wide.
PixelType ImagePixelType(int channels, uint8_t bits)
{
    const uint8_t letters[4] = {'r', 'g', 'b', 'a'};
    uint8_t c[4] = {}, b[4] = {};
    for (int i = 0; i < channels; ++i)
        c[i] = letters[i], b[i] = bits;
    return PixelType(c[0], c[1], c[2], c[3], b[0], b[1], b[2], b[3]);
}

uint32_t LoadU32BigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// An uncompressed PSD with 16 bits per channel. The decoder reads these at
// full depth but its own 16-bit probe misses them, so they are found here:
// "8BPS", version 1, depth 16 at byte 22, then after the colour-mode,
// resource and layer sections (each a big-endian length and its bytes) a
// compression word of 0.
bool IsUncompressed16BitPSD(const uint8_t* bytes, uint64_t length)
{
    ByteReader reader(bytes, length);
    const uint8_t* head = reader.Take(26);
    if (head == nullptr || LoadU32BigEndian(head) != 0x38425053 || head[4] != 0 || head[5] != 1 ||
        head[22] != 0 || head[23] != 16)
        return false;
    for (int section = 0; section < 3; ++section)
    {
        const uint8_t* size = reader.Take(4);
        if (size == nullptr || !reader.Skip(LoadU32BigEndian(size)))
            return false;
    }
    const uint8_t* compression = reader.Take(2);
    return compression != nullptr && compression[0] == 0 && compression[1] == 0;
}
// Huffman tables a JPEG decoder cannot use safely, found before the decoder
// sees the file:
// - a table whose sixteen code counts add up to more than the 256 symbols a
//   table holds: the decoder trusts those counts and writes past its tables;
// - a scan that decodes with a table no DHT segment before it defined: the
//   decoder would read tables it never filled, which crashes or gives a
//   different image on every load.
// The walk finds every segment the decoder could reach: markers are looked
// for byte by byte (past fill bytes), and the entropy-coded data after a scan
// header is skipped up to the next marker that is not a restart marker.
bool HasUnusableJPEGHuffmanTable(const uint8_t* bytes, uint64_t length)
{
    constexpr uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, DHT = 0xC4, SOF2 = 0xC2;
    constexpr uint8_t TableClasses = 2, TableIds = 4, DCClass = 0, ACClass = 1;
    ByteReader reader(bytes, length);
    // The next marker at or after the reader's position: 0xFF, any fill
    // bytes, and a byte other than 0; false at the end of the bytes.
    const auto nextMarker = [&](uint8_t& marker) {
        uint8_t b = 0;
        while (reader.ReadU8(b))
        {
            if (b != 0xFF)
                continue;
            while (reader.ReadU8(b) && b == 0xFF)
            {
            }
            if (b != 0xFF && b != 0)
            {
                marker = b;
                return true;
            }
        }
        return false;
    };
    // Whether a scan header (the segment after its length) decodes with a
    // table not yet defined. A progressive DC scan uses the DC tables (only
    // its first pass), a progressive AC scan the AC tables, and a sequential
    // scan both. Headers the decoder refuses anyway are left to it.
    bool defined[TableClasses][TableIds] = {};
    bool progressive = false;
    const auto usesUndefinedTable = [&](const uint8_t* scan, int64_t size) {
        if (scan == nullptr || size < 1 || size != 4 + 2 * int64_t(scan[0]))
            return false;
        const uint32_t components = scan[0];
        const uint8_t spectralStart = scan[1 + 2 * components];
        const uint8_t approximationHigh = scan[3 + 2 * components] >> 4;
        const bool usesDC = !progressive || (spectralStart == 0 && approximationHigh == 0);
        const bool usesAC = !progressive || spectralStart != 0;
        for (uint32_t i = 0; i < components; ++i)
        {
            const uint8_t dc = scan[2 + 2 * i] >> 4, ac = scan[2 + 2 * i] & 15;
            if ((usesDC && dc < TableIds && !defined[DCClass][dc]) || (usesAC && ac < TableIds && !defined[ACClass][ac]))
                return true;
        }
        return false;
    };
    const uint8_t* start = reader.Take(2);
    if (start == nullptr || start[0] != 0xFF || start[1] != SOI)
        return false;
    uint8_t marker = 0;
    while (nextMarker(marker))
    {
        if (marker == EOI || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const uint8_t* size = reader.Take(2);
        if (size == nullptr)
            return false;
        int64_t remaining = int64_t(uint32_t(size[0]) << 8 | size[1]) - 2;
        if (marker >= 0xC0 && marker <= 0xC2)
            progressive = marker == SOF2;
        if (marker != DHT)
        {
            if (marker == SOS && remaining >= 0 && usesUndefinedTable(reader.Peek(uint64_t(remaining)), remaining))
                return true;
            if (remaining < 0 || !reader.Skip(uint64_t(remaining)))
                return false;
            if (marker == SOS)
                while (true)
                {
                    // Entropy-coded data: 0xFF is followed by 0 or a restart
                    // marker; anything else ends it.
                    const uint64_t at = reader.Position();
                    if (!nextMarker(marker))
                        return false;
                    if (marker < 0xD0 || marker > 0xD7)
                    {
                        reader.Seek(at);
                        break;
                    }
                }
            continue;
        }
        // Tables follow each other for as long as the segment length says;
        // bytes past the end count as 0, as the decoder reads them.
        while (remaining > 0)
        {
            uint8_t head[17] = {};
            const uint64_t available = std::min<uint64_t>(sizeof(head), reader.Remaining());
            reader.ReadBytes(head, available);
            uint32_t symbols = 0;
            for (int i = 1; i < 17; ++i)
                symbols += head[i];
            if (symbols > 256)
                return true;
            if ((head[0] >> 4) < TableClasses && (head[0] & 15) < TableIds)
                defined[head[0] >> 4][head[0] & 15] = true;
            reader.SkipAtMost(symbols);
            remaining -= 17 + int64_t(symbols);
        }
    }
    return false;
}
// Headers that claim far more texels than the file can hold. The decoder
// works through every texel the header claims, filling zeros once the file
// ends: for a header of 16384 x 16384 texels that takes seconds and a
// gigabyte, however short the file. Each format has a densest possible
// coding, and a file claiming more than twice that many texels per byte is
// refused before decoding:
// - TGA and PSD store at most 128 texels in a two-byte run-length packet;
//   BMP, PNM and Radiance files store fewer. TGA files have no signature;
//   the decoder takes them as TGA when their colour-map type (byte 1) is 0 or
//   1, which none of the other formats has there, and the image type is one
//   it reads.
// - JPEG codes every 8 x 8 block with at least one bit (the DC difference of
//   a progressive first scan; a baseline block takes two).
// - GIF codes at most 4096 texels (the longest string its LZW table holds)
//   with one code of at least 12 bits; shorter codes come with shorter
//   strings. The decoder clears the whole canvas (the logical screen) before
//   decoding into it, so the canvas is what is checked.
// - PIC files are held to the fewest bytes their header and packet chain
//   allow, without the factor of two: GetMinimumPICFileBytes works them out
//   exactly. (The decoder allocates and fills the whole image before it
//   reads the packet chain.)
// PNG files are not checked: the decoder stops at their end.
bool IsShorterThanItsTexels(const uint8_t* bytes, uint64_t length, int size)
{
    if (IsPICFile(bytes, length))
        return length < GetMinimumPICFileBytes(bytes, length);
    const auto startsWith = [&](std::string_view signature) {
        return length >= signature.size() && std::memcmp(bytes, signature.data(), signature.size()) == 0;
    };
    // (The decoder reads a header cut short as if it went on in zeros.)
    const bool tga = length >= 3 && bytes[1] <= 1 &&
                     (bytes[2] == 1 || bytes[2] == 2 || bytes[2] == 3 || bytes[2] == 9 || bytes[2] == 10 ||
                      bytes[2] == 11);
    // The start-of-image marker, possibly after fill bytes.
    uint64_t marker = 1;
    while (marker < length && bytes[marker] == 0xFF)
        ++marker;
    const bool jpeg = length > 1 && bytes[0] == 0xFF && marker < length && bytes[marker] == 0xD8;
    uint64_t maxTexelsPerByte = 0;
    if (jpeg)
        maxTexelsPerByte = 2 * 64 * 8;
    else if (startsWith("GIF8"))
        maxTexelsPerByte = 2 * 4096 * 8 / 12;
    else if (tga || startsWith("BM") || startsWith("8BPS") || startsWith("P5") || startsWith("P6") ||
             startsWith("#?RADIANCE\n") || startsWith("#?RGBE\n"))
        maxTexelsPerByte = 2 * 64;
    else
        return false;
    // A BMP stored top down has a negative height, which the decoder takes
    // the absolute value of; INT_MIN has none in an int.
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, size, &width, &height, &channels))
        return false; // the decoder refuses it as well
    if (height == INT_MIN)
        return true;
    const uint64_t texels = uint64_t(std::llabs(width)) * uint64_t(std::llabs(height));
    return texels > maxTexelsPerByte * length;
}

// A Radiance file whose texel data ends before its last texel. The decoder
// reads zeros past the end of its input, and a zero count in a run-length
// scanline neither fills a texel nor ends the row: on such a file it would
// read zeros for ever. Flat texels it reads four bytes at a time and converts
// whatever the read left in its buffer, memory never written when the input
// ends. The data are walked here as the decoder walks them:
// - the header's lines up to an empty one (the decoder takes a line that
//   starts with a zero byte as empty too), then the resolution line;
// - widths below 8 or above 32767 hold width x height flat texels of four
//   bytes;
// - other widths hold run-length scanlines: the bytes 2, 2 and the width in
//   big-endian order, its high byte below 128. Any other start makes the
//   decoder read the whole image again as flat texels from that point on;
// - each of the four components of a run-length row comes in packets: a
//   count above 128 repeats the next byte count - 128 times, any other count
//   is followed by that many bytes. Packets that overrun the row the decoder
//   refuses.
// A file cut anywhere in its texel data is refused before it is decoded.
bool EndsInsideRadianceTexels(const uint8_t* bytes, uint64_t length, int size)
{
    constexpr int MinRunLengthWidth = 8, MaxRunLengthWidth = 32767, Components = 4;
    int width = 0, height = 0, channels = 0;
    if (!stbi_is_hdr_from_memory(bytes, size) || !stbi_info_from_memory(bytes, size, &width, &height, &channels) ||
        width <= 0 || height <= 0)
        return false;
    ByteReader reader(bytes, length);
    // Moves past the next line and its line feed; whether the line is empty.
    const auto lineIsEmpty = [&reader]() {
        uint8_t first = 0;
        if (!reader.ReadU8(first) || first == '\n')
            return true;
        for (uint8_t c = 0; reader.ReadU8(c) && c != '\n';)
        {
        }
        return first == 0;
    };
    lineIsEmpty(); // the signature
    while (!lineIsEmpty())
    {
    }
    lineIsEmpty(); // the resolution
    const uint64_t flatBytes = uint64_t(width) * uint64_t(height) * Components;
    if (width < MinRunLengthWidth || width > MaxRunLengthWidth)
        return reader.Peek(flatBytes) == nullptr;
    for (int row = 0; row < height; ++row)
    {
        const uint8_t* start = reader.Peek(3);
        if (start == nullptr)
            return true;
        if (start[0] != 2 || start[1] != 2 || (start[2] & 0x80) != 0)
            return reader.Peek(flatBytes) == nullptr;
        uint8_t low = 0;
        reader.Skip(3);
        if (!reader.ReadU8(low))
            return true;
        if ((int(start[2]) << 8 | low) != width)
            return false;
        for (int component = 0; component < Components; ++component)
            for (int filled = 0; filled < width;)
            {
                uint8_t count = 0;
                if (!reader.ReadU8(count))
                    return true;
                const bool run = count > 128;
                const int texels = run ? count - 128 : count;
                if (texels > width - filled)
                    return false;
                if (!reader.Skip(run ? 1 : uint64_t(texels)))
                    return true;
                filled += texels;
            }
    }
    return false;
}

// The width, height and maximum value of a binary PGM or PPM, and where its
// texels start, found as the Netpbm tools find them: the numbers come after
// whitespace and comments ('#' to the end of the line), and the texels right
// after the one character that ends the maximum value. When that character is
// the '#' of a comment, the comment is skipped and the line end that closes
// it (a line feed or carriage return) is the character that ends the value;
// `commentStart` and `commentEnd` then give the comment, '#' up to that line
// end, and are equal otherwise. A comment the file ends inside puts the
// texels past its end. Numbers past INT_MAX read as INT_MAX + 1. False when
// the bytes are no such file.
bool ReadPNMHeader(const uint8_t* bytes, uint64_t length, uint64_t (&numbers)[3], uint64_t& texelStart,
                   uint64_t& commentStart, uint64_t& commentEnd)
{
    if (length < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        return false;
    const auto isSpace = [](uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto skipComment = [&](uint64_t at) {
        while (at < length && bytes[at] != '\n' && bytes[at] != '\r')
            ++at;
        return at;
    };
    uint64_t at = 2;
    for (uint64_t& value : numbers)
    {
        while (at < length && (isSpace(bytes[at]) || bytes[at] == '#'))
            at = bytes[at] == '#' ? skipComment(at) : at + 1;
        value = 0;
        for (; at < length && bytes[at] >= '0' && bytes[at] <= '9'; ++at)
            value = std::min(value * 10 + (bytes[at] - '0'), uint64_t(INT_MAX) + 1);
    }
    commentStart = commentEnd = at;
    if (at < length && bytes[at] == '#')
        commentEnd = at = skipComment(at);
    texelStart = at + 1;
    return true;
}

bool ReadPNMHeader(const uint8_t* bytes, uint64_t length, uint64_t (&numbers)[3], uint64_t& texelStart)
{
    uint64_t commentStart = 0, commentEnd = 0;
    return ReadPNMHeader(bytes, length, numbers, texelStart, commentStart, commentEnd);
}

// A binary PGM or PPM whose width, height or maximum value does not fit in
// an int: the decoder adds up the digits in an int, which overflows.
bool HasOversizedPNMNumber(const uint8_t* bytes, uint64_t length)
{
    uint64_t numbers[3] = {}, texelStart = 0;
    return ReadPNMHeader(bytes, length, numbers, texelStart) &&
           std::any_of(std::begin(numbers), std::end(numbers), [](uint64_t n) { return n > uint64_t(INT_MAX); });
}

// The largest width or height the decoder accepts (its STBI_MAX_DIMENSIONS).
constexpr uint64_t MaxDecoderSide = uint64_t(1) << 24;

// A binary PGM or PPM whose texels end past the end of the file. The decoder
// reads them in one piece and keeps the image when fewer bytes come, with
// zeros (or what the output held) for the rest. A PGM has one channel, a PPM
// three; each takes two bytes when the maximum value is above 255.
bool EndsInsidePNMTexels(const uint8_t* bytes, uint64_t length)
{
    uint64_t numbers[3] = {}, texelStart = 0;
    if (!ReadPNMHeader(bytes, length, numbers, texelStart))
        return false;
    const uint64_t width = numbers[0], height = numbers[1], maxValue = numbers[2];
    if (width > MaxDecoderSide || height > MaxDecoderSide)
        return false; // the decoder refuses it
    const uint64_t channels = bytes[1] == '6' ? 3 : 1, channelBytes = maxValue > 255 ? 2 : 1;
    return length < texelStart + width * height * channels * channelBytes;
}

// Scales samples that run from 0 to maxValue to the full range of their type,
// rounded to the nearest (halves up). False, and the samples partly scaled,
// when one lies above maxValue.
template <typename Sample>
bool ScaleSamplesToFullRange(Sample* samples, uint64_t count, uint64_t maxValue)
{
    constexpr uint64_t FullRange = std::numeric_limits<Sample>::max();
    for (uint64_t i = 0; i < count; ++i)
    {
        if (samples[i] > maxValue)
            return false;
        samples[i] = Sample((2 * FullRange * samples[i] + maxValue) / (2 * maxValue));
    }
    return true;
}

// A binary PGM or PPM holds samples from 0 to its maximum value, a sample's
// intensity being sample / maximum; the decoder copies them as they are
// stored, one byte each for a maximum up to 255 and two above, most
// significant first. They are put in the machine's byte order and scaled to
// the full range of the depth they load at (255 or 65535), so that a maximum
// of 1023 or 100 gives the picture a maximum of 65535 or 255 would; those two
// maxima need no scaling. A maximum of 0, and a sample above the maximum,
// make the file invalid (as the Netpbm tools hold): false. `pixels` holds
// `count` samples of `bits` bits as the decoder gave them; other files are
// left as they are.
bool NormalisePNMSamples(const uint8_t* bytes, uint64_t length, void* pixels, uint64_t count, uint8_t bits)
{
    uint64_t numbers[3] = {}, texelStart = 0;
    if (!ReadPNMHeader(bytes, length, numbers, texelStart))
        return true;
    const uint64_t maxValue = numbers[2];
    if (maxValue == 0 || (bits == 8) != (maxValue <= 0xFF))
        return false;
    if (bits == 8)
        return maxValue == 0xFF || ScaleSamplesToFullRange(static_cast<uint8_t*>(pixels), count, maxValue);
    const uint8_t* stored = static_cast<const uint8_t*>(pixels);
    uint16_t* samples = static_cast<uint16_t*>(pixels);
    for (uint64_t i = 0; i < count; ++i)
        samples[i] = uint16_t(stored[2 * i] << 8 | stored[2 * i + 1]);
    return maxValue == 0xFFFF || ScaleSamplesToFullRange(samples, count, maxValue);
}

// A TGA file whose texels end past the end of the file. The decoder reads
// zeros past its input: raw rows it takes in pieces and keeps when they come
// short, run-length packets byte by byte. The data are walked as the decoder
// walks them, from the 18-byte header on (fields past the end read as zeros):
// - the image ID (as long as byte 0 says);
// - for a colour-mapped image (colour-map type 1), the bytes its first-entry
//   field (bytes 3 and 4) names, then the map: as many entries as bytes 5 and
//   6 say, of byte 7's bits rounded up to whole bytes. Other images have no
//   map the decoder reads;
// - the texels (width x height): each a map index of byte 16's bits (8 or
//   16), or a colour of byte 16's bits rounded up to whole bytes. Run-length
//   images (types 9 to 11) hold them in packets of a count byte, then one
//   texel for a run (the byte's high bit set) or (count & 127) + 1 texels
//   otherwise; a packet running past the last texel is cut there.
// Bytes after the last texel (a footer) are allowed.
bool EndsInsideTGATexels(const uint8_t* bytes, uint64_t length)
{
    constexpr uint64_t HeaderSize = 18;
    constexpr uint8_t RunLengthTypes = 8, RunBit = 0x80;
    uint8_t h[HeaderSize] = {};
    std::memcpy(h, bytes, size_t(std::min(length, HeaderSize)));
    const uint8_t mapType = h[1], type = h[2], bitsPerTexel = h[16];
    const uint64_t width = LoadU16(h + 12), height = LoadU16(h + 14);
    // The files the decoder takes as TGA (no other format it reads has a byte
    // 1 below 2).
    const bool mapped = mapType == 1 && (type == 1 || type == 9);
    const bool direct = mapType == 0 && (type == 2 || type == 3 || type == 10 || type == 11);
    const bool knownDepth = bitsPerTexel == 8 || bitsPerTexel == 15 || bitsPerTexel == 16 || bitsPerTexel == 24 ||
                            bitsPerTexel == 32;
    if (!(mapped || direct) || width == 0 || height == 0 || !knownDepth ||
        (mapped && bitsPerTexel != 8 && bitsPerTexel != 16))
        return false;
    uint64_t at = HeaderSize + h[0];
    if (mapped)
        at += LoadU16(h + 3) + uint64_t(LoadU16(h + 5)) * ((uint64_t(h[7]) + 7) / 8);
    const uint64_t texelBytes = (bitsPerTexel + 7) / 8, texels = width * height;
    if (type < RunLengthTypes)
        return length < at + texels * texelBytes;
    for (uint64_t read = 0; read < texels;)
    {
        if (at >= length)
            return true;
        const uint8_t packet = bytes[at++];
        const uint64_t count = std::min<uint64_t>((packet & ~RunBit) + 1, texels - read);
        at += (packet & RunBit) != 0 ? texelBytes : count * texelBytes;
        read += count;
    }
    return length < at;
}

// A palette BMP (1, 4 or 8 bits per texel) whose texels name palette
// entries the file does not hold. The decoder reads as many entries as fit
// between the end of the information header and the start of the texel data
// (bfOffBits), into a table on its stack that it never clears, and copies the
// entry of every texel index unchecked: an index past the entries read, or
// texel data placed inside the header (no entries at all, while the decoder
// still reads the data after the header), gives texels of memory never
// written. The entry count and the texel walk follow the decoder: rows of
// whole bytes padded to four, a 4-bit texel pair per byte with the high
// nibble first, bits from the most significant down, and zeros past the end
// of the file.
bool UsesPaletteEntriesItLacks(const uint8_t* bytes, uint64_t length)
{
    constexpr uint64_t FileHeader = 14, CoreHeader = 12, MaxSide = 1u << 24;
    if (length < FileHeader + 4 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    // Fields past the end read as zeros, as the decoder reads them.
    const auto u16 = [&](uint64_t at) { return at + 2 <= length ? uint32_t(LoadU16(bytes + at)) : 0u; };
    const auto u32 = [&](uint64_t at) { return at + 4 <= length ? LoadU32(bytes + at) : 0u; };
    const int64_t offset = int32_t(u32(10));
    const uint32_t headerSize = u32(14);
    const bool core = headerSize == CoreHeader;
    const uint32_t bitsPerTexel = u16(FileHeader + (core ? 10 : 14));
    if (offset < 0 || bitsPerTexel >= 16)
        return false; // refused by the decoder, or no palette
    // The decoder's entry count, with its own constants and rounding.
    const int64_t entries = core ? (offset - int64_t(FileHeader) - 24) / 3
                                 : (offset - int64_t(FileHeader) - int64_t(headerSize)) >> 2;
    if (entries < 1)
        return true;
    if (entries >= (int64_t(1) << bitsPerTexel) || (bitsPerTexel != 1 && bitsPerTexel != 4 && bitsPerTexel != 8))
        return false; // every index has an entry, or the decoder refuses the depth
    const uint64_t width = core ? u16(FileHeader + 4) : u32(FileHeader + 4);
    // A core header's height is unsigned; a larger header's is signed (negative
    // for rows stored top down).
    const uint64_t height = core ? u16(FileHeader + 6) : uint64_t(std::llabs(int64_t(int32_t(u32(FileHeader + 8)))));
    if (width == 0 || width > MaxSide || height > MaxSide)
        return false; // the decoder refuses it
    const uint64_t rowBytes = (width * bitsPerTexel + 7) / 8, paddedRow = (rowBytes + 3) / 4 * 4;
    for (uint64_t y = 0; y < height; ++y)
    {
        const uint64_t row = uint64_t(offset) + y * paddedRow;
        if (row >= length)
            break; // zeros from here on, and entry 0 is there
        for (uint64_t x = 0; x < width; ++x)
        {
            const uint64_t at = row + x * bitsPerTexel / 8;
            const uint32_t byte = at < length ? bytes[at] : 0;
            const uint32_t shift = 8 - bitsPerTexel - uint32_t(x * bitsPerTexel % 8);
            if (int64_t((byte >> shift) & ((1u << bitsPerTexel) - 1)) >= entries)
                return true;
        }
    }
    return false;
}

// The file as the decoder reads it. The decoder treats bytes past the end of
// its input as zeros, so a cut file would decode "successfully" into an image
// of the size its header claims, most of it made up. Read through these
// callbacks, any request for bytes past the end is noted, and the image is
// refused. (The decoder buffers the first 128 bytes and its format probes
// look only at the first few; a request at the end comes from decoding.)
//
// The `gapLength` bytes from `gapStart` on are kept from the decoder: it
// reads the bytes before them and then those after them, as one stream. The
// decoder takes the character right after a PGM's or PPM's maximum value as
// the end of the header even when it starts a comment, whose text would then
// become texels; the comment ('#' up to its line end) is hidden from it.
struct DecoderStream
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint64_t gapStart = 0;
    uint64_t gapLength = 0;
    uint64_t position = 0; // in the stream the decoder sees
    bool readPastEnd = false;

    uint64_t Visible() const { return length - gapLength; }
};

int ReadStream(void* user, char* data, int size)
{
    auto* stream = static_cast<DecoderStream*>(user);
    const uint64_t count = std::min<uint64_t>(uint64_t(std::max(size, 0)), stream->Visible() - stream->position);
    if (size > 0 && count == 0)
        stream->readPastEnd = true;
    for (uint64_t done = 0; done < count;)
    {
        // The stream's bytes before the gap, then those after it.
        const uint64_t at = stream->position + done;
        const bool beforeGap = at < stream->gapStart;
        const uint64_t run = beforeGap ? std::min(count - done, stream->gapStart - at) : count - done;
        std::memcpy(data + done, stream->bytes + at + (beforeGap ? 0 : stream->gapLength), size_t(run));
        done += run;
    }
    stream->position += count;
    return int(count);
}

void SkipStream(void* user, int count)
{
    auto* stream = static_cast<DecoderStream*>(user);
    if (count >= 0)
        stream->position += std::min<uint64_t>(uint64_t(count), stream->Visible() - stream->position);
    else
        stream->position -= std::min<uint64_t>(uint64_t(-int64_t(count)), stream->position);
}

int StreamAtEnd(void* user)
{
    const auto* stream = static_cast<const DecoderStream*>(user);
    return stream->position >= stream->Visible() ? 1 : 0;
}

constexpr stbi_io_callbacks StreamCallbacks = {ReadStream, SkipStream, StreamAtEnd};
} // namespace

bool ReadImageFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    // The decoder takes its length as an int.
    if (bytes == nullptr || length == 0 || length > uint64_t(INT_MAX))
        return false;
    const int size = int(length);
    TakeImageDecoderShortage(); // a note an earlier read may have left
    if (HasUnusableJPEGHuffmanTable(bytes, length) || HasOversizedPNMNumber(bytes, length) ||
        IsShorterThanItsTexels(bytes, length, size) || EndsInsideRadianceTexels(bytes, length, size) ||
        UsesPaletteEntriesItLacks(bytes, length) || EndsInsidePNMTexels(bytes, length) ||
        EndsInsideTGATexels(bytes, length))
        return false;

    int width = 0, height = 0, channels = 0;
    std::unique_ptr<void, StbFree> pixels;
    DecoderStream stream{bytes, length};
    uint64_t pnmNumbers[3] = {}, pnmTexelStart = 0, commentStart = 0, commentEnd = 0;
    if (ReadPNMHeader(bytes, length, pnmNumbers, pnmTexelStart, commentStart, commentEnd))
    {
        stream.gapStart = commentStart;
        stream.gapLength = commentEnd - commentStart;
    }
    uint8_t bits = 8;
    uint32_t channelType = UnsignedByte;
    uint32_t colourSpace = sRGB;
    if (stbi_is_hdr_from_memory(bytes, size))
    {
        // Radiance images are RGB; asking for three channels pins that.
        pixels.reset(stbi_loadf_from_callbacks(&StreamCallbacks, &stream, &width, &height, &channels, 3));
        channels = 3;
        bits = 32;
        channelType = SignedFloat;
        colourSpace = Linear;
    }
    else if (stbi_is_16_bit_from_memory(bytes, size) || IsUncompressed16BitPSD(bytes, length))
    {
        pixels.reset(stbi_load_16_from_callbacks(&StreamCallbacks, &stream, &width, &height, &channels, 0));
        bits = 16;
        channelType = UnsignedShort;
    }
    else if (IsPICFile(bytes, length))
    {
        // The decoder builds PIC images as RGBA and converts them to the
        // channel count asked for, even when decoding failed and the image
        // is already freed. Asked for its own four channels it converts
        // nothing; the alpha of a file without one (all 255) is dropped here,
        // as the decoder's conversion would.
        pixels.reset(stbi_load_from_callbacks(&StreamCallbacks, &stream, &width, &height, &channels, 4));
        if (pixels && channels == 3 && width > 0 && height > 0)
        {
            uint8_t* texels = static_cast<uint8_t*>(pixels.get());
            const uint64_t count = uint64_t(width) * uint64_t(height);
            for (uint64_t i = 0; i < count; ++i)
                std::memmove(texels + 3 * i, texels + 4 * i, 3);
        }
    }
    else
        pixels.reset(stbi_load_from_callbacks(&StreamCallbacks, &stream, &width, &height, &channels, 0));
    // The decoder and its probes above answer alike for a file they cannot
    // read and when memory ran short; a shortage is reported as the library's.
    if (TakeImageDecoderShortage())
        throw std::bad_alloc();
    if (!pixels || stream.readPastEnd || width <= 0 || height <= 0 || channels < 1 || channels > 4)
        return false;
    if (!NormalisePNMSamples(bytes, length, pixels.get(), uint64_t(width) * uint64_t(height) * uint64_t(channels),
                             bits))
        return false;

    const TextureHeader header(ImagePixelType(channels, bits), uint32_t(height), uint32_t(width), 1, 1, 1, 1,
                               colourSpace, channelType);
    const uint64_t decodedSize = uint64_t(width) * uint64_t(height) * uint64_t(channels) * (bits / 8);
    CKELTexture decoded(header, static_cast<const uint8_t*>(pixels.get()), decodedSize);
    if (decoded.IsEmpty())
        return false;
    texture = std::move(decoded);
    return true;
}

bool ImageFileCanHold(const std::string& extension, uint32_t width, uint32_t height, uint32_t components)
{
    constexpr uint64_t MaxShortSide = 0xFFFF, MaxIntSide = uint64_t(INT_MAX);
    // The BMP encoder writes RGBA with a 108-byte information header and
    // unpadded rows, anything else as RGB with a 40-byte one.
    constexpr uint64_t BMPFileHeader = 14, BMPInfoHeader = 40, BMPInfoHeaderRGBA = 108;
    if (extension == "tga" || extension == "jpg" || extension == "jpeg")
        return width <= MaxShortSide && height <= MaxShortSide;
    if (extension.empty() || extension == "png" || extension == "hdr")
        return width <= MaxIntSide && height <= MaxIntSide;
    if (extension == "bmp")
    {
        const bool rgba = components == 4;
        const uint64_t rowBytes = rgba ? uint64_t(width) * 4 : (uint64_t(width) * 3 + 3) / 4 * 4;
        const uint64_t fileSize =
            BMPFileHeader + (rgba ? BMPInfoHeaderRGBA : BMPInfoHeader) + rowBytes * uint64_t(height);
        return fileSize <= uint64_t(INT_MAX);
    }
    return false;
}

} // namespace keltexture
