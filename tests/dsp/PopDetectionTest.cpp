/*
 * Exercises low-frequency pop detection on synthetic 48 kHz channels. validatePopSettings checks
 * the channel, rate and settings and returns a config; strict mode also demands usable repair
 * fields, while lax mode checks only the detection ones. detectPops runs on quiet white noise
 * carrying Hann-shaped low bursts, voiced tones or band-limited noise. One test drives the band
 * filter, analytic envelope, envelopeEvents and keepLowFrequencyEvents stages by hand to show
 * which stage rejects a burst. sortAndMergePops is checked on hand-built records whose fields
 * reveal which record survived a merge.
 */
#include "dsp/PopDetection.h"
#include "dsp/FilterRoutines.h"
#include "dsp/PopEvents.h"
#include "tests/dsp/PopTestSignals.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace qarn::offline;

namespace
{
// All fixtures run at 48 kHz, so Nyquist is 24 kHz and 0.95 of it is 22800 Hz, the cutHz limit the
// settings table probes.
constexpr double fs = 48000.0;
// Non-finite values serve both as bad settings and as damaged samples.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Two seconds of quiet broadband noise.
std::vector<float> quietNoise (std::uint32_t seed = 7u) { return test::whiteNoise (96000, 0.001f, seed); }

// Widens a float channel to double so zeroPhaseBandFilter can filter it in place.
std::vector<double> toDouble (const std::vector<float>& x) { return { x.begin(), x.end() }; }
} // namespace

