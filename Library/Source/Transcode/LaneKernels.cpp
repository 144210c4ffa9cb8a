// The vector loops of LaneKernels.h. Each loop handles whole vectors and
// leaves the tail to the scalar rule it copies.
#include "Transcode/LaneKernels.h"

#include "Transcode/ChannelHelpers.h"

#include <bit>

#if defined(__x86_64__) && !defined(VORLUNE_FORCE_SCALAR)
#define VORLUNE_LANE_KERNELS_X86 1
#include <immintrin.h>
#endif

namespace keltexture
{

namespace
{

template <uint32_t OutBytes>
void FloatsToUnsignedScalar(const uint8_t* source, uint8_t* destination, size_t count, uint32_t top)
{
    for (size_t i = 0; i < count; ++i)
    {
        const float value = std::bit_cast<float>(uint32_t(LoadLittleEndian(source + 4 * i, 4)));
        StoreLittleEndian(destination + OutBytes * i, OutBytes, UnitFloatToUnsigned(value, top));
    }
}

template <uint32_t InBytes>
void UnsignedToFloatsScalar(const uint8_t* source, uint8_t* destination, size_t count, uint32_t top)
{
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t raw = uint32_t(LoadLittleEndian(source + InBytes * i, InBytes));
        StoreLittleEndian(destination + 4 * i, 4, std::bit_cast<uint32_t>(UnormToFloat(raw, top)));
    }
}

#if VORLUNE_LANE_KERNELS_X86

// The scalar rule, four floats at a time: max(v, 0) gives 0 for NaN because
// MAXPS answers its second operand when a comparison fails, min(v, 1) then
// clamps; the product with `top` and the sum with 0.5 are the scalar code's
// double operations, and truncation matches its conversion (the sum is never
// negative).
inline __m128i FourToUnsignedSSE2(__m128 v, __m128d top)
{
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(v), top), half);
    const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), top), half);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

__attribute__((target("avx2"))) inline __m128i FourToUnsignedAVX2(__m128 v, __m256d top)
{
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(v), top), _mm256_set1_pd(0.5)));
}

// The loops, written once over the four-float step: sixteen floats to sixteen
// bytes (every value is at most 255, so the saturating packs keep them), or
// eight floats to eight 16-bit words (SSE2 packs 32-bit values only with
// signed saturation, so they are moved down by 32768 to fit, packed, and
// moved back by flipping the top bit). Each instruction set instantiates its
// own copy inside a function compiled for that set.
#define VORLUNE_FLOATS_TO_UNORM8_LOOP(FOUR, TOP)                                                                      \
    size_t i = 0;                                                                                                      \
    for (; i + 16 <= count; i += 16)                                                                                   \
    {                                                                                                                  \
        const __m128i a = FOUR(_mm_loadu_ps(source + i), TOP);                                                         \
        const __m128i b = FOUR(_mm_loadu_ps(source + i + 4), TOP);                                                     \
        const __m128i c = FOUR(_mm_loadu_ps(source + i + 8), TOP);                                                     \
        const __m128i d = FOUR(_mm_loadu_ps(source + i + 12), TOP);                                                    \
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),                                                  \
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));                              \
    }                                                                                                                  \
    return i;

#define VORLUNE_FLOATS_TO_UNORM16_LOOP(FOUR, TOP)                                                                     \
    const __m128i bias32 = _mm_set1_epi32(32768);                                                                      \
    const __m128i bias16 = _mm_set1_epi16(int16_t(-32768));                                                            \
    size_t i = 0;                                                                                                      \
    for (; i + 8 <= count; i += 8)                                                                                     \
    {                                                                                                                  \
        const __m128i a = _mm_sub_epi32(FOUR(_mm_loadu_ps(source + i), TOP), bias32);                                  \
        const __m128i b = _mm_sub_epi32(FOUR(_mm_loadu_ps(source + i + 4), TOP), bias32);                              \
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i), _mm_xor_si128(_mm_packs_epi32(a, b), bias16));  \
    }                                                                                                                  \
    return i;

size_t FloatsToUnorm8SSE2(const float* source, uint8_t* destination, size_t count)
{
    VORLUNE_FLOATS_TO_UNORM8_LOOP(FourToUnsignedSSE2, _mm_set1_pd(255.0))
}

__attribute__((target("avx2"))) size_t FloatsToUnorm8AVX2(const float* source, uint8_t* destination, size_t count)
{
    VORLUNE_FLOATS_TO_UNORM8_LOOP(FourToUnsignedAVX2, _mm256_set1_pd(255.0))
}

