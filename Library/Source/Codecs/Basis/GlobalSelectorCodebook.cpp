// The global ETC1S selector codebook: a fixed table of selector patterns.
#include "Codecs/Basis/GlobalSelectorCodebook.h"

#include "Core/NeverDestroyed.h"

namespace keltexture
{

uint32_t GetGlobalSelectorWord(uint32_t k)
{
    // Each step (odd multiply, xor with a right shift) is invertible on 32
    // bits, so distinct k give distinct words.
    uint32_t x = k * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

const std::vector<ETC1SSelector>& GetGlobalSelectorCodebook()
{
    static const NeverDestroyed<std::vector<ETC1SSelector>> codebook([] {
        std::vector<ETC1SSelector> entries(GlobalSelectorCodebookSize);
        for (uint32_t k = 0; k < GlobalSelectorCodebookSize; ++k)
        {
            // Selectors 4y to 4y + 3 are row y, the leftmost in the lowest
            // bits: byte y of the word.
            const uint32_t word = GetGlobalSelectorWord(k);
            for (uint32_t y = 0; y < 4; ++y)
                entries[k].rows[y] = uint8_t(word >> (8 * y));
        }
        return entries;
    }());
    return *codebook;
}

namespace
{
// The codebook is built as the library loads (see Core/NeverDestroyed.h).
[[maybe_unused]] const bool codebookMadeAtLoad = MakeAtLoad([] { GetGlobalSelectorCodebook(); });
} // namespace

} // namespace keltexture
