/*
 * Checks the framing behind the spectral processing: a 1536-sample window stepped by 384 samples,
 * each frame transformed at 2048 points. A signal reaches the frames either through
 * padForAnalysis, which builds a copy with 1152 leading zeros, or through readGridFrame, which
 * reads the same frames straight from the signal. analyseFrame fills a FrameTransform, and
 * synthesiseFrame or SlidingOverlapAdd adds the frame back into output and weight sums, which
 * normaliseOverlapAdd divides. The tests require unchanged spectra to give back the input on this
 * grid and on the de-esser's, and the streamed path to match the padded one bit for bit.
 */
#include "dsp/AnalysisGrid.h"
#include "dsp/DeEsser.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

using namespace qarn::offline;
namespace grid = qarn::offline::analysis;

// The squared window is a periodic Hann, whose 1536 values sum to 768; divided by the 384 hop,
// this gives the overlap weight of 2 that roundTrip expects.
TEST (AnalysisWindow, SquareRootHannWhoseSquaresSumTo768)
{
    const auto w = analysisWindow();
    ASSERT_EQ (w.size(), 1536u);
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_EQ (w[768], 1.0f);
    double sumOfSquares = 0.0;
    // Starts at 1 because w[0] has no partner inside the window; n = 768 pairs with itself.
    for (size_t n = 1; n < w.size(); ++n)
    {
        EXPECT_FLOAT_EQ (w[n], w[w.size() - n]) << "periodic window is symmetric about 768, n = " << n;
        sumOfSquares += (double) w[n] * w[n];
    }
    EXPECT_NEAR (sumOfSquares, 768.0, 1e-3);
}

