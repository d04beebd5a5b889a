#include "dsp/ClickDetection.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/SpeechLike.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace qarn::offline;

namespace
{
constexpr double fs = 48000.0;

bool covers (const ClickRecord& r, int sample) { return sample >= r.start && sample < r.start + r.length; }

int countCovering (const std::vector<ClickRecord>& clicks, int sample)
{
    int count = 0;
    for (const auto& r : clicks)
        count += covers (r, sample);
    return count;
}

std::vector<ClickRecord> detect (const std::vector<float>& x, const ClickSettings& settings = {})
{
    return detectClicks (x.data(), (int) x.size(), fs, settings);
}

// Low-level white noise (-60 dBFS) with a one-sample impulse of `amplitude` at each of `where`.
std::vector<float> impulsesInNoise (int length, const std::vector<int>& where, float amplitude,
                                    std::uint32_t seed = 21u)
{
    auto x = test::whiteNoise (length, 0.001f, seed);
    for (const int at : where)
        x[(size_t) at] += amplitude;
    return x;
}

// A sustained vowel-like tone: pitch gliding from f0 to 1.15 f0, harmonics up
// to 6 kHz falling at 6 dB per octave, 20 ms attack and 40 ms release, over
// low noise.
std::vector<float> voicedTone (double f0, int length, std::uint32_t seed)
{
    auto x = test::whiteNoise (length, 0.001f, seed);
    const int begin = length / 5, end = length - length / 5;
    const int attack = (int) (0.02 * fs), release = (int) (0.04 * fs);
    double phase = 0.0;
    for (int n = begin; n < end; ++n)
    {
        const double t = (double) (n - begin) / (end - begin);
        phase += 2.0 * std::numbers::pi * f0 * (1.0 + 0.15 * t) / fs;
        double v = 0.0;
        for (int k = 1; k * f0 * 1.15 < 6000.0; ++k)
            v += std::sin (k * phase) / k;
        double env = 1.0;
        if (n - begin < attack)
            env = 0.5 * (1.0 - std::cos (std::numbers::pi * (n - begin) / attack));
        else if (end - n < release)
            env = 0.5 * (1.0 - std::cos (std::numbers::pi * (end - n) / release));
        x[(size_t) n] += (float) (0.15 * env * v);
    }
    return x;
}
} // namespace

TEST (DetectClicks, ImpulseInNoiseIsFoundWithACoreInsideItsRegion)
{
    const int at = 24000;
    const auto x = impulsesInNoise (48000, { at }, 0.5f);
    const auto clicks = detect (x);
    test::keepSignalsIfFailed ({ { "input", &x } }, fs);

    ASSERT_EQ (clicks.size(), 1u);
    const auto& c = clicks[0];
    EXPECT_TRUE (covers (c, at));
    EXPECT_GE (c.scoreDb, 9.0f);
    // A few milliseconds of region (the band filter rings), a core inside it and shorter.
    EXPECT_GE (c.length, 24);
    EXPECT_LE (c.length, 480);
    EXPECT_LT (c.coreLength, c.length);
    EXPECT_GE (c.coreLength, 1);
    EXPECT_GE (c.coreStart, c.start);
    EXPECT_LE (c.coreStart + c.coreLength, c.start + c.length);
    EXPECT_LE (c.widthMs, 30.0f);
    EXPECT_LE (c.riseMs, 5.0f);
    EXPECT_NEAR (c.widthMs, c.length / 48.0, 0.5); // the region in ms and in samples agree
}

TEST (DetectClicks, ChannelsShorterThan90msAreNotAnalysed)
{
    struct Case
    {
        int length;
        bool analysed;
    };
    for (const auto& c : { Case { 4319, false }, Case { 4320, true } })
    {
        const auto x = impulsesInNoise (c.length, { 2160 }, 0.5f);
        EXPECT_EQ (countCovering (detect (x), 2160), c.analysed ? 1 : 0) << c.length << " samples";
    }
}

