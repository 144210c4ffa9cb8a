// KELTC decoders. Every texel blends colours A and B, each a bilinear
// interpolation between the centres of the four nearest blocks (wrapping
// around the surface edges), by its modulation weight.
//
// The first-generation decoder works one tile per block: the tile spans from
// the centre of block P to the centre of block S of the quad P Q / R S, and its
// four quarters land in those four blocks. The unpacker works texel by texel
// and also reads the second generation, whose hard-transition flag turns off
// the interpolation inside a quad (and, with the punch-through flag, reads
// texels from a local palette of the quad's eight colours).
#include "Codecs/KELTC/KELTCCodec.h"
#include "Codecs/KELTC/KELTCCompressorImage.h"
#include "Core/ByteReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace keltexture
{

namespace
{

// The colours and modulation of a quad of blocks.
struct Quad
{
    KELTCUnpackedColour a[4]; // P, Q, R, S
    KELTCUnpackedColour b[4];
    bool hardTransition[4] = {};
    KELTCQuadModulation modulation;
};

struct BlockGrid
{
    uint32_t blocksX, blocksY, blockWidth;
    bool is2bpp, secondGeneration, linear;
};

// Loads the quad whose upper-left block is (px, py).
void LoadQuad(const uint8_t* blocks, const BlockGrid& grid, uint32_t px, uint32_t py, Quad& quad)
{
    const uint32_t qx = (px + 1) % grid.blocksX, ry = (py + 1) % grid.blocksY;
    const uint32_t columns[4] = {px, qx, px, qx};
    const uint32_t rows[4] = {py, py, ry, ry};
    quad.modulation.blockWidth = grid.blockWidth;
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint8_t* block =
            blocks + size_t(GetBlockIndex(grid.blocksY, grid.blocksX, rows[k], columns[k], grid.linear)) * KELTCBlockBytes;
        const uint32_t modulationWord = LoadU32(block), colourWord = LoadU32(block + 4);
        quad.a[k] = UnpackKELTCColourA(colourWord, grid.secondGeneration);
        quad.b[k] = UnpackKELTCColourB(colourWord, grid.secondGeneration);
        quad.hardTransition[k] = grid.secondGeneration && ((colourWord >> 15) & 1) != 0;
        quad.modulation.blocks[k / 2][k % 2] = UnpackKELTCModulation(modulationWord, colourWord, grid.is2bpp);
    }
}

uint8_t Blend(uint8_t a, uint8_t b, int32_t w)
{
    return uint8_t((int32_t(a) * 8 + (int32_t(b) - int32_t(a)) * w) >> 3);
}

// Tile texel (i, j) of a quad by interpolation: grid cell (i + bw/2, j + 2).
void InterpolatedTexel(const Quad& quad, uint32_t i, uint32_t j, const BlockGrid& grid, uint8_t* out)
{
    const KELTCColour a = UpscaleKELTCColours(quad.a, i, j, grid.is2bpp);
    const KELTCColour b = UpscaleKELTCColours(quad.b, i, j, grid.is2bpp);
    bool transparent = false;
    const int32_t w = quad.modulation.WeightAt(i + grid.blockWidth / 2, j + 2, false, transparent);
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = Blend(a[c], b[c], w);
    if (transparent)
    {
        // The second generation decodes punch-through texels to transparent
        // black; the first keeps the blended colour.
        if (grid.secondGeneration)
            out[0] = out[1] = out[2] = 0;
        out[3] = 0;
    }
}

// Tile texel (i, j) of a quad whose P has the hard-transition flag: no colour
// is interpolated across blocks.
void HardTransitionTexel(const Quad& quad, uint32_t i, uint32_t j, const BlockGrid& grid, uint8_t* out)
{
    const uint32_t gx = i + grid.blockWidth / 2, gy = j + 2;
    const uint32_t own = (gy / 4) * 2 + gx / grid.blockWidth; // 0 P, 1 Q, 2 R, 3 S
    const KELTCBlockModulation& block = quad.modulation.BlockAt(gx, gy);
    if (!grid.is2bpp && block.punchThrough && (i != 0 || j != 0))
    {
        const uint32_t blockOf[8] = {0, 0, 3, 3, 1, 1, 2, 2};
        const uint8_t entry = KELTCLocalPalette[j][i][block.values[(gy % 4) * 4 + gx % 4]];
        const KELTCColour colour = ExpandKELTCColour(entry % 2 == 0 ? quad.a[blockOf[entry]] : quad.b[blockOf[entry]]);
        std::memcpy(out, colour.data(), 4);
        return;
    }
    const KELTCColour a = ExpandKELTCColour(quad.a[own]);
    const KELTCColour b = ExpandKELTCColour(quad.b[own]);
    bool transparent = false;
    const int32_t w = quad.modulation.WeightAt(gx, gy, true, transparent);
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = Blend(a[c], b[c], w);
}

bool CheckGrid(const uint8_t* blocks, size_t blocksSize, const uint8_t* output, uint32_t width, uint32_t height,
               uint32_t bitsPerPixel, uint64_t& gridBytes, KELTCError* error)
{
    if (bitsPerPixel != 2 && bitsPerPixel != 4)
        return SetKELTCError(error, KELTCError::UnsupportedFormat), false;
    if (width == 0 || height == 0)
        return SetKELTCError(error, KELTCError::SurfaceTooSmall), false;
    if (blocks == nullptr || output == nullptr)
        return SetKELTCError(error, KELTCError::NullPointer), false;
    gridBytes = GetKELTCGridBytes(width, height, bitsPerPixel == 2);
    if (gridBytes > 0xFFFFFFFFu)
        return SetKELTCError(error, KELTCError::SurfaceTooLarge), false;
    if (blocksSize < gridBytes)
        return SetKELTCError(error, KELTCError::InputTooShort), false;
    return true;
}
} // namespace

