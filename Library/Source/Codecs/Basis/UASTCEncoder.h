// Encoder for UASTC LDR 4x4 blocks (the UASTC texture specification of Basis
// Universal). Each block is fitted on its own: a solid-colour block when all
// texels agree, else the best of the candidate modes the pack level allows,
// judged by decoding every candidate with our UASTC decoder. The transcoding
// hints are filled in from the decoded block: the ETC1 flip, differential and
// intensity-table hints and the ETC2 alpha table hint; the BC1 hints stay
// clear, which asks a BC1 transcoder to encode the block itself.
#pragma once

#include <cstdint>

namespace keltexture
{

// Pack levels: 0 tries one one-subset mode; 1 more of them, the two-subset
// modes on their most promising pattern and, for blocks with alpha, the
// dual-plane modes; 2 adds the other partitioned and dual-plane modes; 3
// tries the three most promising patterns with a further refit, and 4
// every pattern.
constexpr uint32_t UASTCMaxPackLevel = 4;

// Encodes 16 RGBA8 texels (row by row) into one 16-byte block.
void EncodeUASTCBlock(const uint8_t* rgba, uint8_t* block, uint32_t packLevel);

// Encodes a width x height RGBA8 image (rows top first) into its blocks in
// raster order; texels past the edges repeat the last column and row. Block
// rows first..last-1 only, so that callers may spread rows over threads.
void EncodeUASTCRows(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* blocks, uint32_t packLevel,
                     uint32_t firstRow, uint32_t lastRow);

} // namespace keltexture