//==============================================================================
TEST (ValidatePopSettings, ChecksInOrderStrictAndLax)
{
    // One row: a change applied to default settings, and whether strict and lax validation should
    // accept the result.
    struct Case
    {
        std::string name;
        std::function<void (PopSettings&)> change;
        // Per the table, strength, cutHz and the repair fade, pad and minimum length fail only
        // strict validation, while spans, bands, thresholds and windows fail both.
        bool strictValid, laxValid;
    };
    // The defaults give a pop band topping at 90 Hz and a reference band of 90 to 220 Hz. A pop
    // band low edge of 100 Hz is therefore reversed, and 90 Hz leaves it empty. Strength 3 passes
    // because the config clamps strength to 1 rather than rejecting it. cutHz 22799 passes, but
    // 22800 Hz, exactly 0.95 times Nyquist, does not.
    const std::vector<Case> cases = {
        { "defaults", [] (PopSettings&) {}, true, true },
        { "maxSpanMs 0", [] (PopSettings& s) { s.maxSpanMs = 0.0f; }, false, false },
        { "maxSpanMs NaN", [] (PopSettings& s) { s.maxSpanMs = notANumber; }, false, false },
        { "strength 0", [] (PopSettings& s) { s.strength = 0.0f; }, false, true },
        { "strength -1", [] (PopSettings& s) { s.strength = -1.0f; }, false, true },
        { "strength NaN", [] (PopSettings& s) { s.strength = notANumber; }, false, true },
        { "strength 3", [] (PopSettings& s) { s.strength = 3.0f; }, true, true },
        { "pop band empty", [] (PopSettings& s) { s.popBandLowHz = s.popBandHighHz = 90.0f; }, false, false },
        { "pop band reversed", [] (PopSettings& s) { s.popBandLowHz = 100.0f; }, false, false },
        { "pop band below 0", [] (PopSettings& s) { s.popBandLowHz = -1.0f; }, false, false },
        { "pop band from 0", [] (PopSettings& s) { s.popBandLowHz = 0.0f; }, true, true },
        { "pop band above Nyquist",
          [] (PopSettings& s)
          {
              // Both edges sit at or above the 24 kHz Nyquist.
              s.popBandLowHz = 24000.0f;
              s.popBandHighHz = 30000.0f;
          },
          false, false },
        { "pop band edge infinite", [] (PopSettings& s) { s.popBandHighHz = infinity; }, false, false },
        { "reference band reversed",
          [] (PopSettings& s)
          {
              // Swaps the default 90 to 220 Hz reference band.
              s.refBandLowHz = 220.0f;
              s.refBandHighHz = 90.0f;
          },
          false, false },
        { "reference band NaN", [] (PopSettings& s) { s.refBandHighHz = notANumber; }, false, false },
        { "prominence infinite", [] (PopSettings& s) { s.minProminenceDb = infinity; }, false, false },
        { "centroid NaN", [] (PopSettings& s) { s.maxCentroidHz = notANumber; }, false, false },
        { "band ratio NaN", [] (PopSettings& s) { s.minBandRatioDb = notANumber; }, false, false },
        { "periodicity NaN", [] (PopSettings& s) { s.maxPrecedingPeriodicity = notANumber; }, false, false },
        { "peak window negative", [] (PopSettings& s) { s.peakWindowMs = -1.0f; }, false, false },
        { "peak window 0", [] (PopSettings& s) { s.peakWindowMs = 0.0f; }, true, true },
        { "cutHz at 0.95 Nyquist", [] (PopSettings& s) { s.cutHz = 22800.0f; }, false, true },
        { "cutHz just below", [] (PopSettings& s) { s.cutHz = 22799.0f; }, true, true },
        { "cutHz 0", [] (PopSettings& s) { s.cutHz = 0.0f; }, false, true },
        { "cutHz NaN", [] (PopSettings& s) { s.cutHz = notANumber; }, false, true },
        { "fade negative", [] (PopSettings& s) { s.repairFadeMs = -1.0f; }, false, true },
        { "pad infinite", [] (PopSettings& s) { s.repairPadMs = infinity; }, false, true },
        { "min repair NaN", [] (PopSettings& s) { s.minRepairMs = notANumber; }, false, true },
        { "repair geometry all 0", [] (PopSettings& s) { s.repairFadeMs = s.repairPadMs = s.minRepairMs = 0.0f; }, true,
          true },
    };

    // The channel is 100 silent samples; only the settings vary here.
    const std::vector<float> x (100, 0.0f);
    for (const auto& c : cases)
    {
        PopSettings s;
        c.change (s);
        // The fifth argument selects strict (true) or lax (false) validation.
        EXPECT_EQ (validatePopSettings (x.data(), 100, fs, s, true).valid, c.strictValid) << c.name << " (strict)";
        EXPECT_EQ (validatePopSettings (x.data(), 100, fs, s, false).valid, c.laxValid) << c.name << " (lax)";
    }
}

// A null buffer, a non-positive count, or a rate that is non-positive, non-finite or 2 MHz must
// fail in either mode.
TEST (ValidatePopSettings, RejectsAnUnusableChannelOrRate)
{
    const std::vector<float> x (100, 0.0f);
    struct Case
    {
        const float* samples;
        int count;
        double rate;
    };
    const Case cases[] = { { nullptr, 100, fs },
                           { x.data(), 0, fs },
                           { x.data(), -5, fs },
                           { x.data(), 100, 0.0 },
                           { x.data(), 100, -fs },
                           { x.data(), 100, std::numeric_limits<double>::quiet_NaN() },
                           { x.data(), 100, std::numeric_limits<double>::infinity() },
                           { x.data(), 100, 2.0e6 } }; // beyond any audio rate
    // Each bad channel is checked in both modes, so neither path skips the channel checks.
    for (const auto& c : cases)
        for (bool strict : { true, false })
            EXPECT_FALSE (validatePopSettings (c.samples, c.count, c.rate, PopSettings {}, strict).valid)
                << c.count << " samples at " << c.rate << (strict ? " strict" : " lax");
}

