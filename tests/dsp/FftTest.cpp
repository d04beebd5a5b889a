/*
 * Checks the real and complex FFT plans against a direct DFT, for several sizes, for aligned and
 * unaligned buffers, in place and out of place. The forward results must match the reference
 * within a tolerance that grows with size. The inverse must give the input back, which means it
 * includes the 1/n scaling. Another test runs one plan size from four threads and requires
 * bit-identical spectra, and the last one checks which sizes are rejected.
 */
#include "dsp/Fft.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace qarn::offline;

namespace
{
// The slow, obviously correct transform every fast one is checked against.
std::vector<std::complex<double>> directDft (const std::vector<std::complex<double>>& x, int sign)
{
    // O(n²) sum with no scaling. Sign -1 gives the forward transform, and +1 the unscaled inverse,
    // which the caller divides by n.
    const auto n = (int) x.size();
    std::vector<std::complex<double>> out ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (int t = 0; t < n; ++t)
            sum += x[(size_t) t] * std::polar (1.0, sign * 2.0 * std::numbers::pi * (double) k * t / n);
        out[(size_t) k] = sum;
    }
    return out;
}

// Noise of amplitude 0.5, with the seed taken from the size by its callers, so each size sees a
// different but repeatable signal.
std::vector<float> testSignal (int n, std::uint32_t seed) { return qarn::offline::test::whiteNoise (n, 0.5f, seed); }

// Float transforms lose about log2(n) bits; the bound scales with the signal.
double tolerance (int n) { return 2e-6 * std::sqrt ((double) n) * std::log2 ((double) n + 1.0) + 1e-6; }

// Parameterised by the transform length.
class RealFftSizes : public ::testing::TestWithParam<int>
{
};
} // namespace

// n=960 is among the sizes, so the real plan must serve lengths other than powers of two.
TEST_P (RealFftSizes, ForwardMatchesDirectDftAndInverseRestores)
{
    const int n = GetParam();
    const auto x = testSignal (n, (std::uint32_t) n);

    std::vector<std::complex<double>> xd (x.begin(), x.end());
    const auto expected = directDft (xd, -1);

    RealFft fft (n);
    // A real input of n samples has n/2+1 distinct bins; for example, 960 gives 481.
    ASSERT_EQ (fft.numBins(), n / 2 + 1);

    // Aligned buffers take the SIMD plans, plain vectors offset by one element
    // the plans without alignment assumptions: both must agree with the DFT.
    FftBuffer<float> alignedIn (x.begin(), x.end());
    FftBuffer<Complex> alignedOut ((size_t) fft.numBins());
    // Shifting by one element moves the data off the vector's own alignment, so these calls cannot
    // rely on any alignment.
    std::vector<float> oddIn ((size_t) n + 1);
    std::copy (x.begin(), x.end(), oddIn.begin() + 1);
    std::vector<Complex> oddOut ((size_t) fft.numBins() + 1);

    fft.forward (alignedIn.data(), alignedOut.data());
    // The leading element of oddIn and oddOut is padding and is never compared.
    fft.forward (oddIn.data() + 1, oddOut.data() + 1);

    for (int k = 0; k < fft.numBins(); ++k)
    {
        EXPECT_NEAR (alignedOut[(size_t) k].real(), expected[(size_t) k].real(), tolerance (n)) << "bin " << k;
        EXPECT_NEAR (alignedOut[(size_t) k].imag(), expected[(size_t) k].imag(), tolerance (n)) << "bin " << k;
        EXPECT_NEAR (oddOut[(size_t) k + 1].real(), expected[(size_t) k].real(), tolerance (n)) << "bin " << k;
        EXPECT_NEAR (oddOut[(size_t) k + 1].imag(), expected[(size_t) k].imag(), tolerance (n)) << "bin " << k;
    }
    // Forward is given a non-const input pointer, so this confirms that the plan leaves the
    // samples unchanged.
    EXPECT_EQ (std::vector<float> (alignedIn.begin(), alignedIn.end()), x) << "forward must not change its input";

    FftBuffer<float> restored ((size_t) n);
    // Restored is compared with x directly, with no division by n, so the inverse must apply the
    // 1/n scaling itself.
    fft.inverse (alignedOut.data(), restored.data());
    for (int t = 0; t < n; ++t)
        EXPECT_NEAR (restored[(size_t) t], x[(size_t) t], 1e-5) << "sample " << t;
}