TEST (DetectClicks, VoicedMaterialYieldsNoClicks)
{
    for (const double f0 : { 100.0, 150.0, 220.0, 300.0 })
    {
        const auto x = voicedTone (f0, 24000, 30u);
        const auto clicks = detect (x);
        test::keepSignalsIfFailed ({ { "voiced", &x } }, fs);
        EXPECT_TRUE (clicks.empty()) << "pitch " << f0 << " Hz: " << clicks.size() << " clicks, first at "
                                     << (clicks.empty() ? -1 : clicks[0].start);
    }

    test::SpeechLikeOptions options;
    options.seconds = 8.0;
    options.seed = 4;
    const auto speech = test::speechLike (options);
    EXPECT_TRUE (detect (speech).empty());
}

TEST (DetectClicks, EachScreeningRuleRejectsWhatItIsFor)
{
    // Each fixture is found with its rule switched off and not with it on, so
    // the rule (and not some other step) is what keeps it out.
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        int probe; // a sample the click would cover
        ClickSettings base;
        bool ClickSettings::*rule;
    };
    auto afterSilence = impulsesInNoise (48000, { 24000 }, 0.5f);
    std::fill (afterSilence.begin() + 24000 - 1440, afterSilence.begin() + 24000, 0.0f); // 30 ms of zeros

    // A train of three impulses 8 ms apart is also periodic around its middle
    // peak and, heard from either end, a voiced context without contrast; the
    // other rules are off so that one rule alone decides.
    ClickSettings trainOnly;
    trainOnly.periodicCheck = false;
    trainOnly.contrastCheck = false;
    ClickSettings periodicOnly;
    periodicOnly.trainCheck = false;
    periodicOnly.contrastCheck = false;

    const Case cases[] = {
        { "train of impulses 8 ms apart", impulsesInNoise (48000, { 24000, 24384, 24768 }, 0.5f), 24384, trainOnly,
          &ClickSettings::trainCheck },
        { "train, periodicity at the middle peak", impulsesInNoise (48000, { 24000, 24384, 24768 }, 0.5f), 24384,
          periodicOnly, &ClickSettings::periodicCheck },
        { "impulse after 30 ms of digital silence", afterSilence, 24000, {}, &ClickSettings::quietBeforeCheck },
    };
    for (const auto& c : cases)
    {
        ClickSettings without = c.base;
        without.*c.rule = false;
        EXPECT_EQ (countCovering (detect (c.signal, without), c.probe), 1) << c.name << ", rule off";
        EXPECT_EQ (countCovering (detect (c.signal, c.base), c.probe), 0) << c.name << ", rule on";
    }
}

TEST (DetectClicks, ThresholdDecidesWhatIsFound)
{
    // An impulse whose frame scores between 9 and 18 dB: found at SENS 90
    // (9 dB) and SENS 100 (8 dB), not at SENS 0 (18 dB).
    const auto x = impulsesInNoise (48000, { 24000 }, 0.04f);
    const auto found = detect (x);
    ASSERT_EQ (found.size(), 1u);
    ASSERT_GT (found[0].scoreDb, 10.0f);
    ASSERT_LT (found[0].scoreDb, 17.0f);

    struct Case
    {
        float thresholdDb;
        size_t clicks;
    };
    for (const auto& c : { Case { 18.0f, 0 }, Case { 9.0f, 1 }, Case { 8.0f, 1 } })
    {
        ClickSettings settings;
        settings.thresholdDb = c.thresholdDb;
        EXPECT_EQ (detect (x, settings).size(), c.clicks) << c.thresholdDb << " dB";
    }
}

TEST (DetectClicks, BurstsWiderThanTheLimitAreNotClicks)
{
    // 40 ms of loud noise in quiet noise.
    auto x = test::whiteNoise (48000, 0.001f, 5u);
    const auto burst = test::whiteNoise (1920, 0.05f, 6u);
    for (int i = 0; i < 1920; ++i)
        x[(size_t) (24000 + i)] += burst[(size_t) i];

    EXPECT_TRUE (detect (x).empty());
    ClickSettings wide;
    wide.maxWidthMs = 60.0f;
    EXPECT_EQ (countCovering (detect (x, wide), 24960), 1);
}

