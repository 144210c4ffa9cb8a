// The global ETC1S selector codebook, built once at start-up: 4096 entries of
// 16 two-bit selectors. Entry k unpacks word k of a table of 32-bit words,
// selector j (texel j % 4, j / 4) from bits 2j and 2j + 1. BasisLZ data that
// would refer to it is refused (its selector codebooks must be complete), so
// the codebook is only ever read as a fixed set of varied selector patterns.
#pragma once

#include "Codecs/Basis/BasisLZDecoder.h"

#include <cstdint>
#include <vector>

namespace keltexture
{

constexpr uint32_t GlobalSelectorCodebookSize = 4096;

// Word k of the table: k put through a bijective 32-bit mix, so that every
// entry differs from every other and the patterns spread evenly.
uint32_t GetGlobalSelectorWord(uint32_t k);

// The codebook, built as the library loads and never destroyed.
const std::vector<ETC1SSelector>& GetGlobalSelectorCodebook();

} // namespace keltexture
