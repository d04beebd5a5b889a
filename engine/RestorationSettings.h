#pragma once

#include "AggregateFieldCount.h"
#include "dsp/ModuleSettings.h"

#include <cstdint>

namespace qarn::offline
{

/** Everything a processing job needs to know: which optional modules run, every
    parameter of every module, and the user's noise-only region. Built from the
    controls (ControlMapping.h), copied into each job by value. */
struct RestorationSettings
{
    bool declickEnabled = false;
    ClickSettings click;
    bool depopEnabled = false;
    PopSettings pop;
    DenoiseSettings denoise;
    bool deessEnabled = false;
    DeEssSettings deess;
    double noiseRangeStart = -1.0; // seconds into the input; -1 when there is no region
    double noiseRangeEnd = -1.0;

    /** A region exists when 0 <= start < end (so NaN or -1 means none). */
    bool hasValidNoiseRange() const noexcept { return noiseRangeStart >= 0.0 && noiseRangeStart < noiseRangeEnd; }
};

/** A summary of the settings used only to notice that they changed. A parameter
    of a switched-off module never makes two fingerprints differ. */
struct SettingsFingerprint
{
    bool declickEnabled = false;
    std::uint64_t clickHash = 0;
    bool depopEnabled = false;
    std::uint64_t popHash = 0;
    std::uint64_t denoiseHash = 0;
    bool deessEnabled = false;
    std::uint64_t deessHash = 0;
    double rangeStart = -1.0;
    double rangeEnd = -1.0;

    bool operator== (const SettingsFingerprint&) const = default;
};

SettingsFingerprint makeFingerprint (const RestorationSettings& settings);

/** Hash of every field of a group, in declaration order; floats by bit pattern
    with -0.0 read as +0.0, ints by their bits, bools as 0 or 1. */
std::uint64_t hashFields (const ClickSettings& group);
std::uint64_t hashFields (const PopSettings& group);
std::uint64_t hashFields (const DenoiseSettings& group);
std::uint64_t hashFields (const DeEssSettings& group);

/** Calls visit(field) for every field of a group in declaration order. The one
    list of fields that hashing (and its tests) walk, so none can be forgotten. */
template <typename Visitor>
constexpr void forEachField (ClickSettings& s, Visitor&& visit)
{
    visit (s.thresholdDb);
    visit (s.maxWidthMs);
    visit (s.maxRiseMs);
    visit (s.bandLowHz);
    visit (s.bandHighHz);
    visit (s.mergeMs);
    visit (s.periodicCheck);
    visit (s.periodicMax);
    visit (s.periodicWindowMs);
    visit (s.periodicLowHz);
    visit (s.periodicHighHz);
    visit (s.floorDb);
    visit (s.quietBeforeCheck);
    visit (s.quietSpanMs);
    visit (s.quietWindowMs);
    visit (s.voicedContextForContrast);
    visit (s.voicedContextForTrain);
    visit (s.voicedShortMs);
    visit (s.voicedLongMs);
    visit (s.voicedGapMs);
    visit (s.voicedPeriodicity);
    visit (s.voicedLowBandDb);
    visit (s.contrastCheck);
    visit (s.contrastMinDb);
    visit (s.contrastInnerMs);
    visit (s.contrastOuterMs);
    visit (s.trainCheck);
    visit (s.trainMinSpacingMs);
    visit (s.trainMaxSpacingMs);
    visit (s.trainMinCount);
    visit (s.trainSpread);
    visit (s.onsetCheck);
    visit (s.onsetRiseDb);
    visit (s.onsetPeriodicity);
    visit (s.onsetBandRatioDb);
    visit (s.onsetLowHz);
    visit (s.onsetHighHz);
    visit (s.coreLevelDb);
    visit (s.arOrder);
    visit (s.contextMs);
    visit (s.padMs);
    visit (s.fadeMs);
    visit (s.maxGapMs);
    visit (s.maxEnergyChangeDb);
}

template <typename Visitor>
constexpr void forEachField (PopSettings& s, Visitor&& visit)
{
    visit (s.strength);
    visit (s.cutHz);
    visit (s.cutOrder);
    visit (s.minProminenceDb);
    visit (s.maxCentroidHz);
    visit (s.minBandRatioDb);
    visit (s.maxPrecedingPeriodicity);
    visit (s.popBandLowHz);
    visit (s.popBandHighHz);
    visit (s.refBandLowHz);
    visit (s.refBandHighHz);
    visit (s.peakWindowMs);
    visit (s.maxSpanMs);
    visit (s.minRepairMs);
    visit (s.repairPadMs);
    visit (s.repairFadeMs);
}

template <typename Visitor>
constexpr void forEachField (DenoiseSettings& s, Visitor&& visit)
{
    visit (s.smoothing);
    visit (s.floorDb);
    visit (s.autoMethod);
    visit (s.autoQuantile);
    visit (s.autoQuantileScale);
    visit (s.gatePercentile);
    visit (s.gateMarginDb);
    visit (s.gateMinRunMs);
    visit (s.backwardInit);
    visit (s.backwardInitFrames);
}

template <typename Visitor>
constexpr void forEachField (DeEssSettings& s, Visitor&& visit)
{
    visit (s.amount);
    visit (s.thresholdDb);
    visit (s.ratio);
    visit (s.bandLowHz);
    visit (s.bandHighHz);
    visit (s.refBandLowHz);
    visit (s.refBandHighHz);
    visit (s.taperHz);
    visit (s.attackMs);
    visit (s.releaseMs);
    visit (s.floorDb);
}

/** [compile time] How many fields forEachField lists for a group. */
template <typename Group>
constexpr std::size_t listedFieldCount() noexcept
{
    Group group {};
    std::size_t count = 0;
    forEachField (group, [&count] (auto&) { ++count; });
    return count;
}

// The analysis cache and the fingerprints hash exactly the listed fields, so a
// field missing from a list would let a changed setting reuse a stale analysis.
static_assert (listedFieldCount<ClickSettings>() == aggregateFieldCount<ClickSettings>(),
               "ClickSettings has a field that forEachField does not list");
static_assert (listedFieldCount<PopSettings>() == aggregateFieldCount<PopSettings>(),
               "PopSettings has a field that forEachField does not list");
static_assert (listedFieldCount<DenoiseSettings>() == aggregateFieldCount<DenoiseSettings>(),
               "DenoiseSettings has a field that forEachField does not list");
static_assert (listedFieldCount<DeEssSettings>() == aggregateFieldCount<DeEssSettings>(),
               "DeEssSettings has a field that forEachField does not list");

} // namespace qarn::offline
