// A small Softimage PIC encoder, written from the format's description, for
// decoder tests and fuzz seeds. A file is a 104-byte big-endian header (the
// signature 0x5380F634, a version, an 80-byte comment, "PICT", the width and
// height in 16 bits, an aspect ratio, a fields word and padding), a chain of
// channel packets of four bytes (whether another follows, 8 bits per
// channel, the coding, the channel mask), and then, row by row from the top,
// each packet's channels of that row in the packet's coding.
#pragma once

#include "Containers/ImageFile.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace testsupport
{

struct PICPacket
{
    uint8_t coding;   // keltexture::PICCoding
    uint8_t channels; // a mask of keltexture::PICRed, PICGreen, PICBlue, PICAlpha
};

// `rgba` holds width x height texels of four bytes, rows top to bottom; each
// packet writes the channels of its mask. The run-length codings write every
// run of two or more equal texels as a run (in mixed coding up to 128 texels
// in the short form, longer ones in the long form) and copy the texels
// between runs.
inline std::vector<uint8_t> EncodePIC(uint32_t width, uint32_t height, const std::vector<PICPacket>& packets,
                                      const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> file(keltexture::PICHeaderSize); // the comment stays empty
    const uint8_t start[] = {0x53, 0x80, 0xF6, 0x34, 0x40, 0x6D, 0x70, 0xA4}; // version 3.71
    const uint8_t end[] = {'P', 'I', 'C', 'T', uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8),
                           uint8_t(height), 0x3F, 0x80, 0, 0, 0, 3, 0, 0}; // ratio 1.0, both fields
    std::copy(std::begin(start), std::end(start), file.begin());
    std::copy(std::begin(end), std::end(end), file.begin() + 88);
    for (size_t i = 0; i < packets.size(); ++i)
        file.insert(file.end(), {uint8_t(i + 1 < packets.size()), 8, packets[i].coding, packets[i].channels});

    constexpr uint8_t Masks[4] = {keltexture::PICRed, keltexture::PICGreen, keltexture::PICBlue,
                                  keltexture::PICAlpha};
    for (uint32_t y = 0; y < height; ++y)
        for (const PICPacket& packet : packets)
        {
            const uint8_t* row = rgba.data() + uint64_t(y) * width * 4;
            const auto put = [&](uint32_t x) {
                for (int c = 0; c < 4; ++c)
                    if (packet.channels & Masks[c])
                        file.push_back(row[x * 4 + c]);
            };
            const auto same = [&](uint32_t a, uint32_t b) {
                for (int c = 0; c < 4; ++c)
                    if ((packet.channels & Masks[c]) && row[a * 4 + c] != row[b * 4 + c])
                        return false;
                return true;
            };
            const auto runAt = [&](uint32_t x, uint32_t longest) {
                uint32_t run = 1;
                while (run < longest && x + run < width && same(x, x + run))
                    ++run;
                return run;
            };
            for (uint32_t x = 0; x < width;)
            {
                if (packet.coding == keltexture::PICUncompressed)
                {
                    put(x++);
                    continue;
                }
                if (packet.coding == keltexture::PICPureRunLength)
                {
                    const uint32_t run = runAt(x, 255);
                    file.push_back(uint8_t(run));
                    put(x);
                    x += run;
                    continue;
                }
                const uint32_t run = runAt(x, 65535);
                if (run > 128)
                {
                    file.insert(file.end(), {128, uint8_t(run >> 8), uint8_t(run)});
                    put(x);
                    x += run;
                }
                else if (run >= 2)
                {
                    file.push_back(uint8_t(127 + run));
                    put(x);
                    x += run;
                }
                else
                {
                    // Copied texels up to the next run or 128 of them.
                    uint32_t count = 1;
                    while (count < 128 && x + count < width && runAt(x + count, 2) < 2)
                        ++count;
                    file.push_back(uint8_t(count - 1));
                    for (uint32_t i = 0; i < count; ++i)
                        put(x + i);
                    x += count;
                }
            }
        }
    return file;
}

} // namespace testsupport
