// Stable sorts that never allocate, for the per-block loops of the encoders.
// std::stable_sort asks for a temporary buffer on every call; when a worker
// thread has no allocator arena of its own (a process under an address-space
// limit), each such request becomes a system call, and an encoder that sorts
// a few lists per block slows down a hundredfold. These sorts take their
// scratch from the caller instead: none for short arrays, a buffer made once
// per worker for longer lists.
//
// With a strict weak ordering a stable sort has exactly one result, so these
// give the same order as std::stable_sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace keltexture
{

// Sorts [first, last) by `less`, keeping equal elements in their order, by
// insertion: for the short arrays of one block (a few dozen elements).
template <typename T, typename Less>
void StableInsertionSort(T* first, T* last, Less less)
{
    for (T* next = first + (first == last ? 0 : 1); next < last; ++next)
    {
        T value = std::move(*next);
        T* at = next;
        for (; at > first && less(value, at[-1]); --at)
            *at = std::move(at[-1]);
        *at = std::move(value);
    }
}

// Sorts [first, last) by `less`, keeping equal elements in their order, with
// `scratch` (room for last - first elements) as the merge buffer: runs of
// StableSortRun elements sorted by insertion, then merged bottom up.
template <typename T, typename Less>
void StableSortWithScratch(T* first, T* last, T* scratch, Less less)
{
    constexpr size_t StableSortRun = 16;
    const size_t count = size_t(last - first);
    for (size_t run = 0; run < count; run += StableSortRun)
        StableInsertionSort(first + run, first + std::min(run + StableSortRun, count), less);
    T* from = first;
    T* to = scratch;
    for (size_t width = StableSortRun; width < count; width *= 2)
    {
        for (size_t low = 0; low < count; low += 2 * width)
        {
            const size_t middle = std::min(low + width, count), high = std::min(low + 2 * width, count);
            size_t left = low, right = middle, out = low;
            // The right element goes first only when it is strictly less, so
            // equal elements keep their order.
            while (left < middle && right < high)
                to[out++] = less(from[right], from[left]) ? std::move(from[right++]) : std::move(from[left++]);
            while (left < middle)
                to[out++] = std::move(from[left++]);
            while (right < high)
                to[out++] = std::move(from[right++]);
        }
        std::swap(from, to);
    }
    if (from != first)
        std::move(from, from + count, first);
}

} // namespace keltexture