// A valid config carries the rate, sample count and band edges as doubles. It clamps strength to
// at most 1 and cutOrder into 2 to 16.
TEST (ValidatePopSettings, CopiesAndClampsWhatTheRepairUses)
{
    const std::vector<float> x (100, 0.0f);
    struct Case
    {
        float strength;
        int order;
        float expectedStrength;
        int expectedOrder;
    };
    // Worked rows: strength 1.5 becomes 1.0, orders 1 and -3 rise to 2, 40 falls to 16, and an odd
    // order such as 7 is kept.
    const Case cases[] = { { 1.0f, 4, 1.0f, 4 },
                           { 0.25f, 7, 0.25f, 7 },
                           { 1.5f, 1, 1.0f, 2 },
                           { 0.5f, 40, 0.5f, 16 },
                           { 0.5f, -3, 0.5f, 2 } };
    for (const auto& c : cases)
    {
        PopSettings s;
        s.strength = c.strength;
        s.cutOrder = c.order;
        // cutHz and the pop band low edge are set here; the other edges stay at their defaults of
        // 90, 90 and 220 Hz, checked below.
        s.cutHz = 80.0f;
        s.popBandLowHz = 20.0f;
        // 44.1 kHz differs from the file's fs, which shows the copied rate comes from the
        // argument.
        const auto config = validatePopSettings (x.data(), 100, 44100.0, s, true);
        ASSERT_TRUE (config.valid);
        EXPECT_EQ (config.strength, c.expectedStrength);
        EXPECT_EQ (config.cutOrder, c.expectedOrder);
        EXPECT_EQ (config.fs, 44100.0);
        EXPECT_EQ (config.numSamples, 100);
        EXPECT_EQ (config.cutHz, 80.0);
        EXPECT_EQ (config.popBandLowHz, 20.0);
        EXPECT_EQ (config.popBandHighHz, 90.0);
        EXPECT_EQ (config.refBandLowHz, 90.0);
        EXPECT_EQ (config.refBandHighHz, 220.0);
    }
}

//==============================================================================
TEST (DetectPops, LowBurstInQuietNoiseIsReportedOverItsStretch)
{
    // A Hann-shaped burst is above 10 % of its peak over its middle 79.5 %.
    const int at = 48000, length = 2880, tenPercent = (int) std::lround (0.1024 * length);
    struct Case
    {
        double hz;
        float maxSpanMs;
    };
    // With a 300 ms span the reach is 7200 samples, far wider than the burst. With 40 ms it is 960
    // samples, below 1440 - 295 = 1145, so the reach cuts the record short.
    const Case cases[] = { { 30.0, 300.0f }, { 40.0, 300.0f }, { 55.0, 300.0f }, { 40.0, 40.0f } };
    for (const auto& c : cases)
    {
        // A fresh noise channel for each row, so bursts from earlier rows do not accumulate.
        auto x = quietNoise();
        // A 60 ms burst of 0.3 peak starting at 1 s, centred at sample 49440.
        test::addHannBurst (x, at, length, c.hz, fs, 0.3f);
        PopSettings s;
        s.maxSpanMs = c.maxSpanMs;
        const auto pops = detectPops (x.data(), (int) x.size(), fs, s);
        // Exactly one record: the noise yields none and the burst yields one.
        ASSERT_EQ (pops.size(), 1u) << c.hz << " Hz";
        const auto& p = pops[0];

        // The peak lies within 96 samples (2 ms) of the burst centre.
        EXPECT_NEAR (p.peakSample, at + length / 2, 96) << c.hz << " Hz";
        EXPECT_LT (p.centroidHz, c.hz + 10.0) << c.hz << " Hz";
        EXPECT_GE (p.prominenceDb, s.minProminenceDb);
        EXPECT_GE (p.bandRatioDb, s.minBandRatioDb);
        EXPECT_FLOAT_EQ (p.lengthMs, (float) (p.length * 1000.0 / fs));
        // A Hann burst swells slowly, so its rise takes more than 5 ms.
        EXPECT_GT (p.riseMs, 5.0f);

        // The record spans the low-band envelope above 10 % of its peak, at
        // most `reach` from the peak. The band filter and the 1 kHz envelope
        // smear the burst a little, so its own 10 % stretch must be covered,
        // and nothing more than 20 ms beyond the burst.
        const int reach = (int) std::lround (c.maxSpanMs * 0.5 * 0.001 * fs);
        // The end is exclusive: start plus length.
        const int end = p.start + p.length;
        EXPECT_GE (p.start, p.peakSample - reach);
        EXPECT_LE (end, p.peakSample + reach + 48); // the last envelope sample's 48 input samples
        // For 2880 samples tenPercent is lround(294.9) = 295, so the reach binds when it is under
        // 1145 samples.
        const bool reachBinds = reach < length / 2 - tenPercent;
        if (reachBinds)
        {
            // When the reach binds, the record is clipped at exactly reach before the peak and at
            // reach plus one envelope step after it.
            EXPECT_EQ (p.start, p.peakSample - reach) << c.hz << " Hz, span " << c.maxSpanMs;
            EXPECT_EQ (end, p.peakSample + reach + 48) << c.hz << " Hz, span " << c.maxSpanMs;
        }
        else
        {
            // slack is the 2 ms of filter smear allowed inside the burst's 10 % stretch; margin is
            // the 20 ms limit outside the burst.
            const int slack = 96, margin = 960;
            EXPECT_LE (p.start, at + tenPercent + slack) << c.hz << " Hz";
            EXPECT_GE (end, at + length - tenPercent - slack) << c.hz << " Hz";
            EXPECT_GE (p.start, at - margin) << c.hz << " Hz";
            EXPECT_LE (end, at + length + margin) << c.hz << " Hz";
        }
        // On failure the input channel is kept for inspection.
        test::keepSignalsIfFailed ({ { "input", &x } }, fs);
    }
}

