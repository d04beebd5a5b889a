/*
 * Fingerprints the outputs of click detection, pop detection, pop repair and two band filters, and
 * checks each bit of them against stored values for a set of generated signals. Each
 * RegressionCase names a signal generator, a sample rate, click and pop settings, and five
 * expected hashes. The single parameterised test regenerates the signal and runs detection, repair
 * and filtering. It hashes each result with the FNV-1a Fingerprint and compares the hex text, so a
 * failure prints a value in the same form as the table.
 */
#include "dsp/ClickDetection.h"
#include "dsp/FilterRoutines.h"
#include "dsp/PopAnalysis.h"
#include "dsp/PopDetection.h"
#include "dsp/PopRepair.h"
#include "tests/support/SpeechLike.h"
#include "tests/support/TestSignals.h"

#include "PopTestSignals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

// Click and pop detection keep their decisions and their arithmetic while
// their working memory is reorganised (filters that run in place, scratch that
// no longer spans the whole channel in double). These fingerprints pin every
// bit of what they produce on a minute of generated voice with clicks and
// pops and on the small fixtures of the detection tests.
//
// How the expected values were obtained: the detectors as they were before the
// memory rework (every filter on a whole-channel double copy, the zero-phase
// filter on an extended copy of the channel) ran this very file with the
// expectations set to 0, and the values the failures printed were copied here.
// Any change of a single bit of a record field, a filtered sample or a
// repaired sample changes a fingerprint.
//
// Only the click list is pinned, not the de-clicked samples: the repair of a
// gap has its own tests, and its output follows from the list.

using namespace qarn::offline;

namespace
{
/** FNV-1a over bit patterns. */
struct Fingerprint
{
    // The standard 64-bit FNV-1a offset basis; the multiplier below is the 64-bit FNV prime.
    std::uint64_t value = 1469598103934665603ull;