TEST (DetectClicks, NonFiniteSamplesDoNotPoisonTheAnalysis)
{
    // Infinities and NaNs far from the impulse give the same clicks as zeros
    // would: every filtered copy reads them as 0.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto zeroed = impulsesInNoise (96000, { 60000 }, 0.5f);
    auto poisoned = zeroed;
    const int bad[] = { 100, 5000, 5001, 20000, 90000 };
    for (size_t i = 0; i < std::size (bad); ++i)
    {
        zeroed[(size_t) bad[i]] = 0.0f;
        poisoned[(size_t) bad[i]] = (i % 2 == 0) ? nan : (i % 3 == 0 ? -inf : inf);
    }
    const auto expected = detect (zeroed);
    const auto clicks = detect (poisoned);
    ASSERT_EQ (countCovering (clicks, 60000), 1);
    ASSERT_EQ (clicks.size(), expected.size());
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        EXPECT_EQ (clicks[i].start, expected[i].start);
        EXPECT_EQ (clicks[i].length, expected[i].length);
        EXPECT_EQ (clicks[i].coreStart, expected[i].coreStart);
        EXPECT_EQ (clicks[i].scoreDb, expected[i].scoreDb);
    }
}

TEST (DetectClicks, DegenerateInputGivesNoClicks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto noise = impulsesInNoise (48000, { 24000 }, 0.5f);
    auto inSilence = std::vector<float> (48000, 0.0f);
    inSilence[24000] = 0.5f;

    struct Case
    {
        const char* name;
        std::vector<float> signal;
        double rate;
        bool nullPointer;
    };
    const Case cases[] = {
        { "empty", {}, fs, false },
        { "one sample", { 0.5f }, fs, false },
        { "null pointer", noise, fs, true },
        { "zero rate", noise, 0.0, false },
        { "negative rate", noise, -48000.0, false },
        { "NaN rate", noise, std::numeric_limits<double>::quiet_NaN(), false },
        { "infinite rate", noise, std::numeric_limits<double>::infinity(), false },
        { "digital silence", std::vector<float> (48000, 0.0f), fs, false },
        { "click in digital silence", inSilence, fs, false },
        { "all NaN", std::vector<float> (48000, nan), fs, false },
        { "all infinite", std::vector<float> (48000, inf), fs, false },
    };
    for (const auto& c : cases)
    {
        const float* data = c.nullPointer ? nullptr : c.signal.data();
        EXPECT_TRUE (detectClicks (data, (int) c.signal.size(), c.rate, {}).empty()) << c.name;
    }
    EXPECT_TRUE (detectClicks (noise.data(), -5, fs, {}).empty());
}

TEST (DetectClicks, AbsurdSettingsDoNotCrash)
{
    // Not a question of what is found, only that every path copes.
    const auto x = impulsesInNoise (9600, { 3000, 6000 }, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 1e30f;
    for (const float v : { nan, huge, -huge, 0.0f })
    {
        ClickSettings s;
        s.thresholdDb = s.maxWidthMs = s.maxRiseMs = s.mergeMs = s.periodicWindowMs = v;
        s.periodicLowHz = s.periodicHighHz = s.floorDb = s.quietSpanMs = s.quietWindowMs = v;
        s.voicedShortMs = s.voicedLongMs = s.voicedGapMs = s.contrastInnerMs = s.contrastOuterMs = v;
        s.trainMinSpacingMs = s.trainMaxSpacingMs = s.trainSpread = s.onsetLowHz = s.onsetHighHz = v;
        s.coreLevelDb = s.bandLowHz = s.bandHighHz = v;
        s.voicedContextForTrain = true;
        for (const auto& r : detect (x, s))
        {
            EXPECT_GE (r.start, 0);
            EXPECT_GE (r.length, 1);
            EXPECT_LE (r.start + r.length, (int) x.size());
        }
    }
}
