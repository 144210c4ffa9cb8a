// Colour sets of the high-quality KELTC compressor: weighted moments, the
// principal axes of their covariance (cyclic Jacobi rotations, as in Golub and
// Van Loan, "Matrix Computations", section 8.5), and projection ranges.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"
#include "Core/StableSort.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace keltexture::hq
{

namespace
{
// Enough sweeps for a 4 x 4 matrix to converge to float precision; a fixed
// count keeps the result independent of anything but the input.
constexpr int JacobiSweeps = 10;
} // namespace

// Adds one colour with weight w to the running moments; only the upper triangle of `second` (l >=
// k) is accumulated, which is the half SymmetricEigenvectors reads.
void Moments::Add(const float (&c)[4], double w)
{
    weight += w;
    for (int k = 0; k < 4; ++k)
    {
        sum[k] += w * c[k];
        for (int l = k; l < 4; ++l)
            second[k][l] += w * double(c[k]) * double(c[l]);
    }
}

// Widens the per-channel bounds and marks the set as holding a colour; FinishColourSet compares
// these bounds to detect a set of one colour.
void Moments::Range(const float (&c)[4])
{
    any = true;
    for (int k = 0; k < 4; ++k)
    {
        minimum[k] = std::min(minimum[k], c[k]);
        maximum[k] = std::max(maximum[k], c[k]);
    }
}

// Scales weight, sums and second moments alike, so the mean and covariance that FinishColourSet
// derives from their ratios stay unchanged.
void Moments::Scale(double factor)
{
    weight *= factor;
    for (int k = 0; k < 4; ++k)
    {
        sum[k] *= factor;
        for (int l = 0; l < 4; ++l)
            second[k][l] *= factor;
    }
}

// Diagonalises a symmetric 4 x 4 matrix given by its upper triangle. Each rotation zeroes one
// off-diagonal entry of `a` and is folded into `v`, whose columns become the eigenvectors. The
// outputs come largest eigenvalue first, with axes[r] the eigenvector of values[r].
void SymmetricEigenvectors(const double (&matrix)[4][4], float (&axes)[4][4], double (&values)[4])
{
    double a[4][4], v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
            a[k][l] = matrix[std::min(k, l)][std::max(k, l)];
    for (int sweep = 0; sweep < JacobiSweeps; ++sweep)
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q)
            {
                // Negligible entries are skipped, which also keeps theta from dividing by zero.
                if (std::fabs(a[p][q]) < 1e-12)
                    continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // t is the smaller root of t^2 + 2 theta t - 1 = 0, so each rotation turns by at
                // most 45 degrees; e.g. a[p][p] = 1, a[q][q] = 3, a[p][q] = 1 gives theta = 1, t ≈
                // 0.414, c ≈ 0.924, s ≈ 0.383.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 4; ++k)
                {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k)
                {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 4; ++k)
                {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    int order[4] = {0, 1, 2, 3};
    // The stable sort keeps equal eigenvalues in index order, so ties give the same axes every
    // run.
    StableInsertionSort(order, order + 4, [&](int x, int y) { return a[x][x] > a[y][y]; });
    for (int r = 0; r < 4; ++r)
    {
        values[r] = a[order[r]][order[r]];
        for (int k = 0; k < 4; ++k)
            axes[r][k] = float(v[k][order[r]]);
    }
}

void FinishColourSet(const Moments& moments, ColourSet& set)
{
    // With zero weight the sums are divided by one, avoiding a division by zero.
    const double w = moments.weight > 0 ? moments.weight : 1.0;
    double mean[4];
    for (int k = 0; k < 4; ++k)
    {
        mean[k] = moments.sum[k] / w;
        set.mean[size_t(k)] = uint8_t(std::clamp(std::lround(mean[k]), 0l, 255l));
    }
    bool single = true;
    for (int k = 0; k < 4; ++k)
        single = single && moments.minimum[k] == moments.maximum[k];
    set.singleColour = single;
    // A set of one colour has zero covariance: its axes are the identity and its ranges are the
    // colour itself, with no ExtendColourSet calls needed.
    if (single)
    {
        for (int r = 0; r < 4; ++r)
        {
            for (int k = 0; k < 4; ++k)
                set.axes[r][k] = r == k ? 1.0f : 0.0f;
            set.minimum[r] = set.maximum[r] = moments.minimum[r];
        }
        return;
    }
    double covariance[4][4] = {};
    for (int k = 0; k < 4; ++k)
        for (int l = k; l < 4; ++l)
            covariance[k][l] = moments.second[k][l] / w - mean[k] * mean[l];
    double values[4];
    SymmetricEigenvectors(covariance, set.axes, values);
    for (int k = 0; k < 4; ++k)
    {
        // The ranges start empty; every colour of the set must then go through ExtendColourSet to
        // fill them.
        set.minimum[k] = FLT_MAX;
        set.maximum[k] = -FLT_MAX;
    }
}

void ExtendColourSet(ColourSet& set, const float (&colour)[4])
{
    for (int k = 0; k < 4; ++k)
    {
        const float p = set.axes[k][0] * colour[0] + set.axes[k][1] * colour[1] + set.axes[k][2] * colour[2] +
                        set.axes[k][3] * colour[3];
        set.minimum[k] = std::min(set.minimum[k], p);
        set.maximum[k] = std::max(set.maximum[k], p);
    }
}

} // namespace keltexture::hq