    // Each byte is XORed in and then multiplied, so both the value and the position of every byte
    // count. For floats, 0.0 and -0.0 or two NaN payloads hash differently.
    void addBytes (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
        {
            value ^= bytes[i];
            value *= 1099511628211ull;
        }
    }
    // Hashes the object's bytes as they lie in memory, so the result depends on the width and byte
    // order of the type. A size_t count hashes 8 bytes on a 64-bit platform.
    template <typename T>
    void add (const T& v)
    {
        addBytes (&v, sizeof v);
    }
    // The element count goes in before the data, so vectors of different lengths never share a
    // hash merely because their bytes run together.
    template <typename T>
    void addAll (const std::vector<T>& values)
    {
        add (values.size());
        addBytes (values.data(), values.size() * sizeof (T));
    }
};

// Only the seven fields listed are hashed, in this fixed order. A new ClickRecord field changes no
// fingerprint unless it is added here, and reordering these lines changes every stored value.
std::uint64_t fingerprintOf (const std::vector<ClickRecord>& clicks)
{
    Fingerprint f;
    f.add (clicks.size());
    for (const auto& c : clicks)
    {
        f.add (c.start);
        f.add (c.length);
        f.add (c.scoreDb);
        f.add (c.widthMs);
        f.add (c.riseMs);
        f.add (c.coreStart);
        f.add (c.coreLength);
    }
    return f.value;
}

// Nine PopRecord fields, in a fixed order. The list size comes first, so an empty list still gives
// a definite hash.
std::uint64_t fingerprintOf (const std::vector<PopRecord>& pops)
{
    Fingerprint f;
    f.add (pops.size());
    for (const auto& p : pops)
    {
        f.add (p.start);
        f.add (p.length);
        f.add (p.peakSample);
        f.add (p.prominenceDb);
        f.add (p.centroidHz);
        f.add (p.bandRatioDb);
        f.add (p.precedingPeriodicity);
        f.add (p.lengthMs);
        f.add (p.riseMs);
    }
    return f.value;
}

// Used for the repaired float channel and for the filtered band vectors; the element type decides
// how many bytes each sample contributes.
template <typename T>
std::uint64_t fingerprintOf (const std::vector<T>& samples)
{
    Fingerprint f;
    f.addAll (samples);
    return f.value;
}

// Clicks at two per second and pops at one per five seconds, truncated to int. A minute gives 120
// clicks and 12 pops, and 20 s gives 40 and 4. The seeds are offset by 1 and 2 so the damage does
// not reuse the voice's random stream.
std::vector<float> voiceWithDamage (double fs, double seconds, std::uint32_t seed)
{
    test::SpeechLikeOptions options;
    options.sampleRate = fs;
    options.seconds = seconds;
    options.seed = seed;
    auto x = test::speechLike (options);
    test::addClicks (x, (int) (seconds * 2.0), seed + 1);
    test::addPops (x, fs, (int) (seconds / 5.0), seed + 2);
    return x;
}

// Puts one NaN and both infinities into an 8 s signal, which spans 384000 samples at 48 kHz. This
// checks that non-finite input gives the same decisions and filtered values every time.
std::vector<float> voiceWithBadSamples()
{
    auto x = voiceWithDamage (48000.0, 8.0, 31u);
    x[1000] = std::numeric_limits<float>::quiet_NaN();
    x[90000] = std::numeric_limits<float>::infinity();
    x[200000] = -std::numeric_limits<float>::infinity();
    return x;
}

// Low-level noise with a voiced tone and two low-frequency Hann bursts at 50 and 45 Hz, at 0.6 s
// and 2.2 s.
std::vector<float> popsInVowel()
{
    const double fs = 48000.0;
    auto x = test::whiteNoise ((int) (3.0 * fs), 0.001f, 5u);
    test::addVoicedTone (x, (int) (1.5 * fs), 140.0, fs, 0.1f);
    test::addHannBurst (x, (int) (0.6 * fs), (int) (0.06 * fs), 50.0, fs, 0.4f);
    test::addHannBurst (x, (int) (2.2 * fs), (int) (0.05 * fs), 45.0, fs, 0.3f);
    return x;
}

// One second of faint noise with four impulses of 0.5. The impulses at 24000 and 24300 are only
// 300 samples (6.25 ms) apart and form a close pair.
std::vector<float> impulsesInNoise()
{
    auto x = test::whiteNoise (48000, 0.001f, 21u);
    for (const int at : { 9000, 24000, 24300, 40000 })
        x[(size_t) at] += 0.5f;
    return x;
}

// A lower threshold than the default settings, used on the same minute of voice. Only the click
// fingerprint may differ from the default case; the band limits are left as they are.
ClickSettings sensitiveClicks()
{
    ClickSettings s;
    s.thresholdDb = 6.0f;
    s.voicedContextForTrain = true; // the low band then also serves the train rule
    return s;
}

// One row of the table. The five expected values are the hashes of the detectors' and filters'
// output for this signal and these settings.
struct RegressionCase
{
    const char* name;
    // A generator rather than stored samples, so each test run builds its input afresh from fixed
    // seeds.
    std::vector<float> (*signal)();
    double fs;
    ClickSettings click;
    PopSettings pop;
    // Fingerprints of the click list, the pop list, the pop-repaired channel,
    // the click analysis band and the pop code's causal voice band.
    std::uint64_t clicks, pops, popRepaired, clickBand, voiceBand;
};

// Shared by two cases, so their pop, repair and band fingerprints must be identical.
std::vector<float> minuteOfVoice() { return voiceWithDamage (48000.0, 60.0, 7u); }
std::vector<float> voiceAt44k() { return voiceWithDamage (44100.0, 20.0, 11u); }
// At 0.1 s the truncated counts give no added clicks and no added pops. The case checks the
// behaviour on a channel this short.
std::vector<float> veryShort() { return voiceWithDamage (48000.0, 0.1, 3u); }

class DetectionRegression : public ::testing::TestWithParam<RegressionCase>
{
};

// Prints the value as a C++ literal with an ull suffix, so a failing value can be pasted straight
// into the table.
std::string hex (std::uint64_t v)
{
    char text[32];
    std::snprintf (text, sizeof text, "0x%016llxull", (unsigned long long) v);
    return text;
}

// Lets gtest print a parameter by its name instead of dumping the struct's bytes.
void PrintTo (const RegressionCase& c, std::ostream* os) { *os << c.name; }

// The test name suffix comes from RegressionCase::name, which must therefore stay a valid gtest
// name made of letters, digits and underscores.
std::string caseName (const ::testing::TestParamInfo<RegressionCase>& param) { return param.param.name; }

// Compares the hex strings, not the integers, so the failure message shows both values as
// literals, followed by the text of the expression that failed.
#define EXPECT_FINGERPRINT(actual, expected) EXPECT_EQ (hex (actual), hex (expected)) << #actual
} // namespace