// Bursts at 100 to 150 Hz sit above the 90 Hz default top of the pop band.
TEST (DetectPops, BurstsAboveThePopBandFailTheSpectralTest)
{
    // Each burst leaves a prominent peak in the low-band envelope (so it
    // becomes an event) but its spectrum is centred too high.
    for (double hz : { 100.0, 120.0, 150.0 })
    {
        auto x = quietNoise();
        test::addHannBurst (x, 48000, 2880, hz, fs, 0.3f);
        // Lax validation is enough because only detection stages run.
        const auto config = validatePopSettings (x.data(), (int) x.size(), fs, PopSettings {}, false);
        ASSERT_TRUE (config.valid);

        // The low band is taken by hand as 18 to 90 Hz, then enveloped and turned into events with
        // default settings.
        auto lowBand = toDouble (x);
        zeroPhaseBandFilter (lowBand, fs, 18.0, 90.0);
        const auto env = analyticEnvelope (lowBand, fs);
        auto events = envelopeEvents (env, PopSettings {});
        // Without an event, the empty result below would prove nothing about the spectral test, so
        // the fixture is asserted first.
        ASSERT_FALSE (events.empty()) << hz << " Hz: the fixture no longer reaches the spectral test";

        // The spectral stage must drop every event, and detectPops on the same channel must agree.
        keepLowFrequencyEvents (events, x.data(), env, config, PopSettings {});
        EXPECT_TRUE (events.empty()) << hz << " Hz";
        EXPECT_TRUE (detectPops (x.data(), (int) x.size(), fs, PopSettings {}).empty()) << hz << " Hz";
    }
}

