#include "dsp/FilterRoutines.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>

using namespace qarn::offline;

namespace
{
std::vector<double> toDouble (const std::vector<float>& x) { return { x.begin(), x.end() }; }

// Magnitude of a section list at one frequency, from the transfer function.
double magnitudeAt (const BiquadSections& sections, double fs, double hz)
{
    const auto z = std::polar (1.0, -2.0 * std::numbers::pi * hz / fs); // z^-1
    std::complex<double> h = 1.0;
    for (const auto& s : sections)
        h *= (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z);
    return std::abs (h);
}

// Textbook direct form I, one section after another: the reference for the
// transposed form the routines use.
std::vector<double> directFormFilter (std::vector<double> x, const BiquadSections& sections)
{
    for (const auto& s : sections)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : x)
        {
            const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    return x;
}
} // namespace

TEST (DesignButterworth, QValuesOfOrdersThreeAndFour)
{
    for (int order : { 3, 4 })
    {
        BiquadSections sections;
        designButterworth (48000.0, 1000.0, order, false, sections);
        ASSERT_EQ (sections.size(), 2u) << "order " << order;

        // Recover Q from a2 = (1 - alpha) / (1 + alpha), alpha = sin(w0) / 2Q.
        const double w0 = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
        const double expectedQ[] = { 0.541196100146197, 1.3065629648763766 };
        for (size_t i = 0; i < 2; ++i)
        {
            const double alpha = (1.0 - sections[i].a2) / (1.0 + sections[i].a2);
            EXPECT_NEAR (std::sin (w0) / (2.0 * alpha), expectedQ[i], 1e-12) << "order " << order << " section " << i;
        }
    }
}

TEST (DesignButterworth, ResponseMatchesTheAnalogPrototypeInEveryRegion)
{
    // The bilinear transform maps the analog Butterworth response
    // |H|^2 = 1 / (1 + W^(2N)) onto the digital one with W = tan(pi f / fs) / tan(pi fc / fs)
    // (its inverse for a high-pass), so every region has an exact expectation.
    struct Case
    {
        bool highPass;
        double cutoff;
        double probeHz;
        double toleranceDb;
    };
    const Case cases[] = {
        { false, 1000.0, 100.0, 1e-6 },  // passband
        { false, 1000.0, 1000.0, 1e-6 }, // -3 dB at the cutoff
        { false, 1000.0, 8000.0, 1e-3 }, // stopband, about -75 dB
        { true, 60.0, 1000.0, 1e-6 },    { true, 60.0, 60.0, 1e-6 }, { true, 60.0, 15.0, 1e-3 }, // about -48 dB
    };
    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        BiquadSections sections;
        designButterworth (fs, c.cutoff, 4, c.highPass, sections);
        double w = std::tan (std::numbers::pi * c.probeHz / fs) / std::tan (std::numbers::pi * c.cutoff / fs);
        if (c.highPass)
            w = 1.0 / w;
        const double expectedDb = -10.0 * std::log10 (1.0 + std::pow (w, 8.0));
        const double db = 20.0 * std::log10 (magnitudeAt (sections, fs, c.probeHz));
        EXPECT_NEAR (db, expectedDb, c.toleranceDb)
            << (c.highPass ? "high" : "low") << "-pass at " << c.probeHz << " Hz";
    }
}

TEST (ZeroPhaseFilter, EqualsForwardBackwardDirectFormOverReflectedSignal)
{
    BiquadSections sections;
    designButterworth (48000.0, 2000.0, 4, false, sections);
    auto x = toDouble (test::whiteNoise (3000, 0.3f, 42u));

    // Reference built by hand: odd reflection of 192 samples (96 per section)
    // at both ends, direct form forwards, reversed, forwards again.
    const int n = (int) x.size(), pad = 192;
    std::vector<double> e;
    for (int i = 0; i < pad; ++i)
        e.push_back (2.0 * x[0] - x[(size_t) (pad - i)]);
    e.insert (e.end(), x.begin(), x.end());
    for (int j = 0; j < pad; ++j)
        e.push_back (2.0 * x[(size_t) n - 1] - x[(size_t) (n - 2 - j)]);
    e = directFormFilter (e, sections);
    std::reverse (e.begin(), e.end());
    e = directFormFilter (e, sections);
    std::reverse (e.begin(), e.end());

    zeroPhaseFilter (x, sections, 0);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (x[(size_t) i], e[(size_t) (pad + i)], 1e-12) << "sample " << i;
}

