/*
 * Checks the Levinson-Durbin recursion and the banded Cholesky factor and solve against the dense
 * reference solver from the test support code. Levinson-Durbin gets the autocorrelation of seeded
 * coloured noise, and its predictor is compared with a dense solve of the same Toeplitz system.
 * The banded solver gets random banded symmetric positive definite matrices packed into BandMatrix
 * by toBand. choleskyFactorBand must succeed before choleskySolveBand is called on the same band.
 * The failure tests feed inputs that have no stable predictor, or no positive pivot, and expect
 * false.
 */
#include "dsp/ClickSolvers.h"
#include "tests/support/DenseSolve.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qarn::offline;

namespace
{
using Dense = test::DenseMatrix;
using test::denseSolve;

// Biased autocorrelation r[0..p] of a seeded coloured noise (white noise
// through a short smoothing filter, so the predictor is not trivial).
std::vector<double> colouredAutocorrelation (int p, std::uint32_t seed)
{
    const auto w = test::whiteNoise (4000, 1.0f, seed);
    std::vector<double> x (w.size());
    // The loop starts at 2 because each output needs two past inputs, so x[0] and x[1] stay 0.
    for (size_t i = 2; i < w.size(); ++i)
        x[i] = w[i] + 0.9 * w[i - 1] + 0.4 * w[i - 2];
    std::vector<double> r ((size_t) p + 1, 0.0);
    // The sums are not normalised by any count; scaling every r by one factor scales both sides of
    // the Yule-Walker system, so the predictor is unchanged.
    for (int lag = 0; lag <= p; ++lag)
        for (size_t j = 0; j + (size_t) lag < x.size(); ++j)
            r[(size_t) lag] += x[j] * x[j + (size_t) lag];
    return r;
}

// Symmetric positive definite matrix B B^T + I of bandwidth w, from a random
// B with w diagonals below the main one (row i of B spans columns i - w ... i,
// so rows i and i + w still overlap in column i).
Dense randomBandSpd (int n, int w, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    Dense b ((size_t) n, std::vector<double> ((size_t) n, 0.0));
    for (int i = 0; i < n; ++i)
        for (int j = std::max (0, i - w); j <= i; ++j)
            b[(size_t) i][(size_t) j] = u (rng);
    Dense m ((size_t) n, std::vector<double> ((size_t) n, 0.0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            for (int k = 0; k < n; ++k)
                m[(size_t) i][(size_t) j] += b[(size_t) i][(size_t) k] * b[(size_t) j][(size_t) k];
            if (i == j)
                m[(size_t) i][(size_t) j] += 1.0;
        }
    return m;
}

// Packs only the diagonal and upper triangle, storing m[i][i + d] at (i, d) for d = 0..w; the
// inner loop stops at the matrix edge, so the last rows hold fewer than w + 1 entries.
BandMatrix toBand (const Dense& m, int w)
{
    const int n = (int) m.size();
    BandMatrix band (n, w);
    for (int i = 0; i < n; ++i)
        for (int d = 0; d <= w && i + d < n; ++d)
            band.at (i, d) = m[(size_t) i][(size_t) (i + d)];
    return band;
}
} // namespace

TEST (LevinsonDurbin, SolvesTheYuleWalkerEquations)
{
    // The predictor a[1..p] satisfies sum_j a[j] r[|i - j|] = -r[i], i = 1..p.
    for (const int p : { 1, 2, 8, 48, 128 })
    {
        const auto r = colouredAutocorrelation (p, 5u + (std::uint32_t) p);
        std::vector<double> a;
        ASSERT_TRUE (levinsonDurbin (r, a)) << "order " << p;
        ASSERT_EQ (a.size(), (size_t) p + 1);
        EXPECT_EQ (a[0], 1.0);

        // Row i stands for equation i + 1, so the right side uses r[i + 1], and expected[j - 1]
        // pairs with a[j] because a[0] = 1 is not an unknown.
        Dense toeplitz ((size_t) p, std::vector<double> ((size_t) p));
        std::vector<double> rhs ((size_t) p);
        for (int i = 0; i < p; ++i)
        {
            for (int j = 0; j < p; ++j)
                toeplitz[(size_t) i][(size_t) j] = r[(size_t) std::abs (i - j)];
            rhs[(size_t) i] = -r[(size_t) i + 1];
        }
        const auto expected = denseSolve (toeplitz, rhs);
        for (int j = 1; j <= p; ++j)
            EXPECT_NEAR (a[(size_t) j], expected[(size_t) j - 1], 1e-8) << "order " << p << " coefficient " << j;
    }
}

TEST (LevinsonDurbin, RefusesWhatHasNoStablePredictor)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> cases {
        { 1.0, 1.0 },      // |k| = 1: perfectly predictable, error would be 0
        { 1.0, -2.0 },     // |k| > 1: not an autocorrelation
        { 0.0, 0.0, 0.0 }, // k = 0 / 0
        { 1.0, 0.5, nan }, {},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::vector<double> a;
        EXPECT_FALSE (levinsonDurbin (cases[i], a)) << "case " << i;
    }
}

TEST (BandCholesky, SolvesLikeADenseSolver)
{
    struct Case
    {
        int n, w;
    };
    // Covers a 1 x 1 diagonal (w = 0) and a full matrix held as a band (n 5, w 4); the seed
    // follows n, so each case draws a different matrix.
    const Case cases[] = { { 1, 0 }, { 5, 4 }, { 10, 3 }, { 60, 8 }, { 200, 48 } };
    for (const auto& c : cases)
    {
        const auto dense = randomBandSpd (c.n, c.w, 100u + (std::uint32_t) c.n);
        const auto b = test::whiteNoise (c.n, 1.0f, 7u);
        const std::vector<double> rhs (b.begin(), b.end());

        auto band = toBand (dense, c.w);
        // Both calls work in place: the band is overwritten by its factor, and x goes in as the
        // right side and comes out as the solution.
        ASSERT_TRUE (choleskyFactorBand (band)) << "n " << c.n;
        auto x = rhs;
        choleskySolveBand (band, x);

        const auto expected = denseSolve (dense, rhs);
        for (int i = 0; i < c.n; ++i)
            EXPECT_NEAR (x[(size_t) i], expected[(size_t) i], 1e-9 * (1.0 + std::abs (expected[(size_t) i])))
                << "n " << c.n << " w " << c.w << " row " << i;
    }
}

TEST (BandCholesky, FailsWhenAPivotIsNotPositive)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Dense> cases {
        { { 1.0, 2.0 }, { 2.0, 1.0 } }, // indefinite: second pivot 1 - 4
        { { 0.0, 0.0 }, { 0.0, 1.0 } }, // singular
        { { -1.0 } },
        { { 1.0, nan }, { nan, 1.0 } },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // w = size - 1 puts the whole matrix inside the band, so the factor sees every entry,
        // including each NaN.
        auto band = toBand (cases[i], (int) cases[i].size() - 1);
        EXPECT_FALSE (choleskyFactorBand (band)) << "case " << i;
    }
}