// A 40 Hz burst is kept or dropped depending on how loud and how periodic the content before it
// is.
TEST (DetectPops, LowBurstInsideSustainedVoicingIsKeptOnlyWithoutAPeriodicLoudLeadIn)
{
    struct Case
    {
        std::string leadIn;
        float level;
        bool reported;
    };
    // A vowel at 0.05, only 16 dB under the 0.3 burst, gets the burst rejected. At 0.003, 40 dB
    // down, the burst is kept. Aperiodic noise at the vowel's level also lets it through.
    const Case cases[] = {
        // The vowel carries on through the burst, so its lead-in is as loud as
        // the event's own 70-1000 Hz content unless it is far quieter than the
        // burst's leakage into that band.
        { "voiced, 16 dB under the burst", 0.05f, false },
        { "voiced, 40 dB under the burst", 0.003f, true },
        { "noise at the voiced level", 0.05f, true },
    };
    for (const auto& c : cases)
    {
        auto x = quietNoise();
        // The vowel is a 150 Hz voiced tone starting at sample 9600 (0.2 s) and running through
        // the burst.
        if (c.leadIn.starts_with ("voiced"))
            test::addVoicedTone (x, 9600, 150.0, fs, c.level);
        else
        {
            // Noise with the same 70-1000 Hz level as the vowel, but aperiodic.
            auto noise = toDouble (test::whiteNoise ((int) x.size(), c.level, 3u));
            // White noise is limited to 100-900 Hz, tripled and added from sample 9600 on, so it
            // fills the vowel's band without a period.
            zeroPhaseBandFilter (noise, fs, 100.0, 900.0);
            for (size_t i = 9600; i < x.size(); ++i)
                x[i] += (float) (noise[i] * 3.0);
        }
        test::addHannBurst (x, 48000, 2880, 40.0, fs, 0.3f);

        const auto pops = detectPops (x.data(), (int) x.size(), fs, PopSettings {});
        EXPECT_EQ (pops.size(), c.reported ? 1u : 0u) << c.leadIn;

        // With the lead-in test switched off every burst is reported: the
        // lead-in, not the spectrum, decided. Its periodicity is on record.
        PopSettings anyLeadIn;
        // A threshold of 1 lets any lead-in periodicity through.
        anyLeadIn.maxPrecedingPeriodicity = 1.0f;
        const auto all = detectPops (x.data(), (int) x.size(), fs, anyLeadIn);
        ASSERT_EQ (all.size(), 1u) << c.leadIn;
        // The burst centre is 48000 + 1440.
        EXPECT_NEAR (all[0].peakSample, 48000 + 1440, 96) << c.leadIn;
        const bool voiced = c.leadIn.starts_with ("voiced");
        // Both voiced rows score above 0.9 and the noise row does not, so the quiet vowel's burst
        // is kept despite its periodic lead-in.
        EXPECT_EQ (all[0].precedingPeriodicity > 0.9f, voiced) << c.leadIn << ": " << all[0].precedingPeriodicity;
        test::keepSignalsIfFailed ({ { "input", &x } }, fs);
    }
}

// Silence, quiet noise and a steady 120 Hz vowel of 0.2 over 2 s all yield no pops.
TEST (DetectPops, SilenceAndSteadySoundGiveNoPops)
{
    const std::vector<float> silence (96000, 0.0f);
    EXPECT_TRUE (detectPops (silence.data(), (int) silence.size(), fs, PopSettings {}).empty());

    const auto noise = quietNoise();
    EXPECT_TRUE (detectPops (noise.data(), (int) noise.size(), fs, PopSettings {}).empty());

    std::vector<float> vowel (96000, 0.0f);
    test::addVoicedTone (vowel, 0, 120.0, fs, 0.2f);
    EXPECT_TRUE (detectPops (vowel.data(), (int) vowel.size(), fs, PopSettings {}).empty());
}

// Damaging samples with NaN or infinity must give exactly the same record as writing zeros there.
TEST (DetectPops, NonFiniteSamplesReadAsZero)
{
    auto x = quietNoise();
    test::addHannBurst (x, 48000, 2880, 40.0, fs, 0.3f);
    auto damaged = x;
    for (int at : { 100, 30000, 48500, 70000, 95999 })
    {
        // Even positions get NaN and the odd one, 95999, gets -infinity. 48500 lies inside the
        // burst, so the damage touches the event itself.
        damaged[(size_t) at] = (at % 2 == 0) ? notANumber : -infinity;
        x[(size_t) at] = 0.0f;
    }
    const auto expected = detectPops (x.data(), (int) x.size(), fs, PopSettings {});
    const auto pops = detectPops (damaged.data(), (int) damaged.size(), fs, PopSettings {});
    // Fields are compared for exact equality, not closeness.
    ASSERT_EQ (pops.size(), expected.size());
    ASSERT_EQ (pops.size(), 1u);
    EXPECT_EQ (pops[0].start, expected[0].start);
    EXPECT_EQ (pops[0].length, expected[0].length);
    EXPECT_EQ (pops[0].peakSample, expected[0].peakSample);
    EXPECT_EQ (pops[0].prominenceDb, expected[0].prominenceDb);
    EXPECT_EQ (pops[0].centroidHz, expected[0].centroidHz);
}

