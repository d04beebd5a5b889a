#include "engine/Resampling.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

using namespace qarn::offline;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

int indexOfLargestMagnitude (const std::vector<float>& x)
{
    const auto it =
        std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return (int) (it - x.begin());
}
} // namespace

TEST (LatencyPlan, KnownRatePairs)
{
    struct Case
    {
        double from, to;
        int drop, pad;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 160, 47 },
        { 48000.0, 44100.0, 147, 60 },
        { 96000.0, 48000.0, 50, 0 },
        { 8000.0, 48000.0, 600, 0 },
        { 48000.0, 8000.0, 17, 2 },          // p = 6, q = 1: 17 periods of 6 inputs cover 100
        { 44100.0000004, 48000.0, 160, 47 }, // within 1e-6 of a whole rate
        // Not whole, or the common period is too long: the latency rounded.
        { 1.0, 48000.0, 4800000, 0 },  // exact plan would drop 4.8 million outputs
        { 44100.5, 48000.0, 109, 0 },  // 100 * 48000 / 44100.5 = 108.84
        { 22050.25, 44100.0, 200, 0 }, // 199.998
        { 48000.0, 44100.3, 92, 0 },   // 91.876
        // Rates that are no rates at all.
        { 0.0, 48000.0, 0, 0 },
        { -44100.0, 48000.0, 0, 0 },
        { notANumber, 48000.0, 0, 0 },
        { 44100.0, infinite, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto plan = makeLatencyPlan (c.from, c.to);
        EXPECT_EQ (plan.dropOutputs, c.drop) << c.from << " -> " << c.to;
        EXPECT_EQ (plan.padInputs, c.pad) << c.from << " -> " << c.to;
    }
}

TEST (LatencyPlan, ExactPlansDelayByWholeOutputSamples)
{
    // With padding, the delay in input samples (latency + pad) must be exactly
    // dropOutputs output samples long, or every conversion would be shifted.
    const double rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
    for (double from : rates)
        for (double to : rates)
        {
            const auto plan = makeLatencyPlan (from, to);
            ASSERT_GE (plan.padInputs, 0);
            EXPECT_DOUBLE_EQ ((100.0 + plan.padInputs) * to / from, (double) plan.dropOutputs) << from << " -> " << to;
        }
}

TEST (Resample, EqualRatesCopyEveryBit)
{
    auto x = test::whiteNoise (1000, 0.3f, 7);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[11] = -std::numeric_limits<float>::infinity();
    x[12] = -0.0f;
    for (double to : { 44100.0, 44100.0 + 5e-7 })
    {
        const auto y = resample (x, 44100.0, to);
        ASSERT_EQ (y.size(), x.size());
        EXPECT_EQ (std::memcmp (y.data(), x.data(), x.size() * sizeof (float)), 0) << "to " << to;
    }
}