// Traces of the formula: 385 gives 1920 / 384 = 5, 1 gives 1536 / 384 = 4, and 382465 gives 384000
// / 384 = 1000; the padded buffer holds frames + 3 hops, so 48000 samples pad to 131 × 384 =
// 50304.
TEST (AnalysisGrid, FrameCountAndPaddedLength)
{
    struct Case
    {
        int length, frames;
    };
    // F = floor((L + 1535) / 384); a 48000-sample file gives 128 frames.
    const Case cases[] = { { 0, 0 },   { -5, 0 },  { 1, 4 },       { 200, 4 },
                           { 384, 4 }, { 385, 5 }, { 48000, 128 }, { 382465, 1000 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (grid::frameCount (c.length), c.frames) << "length " << c.length;
        // Clamped so that the negative case builds an empty vector.
        const std::vector<float> x ((size_t) std::max (c.length, 0), 0.5f);
        const auto padded = padForAnalysis (x.data(), c.length);
        EXPECT_EQ (padded.size(), c.frames > 0 ? (size_t) (c.frames + 3) * 384 : 0u) << "length " << c.length;
    }
}

// 1152 is three hops, the frame length minus one hop, so the first frame covers only the first 384
// signal samples.
TEST (AnalysisGrid, PaddingPlacesTheSignalAfter1152ZerosAndReadsNonFiniteAsZero)
{
    auto x = test::whiteNoise (1000, 0.3f, 7);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[500] = std::numeric_limits<float>::infinity();
    x[999] = -std::numeric_limits<float>::infinity();

    const auto padded = padForAnalysis (x.data(), (int) x.size());
    // 1000 samples give (1000 + 1535) / 384 = 6 frames, so the buffer holds 9 × 384 = 3456
    // samples, which is also where frame 5 ends (1920 + 1536).
    ASSERT_EQ (padded.size(), (size_t) (grid::frameCount (1000) + 3) * 384);
    for (size_t i = 0; i < padded.size(); ++i)
    {
        const bool inSignal = i >= 1152 && i < 1152 + x.size();
        const float expected = inSignal && std::isfinite (x[i - 1152]) ? x[i - 1152] : 0.0f;
        ASSERT_EQ (padded[i], expected) << "padded position " << i;
    }
    // The last frame ends exactly at the end of the buffer.
    EXPECT_EQ ((size_t) (grid::frameCount (1000) - 1) * 384 + 1536, padded.size());
    // A null pointer yields an empty buffer instead of a read.
    EXPECT_TRUE (padForAnalysis (nullptr, 10).empty());
}

TEST (AnalysisGrid, FrameSpectrumMatchesDirectDftOfTheWindowedFrame)
{
    const auto window = analysisWindow();
    const auto x = test::whiteNoise (1536, 0.5f, 3);
    // 2048 points leave 512 zeros after the 1536 windowed samples, so bin 1024 is the Nyquist bin.
    FrameTransform transform (2048);
    analyseFrame (window, x.data(), transform);

    // Direct DFT of the windowed frame followed by 512 zeros, at a spread of bins.
    for (int k : { 0, 1, 17, 256, 511, 512, 700, 1023, 1024 })
    {
        std::complex<double> sum;
        for (int n = 0; n < 1536; ++n)
            sum += (double) x[(size_t) n] * window[(size_t) n]
                   * std::polar (1.0, -2.0 * std::numbers::pi * k * n / 2048.0);
        EXPECT_NEAR (transform.spectrum[(size_t) k].real(), sum.real(), 2e-4) << "bin " << k;
        EXPECT_NEAR (transform.spectrum[(size_t) k].imag(), sum.imag(), 2e-4) << "bin " << k;
    }
}

namespace
{
struct FrameGeometry
{
    const char* name;
    std::vector<float> window;
    int hop;
    int fftSize;
};

// Analysis then synthesis with every bin unchanged, weighted overlap-add and
// division by the weight sum: returns the signal part of the padded buffer.
std::vector<float> roundTrip (const FrameGeometry& g, const std::vector<float>& x)
{
    // lead and frames follow the same rules as the fixed grid, so the de-esser geometry is padded
    // and counted the same way: 777 samples on 960/240 give (776 + 960) / 240 = 7 frames and 6 ×
    // 240 + 960 = 2400 padded samples.
    const int frameLength = (int) g.window.size();
    const int lead = frameLength - g.hop;
    const int frames = ((int) x.size() - 1 + frameLength) / g.hop;
    const size_t paddedLength = (size_t) (frames - 1) * g.hop + frameLength;
    std::vector<float> padded (paddedLength, 0.0f), out (paddedLength, 0.0f), weight (paddedLength, 0.0f);
    std::copy (x.begin(), x.end(), padded.begin() + lead);

    FrameTransform transform (g.fftSize);
    for (int j = 0; j < frames; ++j)
    {
        const size_t at = (size_t) j * g.hop;
        analyseFrame (g.window, padded.data() + at, transform);
        synthesiseFrame (g.window, transform, out.data() + at, weight.data() + at);
    }

    std::vector<float> result (x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        // The expected weight of 2 matches the window's sum of squares divided by its hop, as
        // worked out for the 1536/384 window.
        EXPECT_NEAR (weight[(size_t) lead + n], 2.0f, 1e-5f) << g.name << ": four frames overlap at every sample";
        result[n] = out[(size_t) lead + n] / weight[(size_t) lead + n];
    }
    return result;
}
} // namespace

TEST (AnalysisGrid, UnchangedSpectraResynthesiseTheInput)
{
    const FrameGeometry geometries[] = {
        { "noise grid 1536/384/2048", analysisWindow(), 384, 2048 },
        { "de-esser grid 960/240/1024", planDeEss (1, 48000.0, {}).window, 240, 1024 },
    };
    for (const auto& g : geometries)
    {
        ASSERT_FALSE (g.window.empty()) << g.name;
        // One sample, a length off the hop and a long signal cover the shortest, ragged and steady
        // cases.
        for (int length : { 1, 777, 20000 })
        {
            const auto x = test::whiteNoise (length, 0.4f, (std::uint32_t) length);
            const auto y = roundTrip (g, x);
            double worst = 0.0;
            for (size_t n = 0; n < x.size(); ++n)
                worst = std::max (worst, (double) std::abs (y[n] - x[n]));
            EXPECT_LT (worst, 2e-6) << g.name << ", length " << length;
            // Keeps both signals at 48 kHz for listening when an expectation above fails.
            test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y } }, 48000.0);
        }
    }
}

