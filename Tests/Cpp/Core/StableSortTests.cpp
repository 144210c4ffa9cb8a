// The allocation-free stable sorts give exactly std::stable_sort's order:
// random lists with many equal keys, of every length around the run and
// merge boundaries, each element tagged with its first position so that a
// change in the order of equal keys shows.
#include "Core/StableSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using namespace keltexture;

namespace
{
using Tagged = std::pair<int, int>; // key, first position

bool KeyLess(const Tagged& a, const Tagged& b) { return a.first < b.first; }

std::vector<Tagged> RandomList(std::mt19937& random, size_t count, int keys)
{
    std::vector<Tagged> list(count);
    for (size_t i = 0; i < count; ++i)
        list[i] = {int(random() % unsigned(keys)), int(i)};
    return list;
}
} // namespace

TEST(StableSort, BothSortsGiveTheOrderOfStdStableSort)
{
    std::mt19937 random(54);
    for (const size_t count : {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 100, 257, 1000})
        for (const int keys : {1, 3, 50, 100000})
        {
            const std::vector<Tagged> list = RandomList(random, count, keys);
            std::vector<Tagged> expected = list;
            std::stable_sort(expected.begin(), expected.end(), KeyLess);

            std::vector<Tagged> merged = list, scratch(count);
            StableSortWithScratch(merged.data(), merged.data() + count, scratch.data(), KeyLess);
            EXPECT_EQ(merged, expected) << count << " elements, " << keys << " keys";

            if (count <= 100)
            {
                std::vector<Tagged> inserted = list;
                StableInsertionSort(inserted.data(), inserted.data() + count, KeyLess);
                EXPECT_EQ(inserted, expected) << count << " elements, " << keys << " keys";
            }
        }
}