TEST (DetectPops, DegenerateInputGivesAnEmptyList)
{
    // One and two samples, 0.1 s of NaN and of infinity, and below a single-sample spike in 200
    // zeros.
    const std::vector<float> one { 0.5f }, two { 0.5f, -0.5f }, allNan (4800, notANumber), allInf (4800, infinity);
    auto spike = std::vector<float> (200, 0.0f);
    spike[100] = 1.0f;

    EXPECT_TRUE (detectPops (nullptr, 100, fs, PopSettings {}).empty());
    EXPECT_TRUE (detectPops (one.data(), 0, fs, PopSettings {}).empty());
    EXPECT_TRUE (detectPops (one.data(), 1, fs, PopSettings {}).empty());
    EXPECT_TRUE (detectPops (two.data(), 2, fs, PopSettings {}).empty());
    EXPECT_TRUE (detectPops (spike.data(), 200, fs, PopSettings {}).empty());
    EXPECT_TRUE (detectPops (allNan.data(), 4800, fs, PopSettings {}).empty());
    EXPECT_TRUE (detectPops (allInf.data(), 4800, fs, PopSettings {}).empty());
    // Rates of 0 and -fs are unusable. At 1 Hz and 30 Hz the 90 Hz pop band top lies above
    // Nyquist. 1e300 is beyond any audio rate.
    for (double rate : { 0.0, -fs, 1.0, 30.0, 1.0e300 })
        EXPECT_TRUE (detectPops (spike.data(), 200, rate, PopSettings {}).empty()) << rate;
}

TEST (DetectPops, InvalidOrAbsurdSettingsNeverCrash)
{
    auto x = quietNoise();
    test::addHannBurst (x, 48000, 2880, 40.0, fs, 0.3f);
    const int n = (int) x.size();

    // Invalid for detection: nothing is reported even though the burst is there.
    PopSettings noSpan;
    // A zero span fails even lax validation, so the burst is not reported.
    noSpan.maxSpanMs = 0.0f;
    EXPECT_TRUE (detectPops (x.data(), n, fs, noSpan).empty());
    PopSettings emptyBand;
    // Raising the low edge to the default 90 Hz top leaves an empty pop band.
    emptyBand.popBandLowHz = 90.0f;
    EXPECT_TRUE (detectPops (x.data(), n, fs, emptyBand).empty());

    // Only the repair needs a strength: detection still runs.
    PopSettings noStrength;
    // Strength 0 fails only strict validation, so the burst is still found.
    noStrength.strength = 0.0f;
    EXPECT_EQ (detectPops (x.data(), n, fs, noStrength).size(), 1u);

    // Huge but valid: the search windows cover the whole channel.
    PopSettings huge;
    // Windows of 1e30 ms exceed the channel; the records must still stay inside [0, n).
    huge.peakWindowMs = 1.0e30f;
    huge.maxSpanMs = 1.0e30f;
    const auto pops = detectPops (x.data(), n, fs, huge);
    EXPECT_LE (pops.size(), 1u); // one peak can dominate the whole channel
    for (const auto& p : pops)
    {
        EXPECT_GE (p.start, 0);
        EXPECT_LE (p.start + p.length, n);
    }
}