uint64_t GetKELTCGridBytes(uint32_t width, uint32_t height, bool is2bpp)
{
    const uint64_t bw = GetKELTCBlockWidth(is2bpp);
    return (uint64_t(width) + bw - 1) / bw * ((uint64_t(height) + KELTCBlockHeight - 1) / KELTCBlockHeight) *
           KELTCBlockBytes;
}

uint32_t DecompressKELTCI(const uint8_t* blocks, size_t blocksSize, uint8_t* output, uint32_t width,
                          uint32_t height, uint32_t bitsPerPixel, KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    const bool is2bpp = bitsPerPixel == 2;
    const uint32_t bw = GetKELTCBlockWidth(is2bpp);
    if ((bitsPerPixel == 2 || bitsPerPixel == 4) && (width < bw || height < KELTCBlockHeight))
        return SetKELTCError(error, KELTCError::SurfaceTooSmall), 0;
    uint64_t gridBytes = 0;
    if (!CheckGrid(blocks, blocksSize, output, width, height, bitsPerPixel, gridBytes, error))
        return 0;

    const BlockGrid grid{(width + bw - 1) / bw, (height + 3) / 4, bw, is2bpp, false, false};
    const uint32_t gridWidth = grid.blocksX * bw, gridHeight = grid.blocksY * 4;
    Quad quad;
    for (uint32_t y = 0; y < grid.blocksY; ++y)
        for (uint32_t x = 0; x < grid.blocksX; ++x)
        {
            LoadQuad(blocks, grid, (x + grid.blocksX - 1) % grid.blocksX, (y + grid.blocksY - 1) % grid.blocksY, quad);
            for (uint32_t j = 0; j < 4; ++j)
            {
                // Tile row j lies half a block above block row y's top.
                const uint32_t Y = (y * 4 + gridHeight - 2 + j) % gridHeight;
                if (Y >= height)
                    continue;
                for (uint32_t i = 0; i < bw; ++i)
                {
                    const uint32_t X = (x * bw + gridWidth - bw / 2 + i) % gridWidth;
                    if (X < width)
                        InterpolatedTexel(quad, i, j, grid, output + (size_t(Y) * width + X) * 4);
                }
            }
        }
    return uint32_t(gridBytes);
}