// The streamed frame reader and sliding overlap-add must reproduce, bit for
// bit, what the padded copy and whole-signal sums give: the noise reduction and
// the de-esser rely on it to stay exact on long channels. Each frame gets a
// different gain so that the overlap-add really mixes frames; the in-place
// case writes the result over the very signal the frames are read from.
TEST (AnalysisGrid, StreamedFramesAndSlidingOverlapAddEqualWholeSignalSums)
{
    const auto window = analysisWindow();
    // Lengths sit just around one hop, the lead and one frame, where the streamed reader changes
    // between zeros and signal.
    for (const int length : { 1, 383, 384, 1152, 1536, 1537, 5000 })
    {
        for (const bool inPlace : { false, true })
        {
            auto x = test::whiteNoise (length, 0.4f, (std::uint32_t) length);
            // The NaN must become exactly 0 in both paths, or the bytewise comparison below fails.
            x[(size_t) length / 2] = std::numeric_limits<float>::quiet_NaN();
            const int frames = grid::frameCount (length);
            // Five gains repeat across frames, so neighbouring frames are never scaled alike.
            auto gainOf = [] (int frame) { return 1.0f / (1.0f + 0.37f * (float) (frame % 5)); };

            const auto padded = padForAnalysis (x.data(), length);
            std::vector<float> outputSum (padded.size(), 0.0f), weightSum (padded.size(), 0.0f);
            FrameTransform transform (grid::fftSize);
            for (int j = 0; j < frames; ++j)
            {
                analyseFrame (window, padded.data() + (size_t) j * grid::hopSize, transform);
                for (size_t k = 0; k < transform.spectrum.size(); ++k)
                    transform.spectrum[k] *= gainOf (j);
                synthesiseFrame (window, transform, outputSum.data() + (size_t) j * grid::hopSize,
                                 weightSum.data() + (size_t) j * grid::hopSize);
            }
            std::vector<float> expected ((size_t) length);
            // Offsetting both sums by the lead pad makes sample 0 of the result line up with
            // sample 0 of the signal.
            normaliseOverlapAdd (outputSum.data() + grid::leadPad, weightSum.data() + grid::leadPad, length,
                                 expected.data());

            // Filled with -1 so a sample the sliding overlap-add never writes shows as a mismatch.
            std::vector<float> separate ((size_t) length, -1.0f);
            float* result = inPlace ? x.data() : separate.data();
            // In place, result and x share storage, so a sample may only be overwritten after
            // every frame that reads it has been read; equality with the expected sums tests that
            // order.
            SlidingOverlapAdd overlapAdd (grid::frameLength, grid::hopSize, grid::leadPad, result, length);
            std::vector<float> frame (grid::frameLength);
            for (int j = 0; j < frames; ++j)
            {
                // Frame j starts at padded position j × 384, and samples before the lead or past
                // the end must read as the padding's zeros.
                readGridFrame (x.data(), length, grid::leadPad, (long long) j * grid::hopSize, frame.data(),
                               grid::frameLength);
                ASSERT_EQ (0, std::memcmp (frame.data(), padded.data() + (size_t) j * grid::hopSize,
                                           sizeof (float) * grid::frameLength))
                    << "length " << length << ", frame " << j;
                analyseFrame (window, frame.data(), transform);
                for (size_t k = 0; k < transform.spectrum.size(); ++k)
                    transform.spectrum[k] *= gainOf (j);
                overlapAdd.add (window, transform, j);
            }
            // Passing the last frame index flushes the samples no later frame can still add to.
            overlapAdd.finish (frames - 1);
            // Exact equality, not tolerance: the streamed path must add the same values in the
            // same order as the whole-signal sums.
            for (int n = 0; n < length; ++n)
                ASSERT_EQ (result[n], expected[(size_t) n])
                    << "length " << length << (inPlace ? " in place" : "") << ", sample " << n;
        }
    }
}