TEST (Resample, LengthIsTheRoundedRatio)
{
    struct Case
    {
        int n;
        double from, to;
        size_t expected;
    };
    const Case cases[] = {
        { 0, 44100.0, 48000.0, 0 },      { 1, 48000.0, 8000.0, 0 },        // 1/6 rounds to nothing
        { 2, 48000.0, 8000.0, 0 },                                         // 1/3
        { 3, 48000.0, 8000.0, 1 },                                         // exactly 1/2 rounds away from zero
        { 1, 8000.0, 48000.0, 6 },       { 1000, 44100.0, 48000.0, 1088 }, // 1088.435
        { 1000, 48000.0, 44100.0, 919 },                                   // 918.75
        { 441, 44100.0, 48000.0, 480 },  { 5, notANumber, 48000.0, 0 },    { 5, 44100.0, 0.0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (resample (std::vector<float> ((size_t) c.n, 0.5f), c.from, c.to).size(), c.expected)
            << c.n << " samples " << c.from << " -> " << c.to;
}

TEST (Resample, ResultTooLongForAnIntCountIsRefused)
{
    EXPECT_THROW (resample (std::vector<float> (100000, 0.0f), 1.0, 48000.0), std::length_error);
}

TEST (Resample, RoundTripImpulseStaysInPlace)
{
    std::vector<float> x (4000, 0.0f);
    x[1000] = 1.0f;
    const auto up = resample (x, 44100.0, 48000.0);
    const auto back = resample (up, 48000.0, 44100.0);

    EXPECT_EQ (indexOfLargestMagnitude (up), 1088); // 1000 * 48000 / 44100 = 1088.4
    ASSERT_GE (back.size(), x.size() - 1);
    EXPECT_EQ (indexOfLargestMagnitude (back), 1000);
    EXPECT_NEAR (back[1000], 1.0f, 0.05f);
    // Symmetric about the peak: a fractional shift would tilt the neighbours.
    EXPECT_NEAR (back[999], back[1001], 0.01f);
    test::keepSignalsIfFailed ({ { "input", &x }, { "round_trip", &back } }, 44100.0);
}

namespace
{
struct ToneCase
{
    double from, to, toneHz, minSnrDb;
};

void PrintTo (const ToneCase& c, std::ostream* os)
{
    *os << c.from << " Hz -> " << c.to << " Hz, tone " << c.toneHz << " Hz, SNR >= " << c.minSnrDb << " dB";
}

class ResampleTone : public ::testing::TestWithParam<ToneCase>
{
};
} // namespace

TEST_P (ResampleTone, MatchesTheIdealToneAtTheNewRate)
{
    const auto c = GetParam();
    const int n = (int) std::lround (0.25 * c.from);
    const auto x = test::sine (n, c.toneHz, c.from, 0.5f, 0.3);
    const auto y = resample (x, c.from, c.to);
    const auto ideal = test::sine ((int) y.size(), c.toneHz, c.to, 0.5f, 0.3);

    // The ends see the silence around the signal; judge the middle. The
    // interpolator's gain is a little below one (0.99), so the level and the
    // shape are judged apart: the error is what no gain can explain, and a
    // delay or a wrong frequency shows up there.
    const int margin = (int) std::ceil (120.0 * std::max (1.0, c.to / c.from));
    ASSERT_GT ((int) y.size(), 4 * margin);
    double cross = 0.0, power = 0.0;
    for (size_t i = (size_t) margin; i + (size_t) margin < y.size(); ++i)
    {
        cross += (double) y[i] * ideal[i];
        power += (double) ideal[i] * ideal[i];
    }
    const double gain = cross / power;
    double error = 0.0;
    for (size_t i = (size_t) margin; i + (size_t) margin < y.size(); ++i)
        error += std::pow ((double) y[i] - gain * ideal[i], 2.0);

    EXPECT_LT (std::abs (test::toDb (gain)), 0.1);
    EXPECT_GE (10.0 * std::log10 (gain * gain * power / std::max (error, 1e-30)), c.minSnrDb);
    test::keepSignalsIfFailed ({ { "resampled", &y }, { "ideal", &ideal } }, c.to);
}

INSTANTIATE_TEST_SUITE_P (
    PassbandTones, ResampleTone,
    ::testing::Values (ToneCase { 44100.0, 48000.0, 1000.0, 100.0 }, ToneCase { 44100.0, 48000.0, 15000.0, 85.0 },
                       ToneCase { 48000.0, 44100.0, 5000.0, 95.0 }, ToneCase { 96000.0, 48000.0, 1000.0, 100.0 },
                       ToneCase { 8000.0, 48000.0, 440.0, 90.0 }, ToneCase { 48000.0, 22050.0, 3000.0, 95.0 },
                       ToneCase { 22050.0, 48000.0, 7000.0, 85.0 },
                       // Rounded latency: up to half an output sample off
                       // (here 0.16 samples, about 54 dB at 100 Hz).
                       ToneCase { 44100.5, 48000.0, 100.0, 50.0 }));

namespace
{
/** The conversion as JUCE's interpolator computes it, with the same latency
    plan: the oracle our own convolution must equal. */
std::vector<float> juceResample (const std::vector<float>& input, double fromRate, double toRate)
{
    const auto length = (int) std::llround ((double) input.size() * toRate / fromRate);
    const double ratio = fromRate / toRate;
    const auto plan = makeLatencyPlan (fromRate, toRate);
    const int produced = plan.dropOutputs + length;

    // Enough zeros after the input for the last outputs' look-ahead.
    std::vector<float> work ((size_t) plan.padInputs + input.size() + (size_t) std::ceil (produced * ratio) + 64, 0.0f);
    std::copy (input.begin(), input.end(), work.begin() + plan.padInputs);
    std::vector<float> output ((size_t) produced);
    juce::WindowedSincInterpolator interpolator;
    interpolator.process (ratio, work.data(), output.data(), produced);
    output.erase (output.begin(), output.begin() + plan.dropOutputs);
    return output;
}

enum class Signal
{
    noise,
    tones,
    impulses
};

using RatePair = std::pair<double, double>;
using OracleCase = std::tuple<RatePair, Signal>;

std::string oracleCaseName (const ::testing::TestParamInfo<OracleCase>& info)
{
    const auto [rates, signal] = info.param;
    const char* names[] = { "noise", "tones", "impulses" };
    auto hz = [] (double rate)
    {
        auto text = std::to_string (rate);
        text.erase (text.find_last_not_of ('0') + 1);
        if (text.back() == '.')
            text.pop_back();
        std::replace (text.begin(), text.end(), '.', '_');
        return text;
    };
    return hz (rates.first) + "_to_" + hz (rates.second) + "_" + names[(int) signal];
}

std::vector<float> oracleInput (Signal signal, double rate)
{
    const int n = (int) std::lround (1.5 * rate);
    // Loud signals (peaks near 0.9): the kernels are JUCE's to the bit, and
    // what remains is the rounding of JUCE's single-precision sum of 200
    // products, which grows with the level (about 1e-6 at full-scale peaks).
    if (signal == Signal::noise)
        return test::whiteNoise (n, 0.2f, 11);
    if (signal == Signal::tones)
    {
        auto x = test::sine (n, 0.21 * rate, rate, 0.45f, 0.1);
        test::addInto (x, test::sine (n, 0.013 * rate, rate, 0.45f, 1.3));
        return x;
    }
    // Full-scale impulses of both signs, at irregular places so that they meet
    // many sub-sample positions.
    std::vector<float> x ((size_t) n, 0.0f);
    for (int i = 17, k = 0; i < n; i += 389 + 7 * (k % 13), ++k)
        x[(size_t) i] = (k % 2 == 0) ? 1.0f : -1.0f;
    return x;
}

class ResampleMatchesJuce : public ::testing::TestWithParam<OracleCase>
{
};
} // namespace

TEST_P (ResampleMatchesJuce, EveryOutputWithinOneMillionth)
{
    const auto [rates, signal] = GetParam();
    const auto [from, to] = rates;
    const auto x = oracleInput (signal, from);
    const auto ours = resample (x, from, to);
    const auto juce = juceResample (x, from, to);
    ASSERT_EQ (ours.size(), juce.size());

    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (const double d = std::abs ((double) ours[i] - juce[i]); ! (d <= worst))
        {
            worst = d;
            worstAt = i;
        }
    EXPECT_LE (worst, 1e-6) << "at output " << worstAt << " of " << ours.size();
    test::keepSignalsIfFailed ({ { "ours", &ours }, { "juce", &juce } }, to);
}

// Rates up to 48 kHz, where the kernel is JUCE's: whole-number pairs with
// short common periods (kernels per phase), 1 Hz apart (a period too long to
// keep: a kernel per output) and a rate that is not a whole number.
INSTANTIATE_TEST_SUITE_P (
    RatesUpTo48k, ResampleMatchesJuce,
    ::testing::Combine (::testing::Values (RatePair { 44100.0, 48000.0 }, RatePair { 48000.0, 44100.0 },
                                           RatePair { 22050.0, 48000.0 }, RatePair { 32000.0, 48000.0 },
                                           RatePair { 8000.0, 48000.0 }, RatePair { 48000.0, 8000.0 },
                                           RatePair { 44101.0, 48000.0 }, RatePair { 48000.0, 47999.0 },
                                           RatePair { 44100.5, 48000.0 }),
                        ::testing::Values (Signal::noise, Signal::tones, Signal::impulses)),
    oracleCaseName);

namespace
{
struct DownCase
{
    double from, toneHz, minDb, maxDb;
};

void PrintTo (const DownCase& c, std::ostream* os)
{
    *os << c.from << " Hz -> 48000 Hz, tone " << c.toneHz << " Hz, level in [" << c.minDb << ", " << c.maxDb << "] dB";
}

class ResampleDownTo48k : public ::testing::TestWithParam<DownCase>
{
};
} // namespace

TEST_P (ResampleDownTo48k, KeepsTheAudibleBandAndRemovesWhatWouldFoldIntoIt)
{
    const auto c = GetParam();
    const int n = (int) std::lround (0.5 * c.from);
    const auto x = test::sine (n, c.toneHz, c.from, 0.5f, 0.2);
    const auto y = resample (x, c.from, 48000.0);

    // Judge the middle: the tone's abrupt start and end are heard everywhere.
    const int margin = 1000;
    ASSERT_GT ((int) y.size(), 4 * margin);
    const double level = test::toDb (test::rms (y.data() + margin, (int) y.size() - 2 * margin) / test::rms (x));
    EXPECT_GE (level, c.minDb);
    EXPECT_LE (level, c.maxDb);
    test::keepSignalsIfFailed ({ { "resampled", &y } }, 48000.0);
}

// Everything between 24 kHz and the input's Nyquist would otherwise come back
// as a tone at 48 kHz minus its frequency, at full level.
INSTANTIATE_TEST_SUITE_P (
    AboveTheWorkingRate, ResampleDownTo48k,
    ::testing::Values (DownCase { 96000.0, 1000.0, -0.2, 0.2 }, DownCase { 96000.0, 20000.0, -0.2, 0.2 },
                       DownCase { 96000.0, 30000.0, -200.0, -60.0 }, DownCase { 96000.0, 40000.0, -200.0, -60.0 },
                       DownCase { 88200.0, 30000.0, -200.0, -60.0 }, DownCase { 192000.0, 1000.0, -0.2, 0.2 },
                       DownCase { 192000.0, 70000.0, -200.0, -60.0 }));

// The way back writes straight into the output channel, whose length may be a
// sample off the converted length: what lands there must be the conversion's
// own first samples, whatever the room.
TEST (ResampleInto, WritesTheFirstSamplesOfTheConversionWithinTheRoomGiven)
{
    const auto x = test::whiteNoise (4801, 0.5f, 5);
    for (const auto& [from, to] : { std::pair { 48000.0, 44100.0 }, std::pair { 44100.0, 48000.0 },
                                    std::pair { 48000.0, 48000.0 }, std::pair { 48000.0, 22050.5 } })
    {
        const auto whole = resample (x, from, to);
        ASSERT_FALSE (whole.empty());
        const int length = (int) whole.size();
        for (const int room : { 0, 1, length - 1, length, length + 3 })
        {
            std::vector<float> output ((size_t) room + 1, -7.0f);
            const int written = resampleInto (x.data(), x.size(), from, to, output.data(), room);
            ASSERT_EQ (written, std::min (room, length)) << from << " -> " << to << ", room " << room;
            EXPECT_EQ (0, std::memcmp (output.data(), whole.data(), sizeof (float) * (size_t) written))
                << from << " -> " << to << ", room " << room;
            EXPECT_EQ (output[(size_t) written], -7.0f) << "nothing past what was written";
        }
    }
    EXPECT_EQ (resampleInto (nullptr, 10, 48000.0, 44100.0, nullptr, 10), 0);
}