std::unique_ptr<CompressorImage> AllocateCompressorImage(uint32_t width, uint32_t height)
{
    std::unique_ptr<CompressorImage> image;
    if (width <= KELTCMaxImageSide && height <= KELTCMaxImageSide)
    {
        try
        {
            image = std::make_unique<CompressorImage>();
            image->allocatedWidth = std::max(width, 8u);
            image->allocatedHeight = std::max(height, 8u);
            image->texels.resize(size_t(image->allocatedWidth) * image->allocatedHeight * 4);
        }
        catch (const std::bad_alloc&)
        {
            image.reset();
        }
    }
    if (image == nullptr)
        std::fprintf(stderr, "Failed to allocate a %ld*%ld image\n", long(width), long(height));
    return image;
}

bool UnpackImage(const uint8_t* blocks, size_t blocksSize, bool secondGeneration, uint32_t bitsPerPixel,
                 uint32_t width, uint32_t height, bool linear, CompressorImage& image)
{
    if (bitsPerPixel != 2 && bitsPerPixel != 4)
        return false;
    const bool is2bpp = bitsPerPixel == 2;
    const uint32_t bw = GetKELTCBlockWidth(is2bpp);
    const BlockGrid grid{(width + bw - 1) / bw, (height + 3) / 4, bw, is2bpp, secondGeneration, linear};
    const uint32_t gridWidth = grid.blocksX * bw, gridHeight = grid.blocksY * 4;
    if (width == 0 || height == 0 || gridWidth > image.allocatedWidth || gridHeight > image.allocatedHeight ||
        blocks == nullptr || blocksSize < GetKELTCGridBytes(width, height, is2bpp))
        return false;

    Quad quad;
    uint32_t loadedX = ~0u, loadedY = ~0u;
    for (uint32_t y = 0; y < gridHeight; ++y)
    {
        const uint32_t py = (y + gridHeight - 2) % gridHeight;
        uint8_t* row = image.Row(y);
        for (uint32_t x = 0; x < gridWidth; ++x)
        {
            const uint32_t px = (x + gridWidth - bw / 2) % gridWidth;
            if (px / bw != loadedX || py / 4 != loadedY)
            {
                loadedX = px / bw;
                loadedY = py / 4;
                LoadQuad(blocks, grid, loadedX, loadedY, quad);
            }
            // (i, j) is the texel's place in the tile from P's centre.
            const uint32_t i = px % bw, j = py % 4;
            if (quad.hardTransition[0])
                HardTransitionTexel(quad, i, j, grid, row + size_t(x) * 4);
            else
                InterpolatedTexel(quad, i, j, grid, row + size_t(x) * 4);
        }
    }
    image.width = gridWidth;
    image.height = gridHeight;
    return true;
}

bool UnpackKELTCImage(const uint8_t* blocks, size_t blocksSize, uint8_t* output, uint32_t width, uint32_t height,
                      bool secondGeneration, bool is2bpp, KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    uint64_t gridBytes = 0;
    if (!CheckGrid(blocks, blocksSize, output, width, height, is2bpp ? 2 : 4, gridBytes, error))
        return false;
    const uint32_t bw = GetKELTCBlockWidth(is2bpp);
    const uint32_t gridWidth = uint32_t((uint64_t(width) + bw - 1) / bw * bw);
    const uint32_t gridHeight = uint32_t((uint64_t(height) + 3) / 4 * 4);
    if (gridWidth > KELTCMaxImageSide || gridHeight > KELTCMaxImageSide)
        return SetKELTCError(error, KELTCError::SurfaceTooLarge), false;
    std::unique_ptr<CompressorImage> image = AllocateCompressorImage(gridWidth, gridHeight);
    if (image == nullptr)
        return SetKELTCError(error, KELTCError::AllocationFailed), false;
    UnpackImage(blocks, blocksSize, secondGeneration, is2bpp ? 2 : 4, gridWidth, gridHeight, secondGeneration, *image);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(output + size_t(y) * width * 4, image->Row(y), size_t(width) * 4);
    return true;
}

} // namespace keltexture
