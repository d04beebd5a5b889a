#include "PopDetection.h"

#include "FilterRoutines.h"
#include "PopAnalysis.h"
#include "PopEvents.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{
namespace
{
// Beyond this the fixed analysis spans (a 120 ms spectrum frame, lag searches
// up to 1/70 s) would need gigabytes or hours; the chain runs at 48 kHz.
constexpr double highestSampleRate = 1.0e6;

bool finite (double v) { return std::isfinite (v); }

bool bandsUsable (const PopSettings& s, double fs)
{
    const double edges[] = { s.popBandLowHz, s.popBandHighHz, s.refBandLowHz, s.refBandHighHz };
    if (! std::all_of (std::begin (edges), std::end (edges), finite))
        return false;
    return 0.0 <= s.popBandLowHz && s.popBandLowHz < s.popBandHighHz && s.popBandLowHz < fs / 2.0
           && 0.0 <= s.refBandLowHz && s.refBandLowHz < s.refBandHighHz;
}

bool detectionLimitsUsable (const PopSettings& s)
{
    return finite (s.minProminenceDb) && finite (s.maxCentroidHz) && finite (s.minBandRatioDb)
           && finite (s.maxPrecedingPeriodicity) && finite (s.peakWindowMs) && s.peakWindowMs >= 0.0f
           && finite (s.maxSpanMs) && s.maxSpanMs > 0.0f;
}

bool repairUsable (const PopSettings& s, double fs)
{
    auto nonNegative = [] (float ms) { return finite (ms) && ms >= 0.0f; };
    return finite (s.cutHz) && designableCutoff (fs, s.cutHz) && nonNegative (s.repairFadeMs)
           && nonNegative (s.repairPadMs) && nonNegative (s.minRepairMs);
}

// The envelope of the zero-phase 18-90 Hz band (by default) in which pops
// stand out. The padding lets the high-pass settle over ten of its periods.
PopEnvelope popBandEnvelope (const float* samples, const PopConfig& config)
{
    BiquadSections sections;
    designBandSections (config.fs, config.popBandLowHz, config.popBandHighHz, 4, sections);
    const bool highPass = designableCutoff (config.fs, config.popBandLowHz);
    const double slowestCutoff = highPass ? config.popBandLowHz : config.popBandHighHz;
    return zeroPhaseBandEnvelope (samples, config.numSamples, config.fs, sections,
                                  settlingSamples (config.fs, slowestCutoff));
}
} // namespace

PopConfig validatePopSettings (const float* samples, int numSamples, double sampleRate, const PopSettings& settings,
                               bool strict)
{
    const double fs = sampleRate;
    if (samples == nullptr || numSamples <= 0 || ! std::isfinite (fs) || fs <= 0.0 || fs > highestSampleRate)
        return {};
    // A strength that is not a number would blend NaN into the channel, so it
    // fails like a strength of 0.
    if (strict && ! (settings.strength > 0.0f))
        return {};
    if (! bandsUsable (settings, fs) || ! detectionLimitsUsable (settings))
        return {};
    if (strict && ! repairUsable (settings, fs))
        return {};

    PopConfig config;
    config.valid = true;
    config.fs = fs;
    config.numSamples = numSamples;
    config.popBandLowHz = settings.popBandLowHz;
    config.popBandHighHz = settings.popBandHighHz;
    config.refBandLowHz = settings.refBandLowHz;
    config.refBandHighHz = settings.refBandHighHz;
    config.cutHz = settings.cutHz;
    config.cutOrder = std::clamp (static_cast<int> (settings.cutOrder), 2, 16);
    config.strength = std::isnan (settings.strength) ? 0.0f : std::clamp (settings.strength, 0.0f, 1.0f);
    return config;
}

std::vector<PopRecord> detectPops (const float* samples, int numSamples, double sampleRate, const PopSettings& settings)
{
    const auto config = validatePopSettings (samples, numSamples, sampleRate, settings, false);
    if (! config.valid)
        return {};

    // Every view of the channel is made only where it is read (the low band
    // at the envelope's rate, the voice band around the events), so a long
    // channel is never copied.
    const auto env = popBandEnvelope (samples, config);
    if (env.values.empty() || ! (env.rate > 0.0))
        return {};

    auto events = envelopeEvents (env, settings);
    if (events.empty())
        return {};

    keepLowFrequencyEvents (events, samples, env, config, settings);
    if (events.empty())
        return {};

    auto records = recordsWithoutVoicedLeadIn (events, samples, env, config, settings);
    sortAndMergePops (records, config.fs);
    return records;
}

} // namespace qarn::offline