size_t FloatsToUnorm16SSE2(const float* source, uint8_t* destination, size_t count)
{
    VORLUNE_FLOATS_TO_UNORM16_LOOP(FourToUnsignedSSE2, _mm_set1_pd(65535.0))
}

__attribute__((target("avx2"))) size_t FloatsToUnorm16AVX2(const float* source, uint8_t* destination, size_t count)
{
    VORLUNE_FLOATS_TO_UNORM16_LOOP(FourToUnsignedAVX2, _mm256_set1_pd(65535.0))
}

// Widening loops: lanes are zero-extended to 32-bit integers, converted to
// floats exactly (every lane value fits in a float's significand) and divided
// by the largest lane value.
size_t Unorm8ToFloatsSSE2(const uint8_t* source, float* destination, size_t count)
{
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(destination + i + 4 * k, _mm_div_ps(_mm_cvtepi32_ps(words[k]), top));
    }
    return i;
}

size_t Unorm16ToFloatsSSE2(const uint8_t* source, float* destination, size_t count)
{
    const __m128 top = _mm_set1_ps(65535.0f);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        _mm_storeu_ps(destination + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)), top));
        _mm_storeu_ps(destination + i + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)), top));
    }
    return i;
}

__attribute__((target("avx2"))) size_t Unorm8ToFloatsAVX2(const uint8_t* source, float* destination, size_t count)
{
    const __m256 top = _mm256_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m256i low = _mm256_cvtepu8_epi32(bytes), high = _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(bytes, bytes));
        _mm256_storeu_ps(destination + i, _mm256_div_ps(_mm256_cvtepi32_ps(low), top));
        _mm256_storeu_ps(destination + i + 8, _mm256_div_ps(_mm256_cvtepi32_ps(high), top));
    }
    return i;
}

__attribute__((target("avx2"))) size_t Unorm16ToFloatsAVX2(const uint8_t* source, float* destination, size_t count)
{
    const __m256 top = _mm256_set1_ps(65535.0f);
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16));
        _mm256_storeu_ps(destination + i, _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(low)), top));
        _mm256_storeu_ps(destination + i + 8, _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(high)), top));
    }
    return i;
}

bool HasAVX2()
{
    // The processor's features may not have been read yet when this first
    // runs as the library loads: __builtin_cpu_init reads them (once).
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

// Found as the library loads (see Core/NeverDestroyed.h).
[[maybe_unused]] const bool avx2FoundAtLoad = HasAVX2();

#endif

} // namespace

void FloatsToUnorm8(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths)
{
    size_t done = 0;
#if VORLUNE_LANE_KERNELS_X86
    // The vector loads take float pointers but need no alignment.
    const float* floats = reinterpret_cast<const float*>(source);
    if (paths == LanePaths::Fastest)
        done = HasAVX2() ? FloatsToUnorm8AVX2(floats, destination, count) : FloatsToUnorm8SSE2(floats, destination, count);
#endif
    (void)paths;
    FloatsToUnsignedScalar<1>(source + 4 * done, destination + done, count - done, 255);
}

void FloatsToUnorm16(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths)
{
    size_t done = 0;
#if VORLUNE_LANE_KERNELS_X86
    const float* floats = reinterpret_cast<const float*>(source);
    if (paths == LanePaths::Fastest)
        done = HasAVX2() ? FloatsToUnorm16AVX2(floats, destination, count) : FloatsToUnorm16SSE2(floats, destination, count);
#endif
    (void)paths;
    FloatsToUnsignedScalar<2>(source + 4 * done, destination + 2 * done, count - done, 65535);
}

void Unorm8ToFloats(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths)
{
    size_t done = 0;
#if VORLUNE_LANE_KERNELS_X86
    float* floats = reinterpret_cast<float*>(destination);
    if (paths == LanePaths::Fastest)
        done = HasAVX2() ? Unorm8ToFloatsAVX2(source, floats, count) : Unorm8ToFloatsSSE2(source, floats, count);
#endif
    (void)paths;
    UnsignedToFloatsScalar<1>(source + done, destination + 4 * done, count - done, 255);
}

void Unorm16ToFloats(const uint8_t* source, uint8_t* destination, size_t count, LanePaths paths)
{
    size_t done = 0;
#if VORLUNE_LANE_KERNELS_X86
    float* floats = reinterpret_cast<float*>(destination);
    if (paths == LanePaths::Fastest)
        done = HasAVX2() ? Unorm16ToFloatsAVX2(source, floats, count) : Unorm16ToFloatsSSE2(source, floats, count);
#endif
    (void)paths;
    UnsignedToFloatsScalar<2>(source + 2 * done, destination + 4 * done, count - done, 65535);
}

} // namespace keltexture