// The excerpts come from a filter run in blocks, with the forward pass run
// twice; every kept sample must still be exactly what the whole-channel filter
// gives, including stretches across block joins, at both ends, and with a
// section count that takes the general path.
TEST (ZeroPhaseFilterExcerpts, EqualTheWholeChannelFilterBitForBit)
{
    struct Case
    {
        const char* name;
        int length;
        int order;
        int minPad;
        std::vector<SampleRange> ranges;
    };
    const Case cases[] = {
        { "long, across block joins",
          70000,
          4,
          0,
          { { 0, 10 }, { 16380, 16400 }, { 32000, 33000 }, { 69990, 70000 } } },
        { "overlapping and unordered", 40000, 4, 500, { { 30000, 30500 }, { 100, 200 }, { 150, 400 } } },
        { "three sections", 20000, 6, 0, { { 5, 19995 } } },
        { "shorter than the padding", 50, 4, 0, { { 0, 50 } } },
        { "two samples", 2, 2, 0, { { 0, 2 } } },
    };
    for (const auto& c : cases)
    {
        auto samples = test::whiteNoise (c.length, 0.3f, 7u);
        samples[(size_t) c.length / 2] = std::numeric_limits<float>::quiet_NaN(); // read as 0 by both
        BiquadSections sections;
        designButterworth (48000.0, 300.0, c.order, true, sections);

        auto whole = finiteSamples (samples.data(), c.length);
        zeroPhaseFilter (whole, sections, c.minPad);
        // The ranges' values one after another.
        std::vector<double> expected;
        for (const auto& r : c.ranges)
            expected.insert (expected.end(), whole.begin() + r.begin, whole.begin() + r.end);
        EXPECT_EQ (zeroPhaseFilterExcerpts (samples.data(), c.length, sections, c.minPad, c.ranges), expected)
            << c.name;
    }
}

// The block-wise filter hands out the blocks of one sweep from the end, then
// makes stretches again from kept states, read in any order. Every value must
// be exactly the whole-channel filter's: in the blocks (with their overlap),
// across block joins, at both ends, after a jump backwards, with the general
// section path, and for channels too short or without sections to filter.
TEST (ZeroPhaseBlockFilter, SweepAndStretchesEqualTheWholeChannelFilterBitForBit)
{
    struct Case
    {
        const char* name;
        int length;
        int order; // 0: no sections
        int minPad;
        int overlap;
        std::vector<SampleRange> reads; // in the order read
    };
    const Case cases[] = {
        { "long, reads across joins and backwards",
          70000,
          4,
          0,
          255,
          { { 8000, 8400 }, { 16380, 16400 }, { 30000, 50000 }, { 0, 10 }, { 69990, 70000 }, { 8190, 8195 } } },
        { "three sections, long overlap", 20000, 6, 500, 9000, { { 5, 19995 }, { 100, 101 } } },
        { "four sections, run side by side", 40000, 8, 0, 95, { { 20000, 20100 }, { 0, 40000 } } },
        { "shorter than the padding", 50, 4, 0, 20, { { 0, 50 }, { 49, 50 } } },
        { "one sample", 1, 4, 0, 3, { { 0, 1 } } },
        { "no sections", 9000, 0, 0, 7, { { 0, 9000 }, { 8191, 8193 } } },
    };
    for (const auto& c : cases)
    {
        auto samples = test::whiteNoise (c.length, 0.3f, 7u);
        samples[(size_t) c.length / 2] = std::numeric_limits<float>::quiet_NaN(); // read as 0 by both
        BiquadSections sections;
        if (c.order > 0)
            designButterworth (48000.0, 300.0, c.order, true, sections);
        auto whole = finiteSamples (samples.data(), c.length);
        zeroPhaseFilter (whole, sections, c.minPad);

        ZeroPhaseBlockFilter filter (samples.data(), c.length, sections, c.minPad);
        std::vector<double> swept ((size_t) c.length, std::nan (""));
        int expectedEnd = c.length;
        filter.sweep (c.overlap,
                      [&] (int begin, int end, const double* values)
                      {
                          EXPECT_EQ (end, expectedEnd) << c.name;
                          expectedEnd = begin;
                          for (int i = begin; i < std::min (c.length, end + c.overlap); ++i)
                              if (i >= end)
                                  EXPECT_EQ (values[i - begin], whole[(size_t) i]) << c.name << ", overlap " << i;
                              else
                                  swept[(size_t) i] = values[i - begin];
                      });
        EXPECT_EQ (expectedEnd, 0) << c.name;
        EXPECT_EQ (swept, whole) << c.name;

        for (const auto& r : c.reads)
        {
            const double* values = filter.stretch (r.begin, r.end);
            EXPECT_EQ (std::vector<double> (values, values + (r.end - r.begin)),
                       std::vector<double> (whole.begin() + r.begin, whole.begin() + r.end))
                << c.name << ", stretch " << r.begin;
        }
    }
}

