#include "Transcode/Dither.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <vector>

namespace keltexture
{

std::array<uint8_t, 4> GetDitherPrecision(PixelType target)
{
    std::array<uint8_t, 4> p = {0, 0, 0, 0};
    if (IsUncompressed(target))
    {
        for (unsigned i = 0; i < 4; ++i)
        {
            const uint8_t bits = target.ChannelBits(i);
            switch (target.ChannelLetter(i))
            {
            case 'r': p[0] = bits; break;
            case 'g': p[1] = bits; break;
            case 'b': p[2] = bits; break;
            case 'a': case 'x': p[3] = bits; break;
            case 'l': case 'i': p[0] = p[1] = p[2] = bits; break;
            default: break;
            }
        }
        return p;
    }
    auto set = [&p](uint8_t r, uint8_t g, uint8_t b, uint8_t a) { p = {r, g, b, a}; };
    switch (target.PixelTypeID)
    {
    case KELTCI_2bpp_RGB: case KELTCI_4bpp_RGB: set(5, 5, 5, 0); break;
    case KELTCI_2bpp_RGBA: case KELTCI_4bpp_RGBA: case KELTCII_2bpp: case KELTCII_4bpp: set(4, 4, 4, 3); break;
    case ETC1: case ETC2_RGBA: set(4, 4, 4, 4); break;
    case DXT1: set(5, 6, 5, 1); break;
    case DXT2: case DXT3: case DXT4: case DXT5: set(5, 6, 5, 8); break;
    case VorlunePixelFormatBC4: set(8, 0, 0, 0); break;
    case VorlunePixelFormatBC5: set(8, 8, 0, 0); break;
    case VorlunePixelFormatBC6: set(16, 16, 16, 0); break;
    case VorlunePixelFormatBC7: case UYVY: case YUY2: case RGBG8888: case GRGB8888: case RGBM: case RGBD:
        set(8, 8, 8, 0);
        break;
    case BW1bpp: set(1, 1, 1, 0); break;
    case SharedExponentR9G9B9E5: set(14, 14, 14, 0); break;
    case ETC2_RGB: set(4, 4, 4, 0); break;
    case ETC2_RGB_A1: set(5, 5, 5, 1); break;
    case EAC_R11: set(11, 0, 0, 0); break;
    case EAC_RG11: set(11, 11, 0, 0); break;
    default: break; // ASTC, Basis Universal, KELTC HDR: nothing to dither to
    }
    return p;
}

uint8_t QuantiseToPrecision(int32_t d, uint32_t p)
{
    const uint32_t s = 8 - p;
    if (p >= 4)
    {
        // Keep the top p bits and replicate their top bits into the rest: the
        // value a p-bit field expands to.
        const int32_t q = ((d >> s) << s) + (d >> p);
        return uint8_t(std::clamp(q, 0, 255));
    }
    // Below 4 bits the code must be replicated more than once to reach 8 bits;
    // pick the nearest of the 2^p grid values k * 255 / (2^p - 1).
    const int32_t levels = (1 << p) - 1;
    const int32_t k = (d * levels + 127) / 255;
    return uint8_t(k * 255 / levels);
}

namespace
{
int32_t AddClamped(int32_t value, int32_t error)
{
    return std::clamp(value + error, 0, 255);
}
} // namespace

void DitherSurface(uint8_t* texels, PixelType target, uint32_t width, uint32_t height, uint32_t depth)
{
    const std::array<uint8_t, 4> precision = GetDitherPrecision(target);
    for (uint32_t c = 0; c < 4; ++c)
        DitherSurfaceChannel(texels, c, precision[c], width, height, depth);
}

void DitherSurfaceChannel(uint8_t* texels, uint32_t c, uint32_t p, uint32_t width, uint32_t height, uint32_t depth)
{
    if (texels == nullptr || width == 0 || height == 0 || c > 3 || p == 0 || p >= 8)
        return;
    // The error a texel receives is applied in the order the column-major
    // diffusion would add it (diagonal, from the left, from above), each add
    // clamped, so the result is the same as visiting x in the outer loop while
    // we walk memory row by row.
    WorkingVector<int32_t> diagonal(width), above(width), nextDiagonal(width), nextAbove(width);
    const size_t sliceTexels = size_t(width) * height;
    for (uint32_t z = 0; z < depth; ++z)
    {
        uint8_t* slice = texels + size_t(z) * sliceTexels * 4;
        std::fill(diagonal.begin(), diagonal.end(), 0);
        std::fill(above.begin(), above.end(), 0);
        for (uint32_t y = 0; y < height; ++y)
        {
            std::fill(nextDiagonal.begin(), nextDiagonal.end(), 0);
            std::fill(nextAbove.begin(), nextAbove.end(), 0);
            uint8_t* row = slice + size_t(y) * width * 4 + c;
            int32_t fromLeft = 0;
            for (uint32_t x = 0; x < width; ++x)
            {
                int32_t d = row[size_t(x) * 4];
                d = AddClamped(d, diagonal[x]);
                d = AddClamped(d, fromLeft);
                d = AddClamped(d, above[x]);
                const int32_t q = QuantiseToPrecision(d, p);
                row[size_t(x) * 4] = uint8_t(q);
                const int32_t e = d - q;
                fromLeft = x + 1 < width ? e / 2 : 0;
                if (y + 1 < height)
                {
                    if (x + 1 < width)
                        nextDiagonal[x + 1] = e / 4;
                    nextAbove[x] = e / 4;
                }
            }
            std::swap(diagonal, nextDiagonal);
            std::swap(above, nextAbove);
        }
    }
}

} // namespace keltexture