//==============================================================================
namespace
{
// Builds a record whose fields all derive from its prominence, so after a merge each field shows
// which record it came from; the peak defaults to start.
PopRecord record (int start, int length, float prominence, int peak = -1)
{
    PopRecord r;
    r.start = start;
    r.length = length;
    r.peakSample = peak < 0 ? start : peak;
    r.prominenceDb = prominence;
    r.centroidHz = prominence + 1.0f; // distinct per record, to see which one the fields came from
    r.bandRatioDb = prominence + 2.0f;
    // Periodicity is prominence over 100, e.g. 0.12 for prominence 12.
    r.precedingPeriodicity = prominence / 100.0f;
    r.riseMs = prominence + 3.0f;
    // lengthMs agrees with length at 48 kHz, the same relation the merged records are checked
    // against.
    r.lengthMs = (float) (length * 1000.0 / fs);
    return r;
}

// An expected merged record: its start, its length, and the prominence of the record whose fields
// it holds.
struct Span
{
    int start, length;
    float fieldsFrom;
};
} // namespace

TEST (SortAndMergePops, FoldsOverlapsIntoTheEarlierStart)
{
    struct Case
    {
        std::string name;
        std::vector<PopRecord> input;
        std::vector<Span> expected; // fieldsFrom: prominence of the record whose fields survive
    };
    // Records merge when one starts before the other ends. The merge keeps the earliest start and
    // the latest end, and takes fields from the more prominent record, the earlier on a tie.
    // Example: 100+50 and 120+60 end at 150 and 180, giving start 100 with length 80. Touching
    // spans 100..150 and 150..160 stay apart. The chain 100..150, 140..190, 185..215 becomes one
    // record of length 115 carrying the 18 dB fields.
    const std::vector<Case> cases = {
        { "later more prominent", { record (100, 50, 12.0f), record (120, 60, 20.0f) }, { { 100, 80, 20.0f } } },
        { "later less prominent", { record (100, 50, 20.0f), record (120, 60, 12.0f) }, { { 100, 80, 20.0f } } },
        { "equal prominence keeps the earlier",
          { record (100, 50, 15.0f), record (140, 60, 15.0f) },
          { { 100, 100, 15.0f } } },
        { "contained", { record (100, 100, 12.0f), record (120, 10, 30.0f) }, { { 100, 100, 30.0f } } },
        { "touching stays apart",
          { record (100, 50, 12.0f), record (150, 10, 30.0f) },
          { { 100, 50, 12.0f }, { 150, 10, 30.0f } } },
        { "unsorted",
          { record (500, 10, 13.0f), record (100, 10, 14.0f) },
          { { 100, 10, 14.0f }, { 500, 10, 13.0f } } },
        { "chain of three",
          { record (100, 50, 12.0f), record (140, 50, 18.0f), record (185, 30, 16.0f) },
          { { 100, 115, 18.0f } } },
        { "empty", {}, {} },
    };
    for (const auto& c : cases)
    {
        auto records = c.input;
        // Sorts by start and merges in place; lengthMs of each result is then checked against
        // length at fs.
        sortAndMergePops (records, fs);
        ASSERT_EQ (records.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < records.size(); ++i)
        {
            const auto& r = records[i];
            const auto& e = c.expected[i];
            EXPECT_EQ (r.start, e.start) << c.name;
            EXPECT_EQ (r.length, e.length) << c.name;
            // A merged span's lengthMs must follow its new length, not either input's.
            EXPECT_FLOAT_EQ (r.lengthMs, (float) (e.length * 1000.0 / fs)) << c.name;
            EXPECT_EQ (r.prominenceDb, e.fieldsFrom) << c.name;
            EXPECT_EQ (r.centroidHz, e.fieldsFrom + 1.0f) << c.name;
            EXPECT_EQ (r.bandRatioDb, e.fieldsFrom + 2.0f) << c.name;
            EXPECT_EQ (r.riseMs, e.fieldsFrom + 3.0f) << c.name;
        }
    }
}