INSTANTIATE_TEST_SUITE_P (Sizes, RealFftSizes, ::testing::Values (2, 8, 16, 64, 1024, 2048, 960, 8192));

TEST (ComplexFft, MatchesDirectDftBothWaysInPlaceAndOutOfPlace)
{
    // n=1 is included, so a one-point transform, where output equals input, must also work.
    for (int n : { 1, 8, 64, 1024, 4096 })
    {
        const auto re = testSignal (n, 11u + (std::uint32_t) n);
        const auto im = testSignal (n, 97u + (std::uint32_t) n);
        std::vector<std::complex<double>> xd ((size_t) n);
        FftBuffer<Complex> x ((size_t) n);
        for (int t = 0; t < n; ++t)
        {
            x[(size_t) t] = { re[(size_t) t], im[(size_t) t] };
            xd[(size_t) t] = { re[(size_t) t], im[(size_t) t] };
        }

        const auto forwardExpected = directDft (xd, -1);
        auto inverseExpected = directDft (xd, +1);
        for (auto& v : inverseExpected)
            v /= n;

        ComplexFft fft (n);
        FftBuffer<Complex> out ((size_t) n);
        fft.forward (x.data(), out.data());
        // The inverse runs in place on a copy, which checks that input and output may be the same
        // buffer.
        auto inPlace = x;
        fft.inverse (inPlace.data(), inPlace.data());

        for (int k = 0; k < n; ++k)
        {
            EXPECT_NEAR (out[(size_t) k].real(), forwardExpected[(size_t) k].real(), tolerance (n))
                << n << " bin " << k;
            EXPECT_NEAR (out[(size_t) k].imag(), forwardExpected[(size_t) k].imag(), tolerance (n))
                << n << " bin " << k;
            // The expected value was divided by n, so the error bound shrinks with it. At n=4096
            // the bound comes to about 1.4e-6.
            EXPECT_NEAR (inPlace[(size_t) k].real(), inverseExpected[(size_t) k].real(), tolerance (n) / n + 1e-6);
            EXPECT_NEAR (inPlace[(size_t) k].imag(), inverseExpected[(size_t) k].imag(), tolerance (n) / n + 1e-6);
        }
    }
}

// Four threads each run 200 transforms of size 2048 and compare them with a result computed
// beforehand on the main thread.
TEST (RealFft, ManyThreadsShareOnePlanAndGetIdenticalResults)
{
    constexpr int n = 2048;
    const auto x = testSignal (n, 5u);
    RealFft reference (n);
    FftBuffer<float> in (x.begin(), x.end());
    FftBuffer<Complex> expected ((size_t) reference.numBins());
    reference.forward (in.data(), expected.data());

    // One counter per thread, so no two threads ever write the same element.
    std::vector<int> mismatches (4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [&, t]
            {
                // Each thread also asks for sizes of its own, so planning and
                // execution overlap between threads.
                RealFft other (256 * (t + 1));
                // While this plan is built, another plan of 256·(t+1) samples exists in the same
                // thread. Plans for four different sizes are therefore created concurrently with
                // other threads' transforms.
                RealFft fft (n);
                FftBuffer<float> myIn (x.begin(), x.end());
                FftBuffer<Complex> myOut ((size_t) fft.numBins());
                for (int round = 0; round < 200; ++round)
                {
                    fft.forward (myIn.data(), myOut.data());
                    // An exact comparison: any difference in a single bit counts as a mismatch.
                    if (myOut != expected)
                        ++mismatches[(size_t) t];
                }
            });
    for (auto& th : threads)
        th.join();

    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (mismatches[(size_t) t], 0) << "thread " << t;
}

// Length 7 is rejected for the real transform, while 960 is accepted above. Zero is rejected by
// both classes.
TEST (RealFft, RejectsSizesItCannotServe)
{
    EXPECT_THROW (RealFft (0), std::invalid_argument);
    EXPECT_THROW (RealFft (7), std::invalid_argument);
    EXPECT_THROW (ComplexFft (0), std::invalid_argument);
}