// Each step is checked on its own with EXPECT, so one run reports every fingerprint that changed,
// not only the first.
TEST_P (DetectionRegression, EveryBitOfTheDecisionsAndSamplesIsKept)
{
    const auto& c = GetParam();
    const auto x = c.signal();
    const int n = (int) x.size();

    // The click list is detected on the raw signal, including any non-finite samples.
    EXPECT_FINGERPRINT (fingerprintOf (detectClicks (x.data(), n, c.fs, c.click)), c.clicks);

    const auto pops = detectPops (x.data(), n, c.fs, c.pop);
    EXPECT_FINGERPRINT (fingerprintOf (pops), c.pops);
    // Repair works on a copy so that x stays untouched for the two filters below. The pop list
    // passed in is the one just detected, so the repair hash depends on both detection and repair.
    auto repaired = x;
    repairPops (repaired.data(), n, c.fs, pops, c.pop);
    EXPECT_FINGERPRINT (fingerprintOf (repaired), c.popRepaired);

    // The same non-finite handling the detectors use, filtered over the click settings' band. The
    // two minute cases have the same band, so they share this hash.
    auto band = finiteSamples (x.data(), n);
    zeroPhaseBandFilter (band, c.fs, c.click.bandLowHz, c.click.bandHighHz);
    EXPECT_FINGERPRINT (fingerprintOf (band), c.clickBand);

    auto voice = finiteSamples (x.data(), n);
    // A fixed 70 to 1000 Hz band of order 4, filtered causally. It does not depend on the case's
    // settings, only on its signal and rate.
    causalBandFilter (voice, c.fs, 70.0, 1000.0, 4);
    EXPECT_FINGERPRINT (fingerprintOf (voice), c.voiceBand);
}

// Empty braces take the default ClickSettings and PopSettings. The fingerprints follow the field
// order of RegressionCase: clicks, pops, repaired channel, click band, voice band.
INSTANTIATE_TEST_SUITE_P (FixturesAndAMinuteOfVoice, DetectionRegression,
                          ::testing::Values (RegressionCase { "minuteOfVoice",
                                                              minuteOfVoice,
                                                              48000.0,
                                                              {},
                                                              {},
                                                              0x66b62c1db4d9b4afull,
                                                              0xa9fa673fcb10766cull,
                                                              0xfcbae51e464e2cf9ull,
                                                              0xce1b4dc978d7f439ull,
                                                              0xf90c41318909ea88ull },
                                             RegressionCase { "minuteSensitive",
                                                              minuteOfVoice,
                                                              48000.0,
                                                              sensitiveClicks(),
                                                              {},
                                                              0xee509b5ff1938102ull,
                                                              0xa9fa673fcb10766cull,
                                                              0xfcbae51e464e2cf9ull,
                                                              0xce1b4dc978d7f439ull,
                                                              0xf90c41318909ea88ull },
                                             RegressionCase { "voiceAt44k",
                                                              voiceAt44k,
                                                              44100.0,
                                                              {},
                                                              {},
                                                              0xc87dfa6601dafb50ull,
                                                              0x686b8f196340aa62ull,
                                                              0xd12ba104cee6ee30ull,
                                                              0x4d19dd8c441c5287ull,
                                                              0x6a8328d72ca8c3ffull },
                                             RegressionCase { "badSamples",
                                                              voiceWithBadSamples,
                                                              48000.0,
                                                              {},
                                                              {},
                                                              0x801ca5ce1e08f5f8ull,
                                                              0x5e83b75966798290ull,
                                                              0x4d05950d080990eeull,
                                                              0xa5027537a8d9f098ull,
                                                              0xbf5c7201ff6f0d04ull },
                                             RegressionCase { "popsInVowel",
                                                              popsInVowel,
                                                              48000.0,
                                                              {},
                                                              {},
                                                              0x47fe0d7eaf8e51e3ull,
                                                              0x4ab15ac12aaaf273ull,
                                                              0x1664fb30b8ba06e8ull,
                                                              0xee29b1da80cbdbbaull,
                                                              0x752d9f259e944156ull },
                                             RegressionCase { "impulsesInNoise",
                                                              impulsesInNoise,
                                                              48000.0,
                                                              {},
                                                              {},
                                                              0x03cf890f334895a0ull,
                                                              0x47fe0d7eaf8e51e3ull,
                                                              0x50de9be576755969ull,
                                                              0x2c70a91cdf933b0bull,
                                                              0xf93e3a84bf04f964ull },
                                             RegressionCase { "veryShort",
                                                              veryShort,
                                                              48000.0,
                                                              {},
                                                              {},
                                                              0x47fe0d7eaf8e51e3ull,
                                                              0x47fe0d7eaf8e51e3ull,
                                                              0xda5947a16eb18f2dull,
                                                              0x4eb9fc6bd5557455ull,
                                                              0xd835ea08a22def62ull }),
                          caseName);
