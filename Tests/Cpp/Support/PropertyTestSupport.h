// Randomised checks: the number of cases and the seed of each test, both
// movable from the environment, and a small seeded random source. Each case is
// drawn from a fixed seed, so a failure names a case that reproduces.
// VORLUNE_PROPERTY_ITERATIONS raises the number of cases for longer local runs
// (for instance under the sanitizers) and VORLUNE_PROPERTY_SEED draws others.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>

namespace testsupport
{

inline uint32_t IterationCount(uint32_t normal)
{
    const char* value = std::getenv("VORLUNE_PROPERTY_ITERATIONS");
    if (value == nullptr)
        return normal;
    const long n = std::strtol(value, nullptr, 10);
    return n > 0 ? uint32_t(n) : normal;
}

// The seed of a test, moved by VORLUNE_PROPERTY_SEED to explore other cases.
inline uint32_t Seed(uint32_t normal)
{
    const char* value = std::getenv("VORLUNE_PROPERTY_SEED");
    return value == nullptr ? normal : normal ^ uint32_t(std::strtoul(value, nullptr, 10));
}

class Random
{
public:
    explicit Random(uint32_t seed) : engine(Seed(seed)) {}
    // Uniform in [low, high].
    uint32_t Between(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(engine); }
    bool Chance(uint32_t percent) { return Between(0, 99) < percent; }
    template <class T, size_t N>
    T Pick(const T (&values)[N])
    {
        return values[Between(0, uint32_t(N - 1))];
    }
    void Fill(uint8_t* bytes, uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i)
            bytes[i] = uint8_t(engine());
    }

private:
    std::mt19937 engine;
};

} // namespace testsupport