// A filter whose first pass ran alongside another's sweep, and the one that
// carried it, must both still equal their whole-channel filters exactly.
TEST (ZeroPhaseBlockFilter, FirstPassRunAlongsideAnotherIsExact)
{
    const int n = 30000;
    const auto samples = test::whiteNoise (n, 0.3f, 5u);
    BiquadSections high, low;
    designBandSections (48000.0, 1000.0, 8000.0, 4, high);
    designBandSections (48000.0, 70.0, 1000.0, 4, low);
    ZeroPhaseBlockFilter carrier (samples.data(), n, high, 0), carried (samples.data(), n, low, 0);
    carrier.sweep (0, {}, &carried);

    for (const auto* c : { &high, &low })
    {
        auto whole = finiteSamples (samples.data(), n);
        zeroPhaseFilter (whole, *c, 0);
        const auto& filter = c == &high ? carrier : carried;
        const double* values = filter.stretch (0, n);
        EXPECT_EQ (std::vector<double> (values, values + n), whole) << (c == &high ? "carrier" : "carried");
    }
}

// Frames near both ends, frames longer than a block's overlap would allow if
// it were short, and a hop larger than the frame.
TEST (FrameEnergiesFromEnd, EqualFrameEnergiesBitForBit)
{
    struct Case
    {
        int length, frameLength, hop;
        std::vector<int> blockStarts; // descending, the last one 0
    };
    const Case cases[] = {
        { 1000, 256, 32, { 900, 500, 499, 100, 0 } },
        { 1000, 96, 16, { 0 } },
        { 1001, 7, 40, { 990, 13, 3, 0 } },
        { 300, 512, 1, { 200, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto x = toDouble (test::whiteNoise (c.length, 0.3f, 9u));
        FrameEnergiesFromEnd frames (c.length, c.frameLength, c.hop);
        int end = c.length;
        for (const int begin : c.blockStarts)
        {
            frames.add (begin, end, x.data() + begin);
            end = begin;
        }
        EXPECT_EQ (frames.take(), frameEnergies (x, c.frameLength, c.hop))
            << c.length << " samples, frames of " << c.frameLength << " every " << c.hop;
    }
}

TEST (ZeroPhaseFilter, HasNoDelayOnASlowSine)
{
    BiquadSections sections;
    designButterworth (48000.0, 4000.0, 4, false, sections);
    auto x = toDouble (test::sine (48000, 200.0, 48000.0, 0.5f));
    const auto original = x;
    zeroPhaseFilter (x, sections, 1000);
    for (int i = 2000; i < 46000; i += 97)
        EXPECT_NEAR (x[(size_t) i], original[(size_t) i], 1e-4) << "sample " << i;
}

TEST (ZeroPhaseFilter, DegenerateInputIsLeftAlone)
{
    BiquadSections sections;
    designButterworth (48000.0, 100.0, 2, true, sections);

    std::vector<double> empty, one { 0.7 }, two { 0.1, 0.2 };
    zeroPhaseFilter (empty, sections, 0);
    zeroPhaseFilter (one, sections, 0);
    EXPECT_TRUE (empty.empty());
    EXPECT_EQ (one, std::vector<double> { 0.7 });

    auto unchanged = two;
    zeroPhaseFilter (unchanged, {}, 0);
    EXPECT_EQ (unchanged, two);
}

TEST (ZeroPhaseBandFilter, CutoffsOutOfRangeDropTheirHalf)
{
    const auto tone = toDouble (test::sine (24000, 100.0, 48000.0, 0.5f));

    // Both cutoffs out of range: unchanged.
    auto untouched = tone;
    zeroPhaseBandFilter (untouched, 48000.0, 0.0, 0.95 * 24000.0);
    EXPECT_EQ (untouched, tone);

    // High cutoff out of range: only the 1 kHz high-pass acts, and a 100 Hz
    // tone (more than three octaves below) is strongly reduced.
    auto highPassOnly = tone;
    zeroPhaseBandFilter (highPassOnly, 48000.0, 1000.0, 30000.0);
    EXPECT_LT (meanSquare (highPassOnly, 4000, 20000), 1e-6 * meanSquare (tone, 4000, 20000));
}

TEST (FrameEnergies, CountsFramesAndOnlySamplesInside)
{
    EXPECT_TRUE (frameEnergies ({}, 4, 2).empty());
    EXPECT_TRUE (frameEnergies ({ 1.0 }, 0, 2).empty());
    EXPECT_TRUE (frameEnergies ({ 1.0 }, 4, 0).empty());

    std::vector<double> ones (10, 1.0);
    const auto e = frameEnergies (ones, 4, 3); // frames at -2, 1, 4, 7
    ASSERT_EQ (e.size(), (10u - 1) / 3 + 1);
    // Window 0, 0.5, 1, 0.5: the first frame holds only samples 0 and 1 (weights 1, 0.5).
    EXPECT_FLOAT_EQ (e[0], 1.0f + 0.25f);
    EXPECT_FLOAT_EQ (e[1], 0.0f + 0.25f + 1.0f + 0.25f);
    // The last frame starts at 7: samples 7, 8, 9 with weights 0, 0.5, 1.
    EXPECT_FLOAT_EQ (e[3], 0.25f + 1.0f);
}

TEST (UpperMedian, IndexCountOverTwoAndValidity)
{
    const std::vector<float> values { 4.0f, 1.0f, 3.0f, 2.0f };
    auto m = upperMedian (values, 0, 3, 4);
    EXPECT_TRUE (m.valid);
    EXPECT_EQ (m.value, 3.0f);

    m = upperMedian (values, 1, 3, 4); // three values, four needed
    EXPECT_FALSE (m.valid);
    EXPECT_EQ (m.value, 0.0f);

    m = upperMedian (values, -5, 1, 2); // clipped to indices 0 and 1
    EXPECT_TRUE (m.valid);
    EXPECT_EQ (m.value, 4.0f);

    EXPECT_FALSE (upperMedian (values, 3, 2, 0).valid); // empty range

    const std::vector<double> doubles { 5.0, 9.0, 7.0 };
    std::vector<double> scratch;
    const auto d = upperMedian (doubles, 0, 10, 3, scratch);
    EXPECT_TRUE (d.valid);
    EXPECT_EQ (d.value, 7.0);
}

TEST (Periodicity, ToneNoiseAndShortStretches)
{
    const auto tone = toDouble (test::sine (4800, 200.0, 48000.0, 0.5f));
    EXPECT_GT (periodicity (tone, 0, 2400, 96, 686), 0.99);

    const auto noise = toDouble (test::whiteNoise (4800, 0.5f, 3u));
    EXPECT_LT (periodicity (noise, 0, 2400, 96, 686), 0.15);

    EXPECT_EQ (periodicity (tone, 0, 287, 96, 686), 0.0);   // shorter than 3 x minLag
    EXPECT_EQ (periodicity (tone, 0, 2400, 100, 100), 0.0); // empty lag range
    EXPECT_EQ (periodicity (tone, 5000, 6000, 96, 686), 0.0);
    EXPECT_EQ (periodicity (std::vector<double> (2400, 0.0), 0, 2400, 96, 686), 0.0);
}

TEST (MeanSquare, ClipsToTheSignal)
{
    const std::vector<double> x { 1.0, 2.0, 3.0 };
    EXPECT_DOUBLE_EQ (meanSquare (x, 0, 3), 14.0 / 3.0);
    EXPECT_DOUBLE_EQ (meanSquare (x, -4, 1), 1.0);
    EXPECT_EQ (meanSquare (x, 2, 2), 0.0);
    EXPECT_EQ (meanSquare (x, 5, 9), 0.0);
}

TEST (Periodicity, MatchesTheDirectFormula)
{
    // Straight from the definition: mean removed, then for every lag the
    // correlation of the stretch with itself shifted, over the geometric mean
    // of the two energies; negative correlation counts as 0.
    auto reference = [] (const std::vector<double>& x, int from, int to, int minLag, int maxLag)
    {
        const std::vector<double> y0 (x.begin() + from, x.begin() + to);
        double mean = 0.0;
        for (double v : y0)
            mean += v / (double) y0.size();
        const int len = (int) y0.size();
        double best = 0.0;
        for (int lag = minLag; lag <= std::min (len / 2, maxLag); ++lag)
        {
            long double cross = 0, head = 0, tail = 0;
            for (int k = 0; k + lag < len; ++k)
            {
                const long double a = y0[(size_t) k] - mean, b = y0[(size_t) (k + lag)] - mean;
                cross += a * b;
                head += a * a;
                tail += b * b;
            }
            best = std::max (best, (double) (cross / std::sqrt (head * tail)));
        }
        return best;
    };

    auto x = test::sine (6000, 180.0, 48000.0, 0.3f);
    test::addInto (x, test::sine (6000, 360.0, 48000.0, 0.2f, 1.0));
    test::addInto (x, test::whiteNoise (6000, 0.1f, 9u));
    const auto signal = toDouble (x);

    struct Case
    {
        int from, to, minLag, maxLag;
    };
    const Case cases[] = { { 0, 2400, 96, 686 }, { 101, 4902, 137, 686 }, { 7, 1010, 2, 300 }, { 0, 5999, 96, 5000 } };
    for (const auto& c : cases)
        EXPECT_NEAR (periodicity (signal, c.from, c.to, c.minLag, c.maxLag),
                     reference (signal, c.from, c.to, c.minLag, c.maxLag), 1e-12)
            << "[" << c.from << ", " << c.to << ") lags " << c.minLag << " ... " << c.maxLag;
}

TEST (ZeroPhaseFilter, SilenceAfterSoundLeavesNoSubnormalNumbers)
{
    // Digital silence after sound lets a recursion decay into subnormal
    // numbers (and rounding can hold it there), which are very slow to
    // compute with; the filter must settle to exact zeros instead.
    for (const auto& [lowHz, highHz] : { std::pair { 70.0, 1000.0 }, std::pair { 1000.0, 8000.0 } })
    {
        auto x = toDouble (test::whiteNoise (2000, 0.3f, 8u));
        x.resize (200000, 0.0);
        zeroPhaseBandFilter (x, 48000.0, lowHz, highHz);
        int subnormal = 0;
        for (const double v : x)
            subnormal += std::fpclassify (v) == FP_SUBNORMAL;
        EXPECT_EQ (subnormal, 0) << lowHz << " - " << highHz << " Hz";
        EXPECT_EQ (x.back(), 0.0);
    }
}

TEST (SlidingUpperMedians, EqualTheMedianOfEveryWindowSelectedAfresh)
{
    // Random values with many ties, windows running in from before the start
    // and out past the end, as the click scores use them.
    std::mt19937 rng (17u);
    std::vector<float> env (300);
    for (auto& v : env)
        v = (float) (rng() % 40);

    struct Case
    {
        int from, width, count, minCount;
    };
    for (const auto& c : { Case { -68, 57, 300 + 80, 4 }, Case { 0, 1, 300, 1 }, Case { -5, 9, 320, 6 },
                           Case { 10, 400, 5, 4 }, Case { 400, 5, 3, 1 } })
    {
        const auto sliding = slidingUpperMedians (env, c.from, c.width, c.count, c.minCount);
        ASSERT_EQ ((int) sliding.size(), c.count);
        SlidingUpperMedian oneAtATime (env, c.from, c.width, c.minCount);
        for (int j = 0; j < c.count; ++j)
        {
            const auto expected = upperMedian (env, c.from + j, c.from + j + c.width - 1, c.minCount);
            ASSERT_EQ (sliding[(size_t) j].valid, expected.valid) << "window " << j << " from " << c.from;
            ASSERT_EQ (sliding[(size_t) j].value, expected.value) << "window " << j << " from " << c.from;
            const auto next = oneAtATime.next();
            ASSERT_EQ (next.valid, expected.valid) << "one at a time, window " << j << " from " << c.from;
            ASSERT_EQ (next.value, expected.value) << "one at a time, window " << j << " from " << c.from;
        }
    }
}

// The decimated filter runs in the blocks of the excerpts; every picked value
// must be exactly the whole-channel filter's, also when the padding alone spans
// several blocks, for a step of 1 and for channels shorter than one step.
TEST (ZeroPhaseFilterDecimated, EqualsEveryStepthSampleOfTheWholeChannelFilter)
{
    struct Case
    {
        const char* name;
        int length, order, minPad, step;
    };
    const Case cases[] = {
        { "long, padding over several blocks", 100001, 4, 40000, 48 },
        { "every sample, across block joins", 40000, 4, 0, 1 },
        { "three sections, odd step", 20000, 6, 0, 7 },
        { "shorter than one step", 50, 4, 0, 48 },
        { "two samples", 2, 2, 0, 3 },
        { "one sample", 1, 2, 0, 48 },
        { "no sections", 1000, 0, 0, 10 },
    };
    for (const auto& c : cases)
    {
        auto samples = test::whiteNoise (c.length, 0.3f, 11u);
        samples[(size_t) c.length / 2] = std::numeric_limits<float>::infinity(); // read as 0 by both
        BiquadSections sections;
        if (c.order > 0)
            designButterworth (48000.0, 30.0, c.order, true, sections);

        auto whole = finiteSamples (samples.data(), c.length);
        zeroPhaseFilter (whole, sections, c.minPad);
        std::vector<double> expected;
        for (int i = 0; i < c.length; i += c.step)
            expected.push_back (whole[(size_t) i]);
        EXPECT_EQ (zeroPhaseFilterDecimated (samples.data(), c.length, sections, c.minPad, c.step), expected) << c.name;
    }
}

// The pass stops after the last requested sample and carries its state from
// block to block; nothing of that may change a kept value.
TEST (RunSectionsAfterExcerpts, EqualTheWholeChannelPassBitForBit)
{
    struct Case
    {
        const char* name;
        int length, leadLength, order;
        std::vector<SampleRange> ranges;
    };
    const Case cases[] = {
        { "across block joins", 70000, 6000, 4, { { 0, 10 }, { 16380, 16400 }, { 32000, 50000 }, { 69990, 70000 } } },
        { "unordered and overlapping, ending early", 60000, 100, 8, { { 30000, 30500 }, { 100, 200 }, { 150, 400 } } },
        { "short ranges inside a long one", 70000, 500, 4, { { 20000, 20010 }, { 0, 60000 }, { 50000, 50001 } } },
        { "no lead", 5000, 0, 4, { { 0, 5000 } } },
        { "no sections", 3000, 50, 0, { { 10, 20 }, { 2990, 3000 } } },
        { "nothing requested", 3000, 50, 4, { { 200, 200 } } },
    };
    for (const auto& c : cases)
    {
        auto samples = test::whiteNoise (c.length, 0.3f, 13u);
        samples[(size_t) c.length / 3] = std::numeric_limits<float>::quiet_NaN(); // read as 0 by both
        const auto lead = toDouble (test::whiteNoise (c.leadLength, 0.2f, 17u));
        BiquadSections sections;
        if (c.order > 0)
            designBandSections (48000.0, 70.0, 1000.0, c.order, sections);

        auto whole = finiteSamples (samples.data(), c.length);
        runSectionsAfter (lead, whole, sections);
        std::vector<double> expected;
        for (const auto& r : c.ranges)
            expected.insert (expected.end(), whole.begin() + r.begin, whole.begin() + r.end);
        EXPECT_EQ (runSectionsAfterExcerpts (lead, samples.data(), c.length, sections, c.ranges), expected) << c.name;
    }
}
