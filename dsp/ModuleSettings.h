#pragma once

#include <cstdint>

// Parameter groups of the four restoration modules. Every field is a tuning
// constant with the default below; only a handful follow the controls (see
// engine/ControlMapping.h). Field order matters: the settings fingerprint hashes
// the fields in declaration order. Times are in ms, frequencies in Hz, levels in
// dB (dBFS where noted), all at the internal rate of 48000 Hz.

namespace qarn::offline
{

/** The sample rate every module works at, in Hz: the engine converts each
    channel to it and back. */
constexpr double workingRate = 48000.0;

struct ClickSettings
{
    float thresholdDb = 9.0f;   // frame score threshold (follows SENS)
    float maxWidthMs = 30.0f;   // widest click accepted
    float maxRiseMs = 5.0f;     // longest 10-90 % rise accepted
    float bandLowHz = 1000.0f;  // analysis band, high-pass cutoff
    float bandHighHz = 8000.0f; // analysis band, low-pass cutoff
    float mergeMs = 4.0f;       // peaks closer than this are merged
    bool periodicCheck = true;  // reject candidates periodic at the peak
    float periodicMax = 0.8f;
    float periodicWindowMs = 20.0f;
    float periodicLowHz = 100.0f;
    float periodicHighHz = 500.0f;
    float floorDb = -95.0f;       // level floor, dBFS
    bool quietBeforeCheck = true; // reject a click preceded by near-silence
    float quietSpanMs = 30.0f;
    float quietWindowMs = 5.0f;
    bool voicedContextForContrast = true;
    bool voicedContextForTrain = false;
    float voicedShortMs = 50.0f;
    float voicedLongMs = 100.0f;
    float voicedGapMs = 5.0f;
    float voicedPeriodicity = 0.65f;
    float voicedLowBandDb = 14.0f;
    bool contrastCheck = true; // voiced-context candidates must stand out
    float contrastMinDb = 4.0f;
    float contrastInnerMs = 8.0f;
    float contrastOuterMs = 20.0f;
    bool trainCheck = true; // regular trains of candidates are not clicks
    float trainMinSpacingMs = 4.0f;
    float trainMaxSpacingMs = 14.0f;
    std::int32_t trainMinCount = 3;
    float trainSpread = 0.35f;
    bool onsetCheck = true; // candidates opening a louder passage get a voicing test
    float onsetRiseDb = 6.0f;
    float onsetPeriodicity = 0.7f;
    float onsetBandRatioDb = -18.0f;
    float onsetLowHz = 70.0f;
    float onsetHighHz = 350.0f;
    float coreLevelDb = 12.0f;       // level below the peak that bounds the click core
    std::int32_t arOrder = 48;       // repair: autoregressive order
    float contextMs = 20.0f;         // repair: context on each side
    float padMs = 0.5f;              // repair: gap widened by this on each side
    float fadeMs = 0.5f;             // repair: cross-fade at the gap ends
    float maxGapMs = 12.0f;          // repair: longer gaps are left alone
    float maxEnergyChangeDb = 24.0f; // repair: undone if the gap energy rises by more
};

struct PopSettings
{
    float strength = 1.0f;         // repair: blend weight of the high-passed signal (at most 1)
    float cutHz = 60.0f;           // repair: high-pass cutoff (follows CUT)
    std::int32_t cutOrder = 4;     // repair: high-pass order
    float minProminenceDb = 12.0f; // envelope peak prominence required
    float maxCentroidHz = 90.0f;   // highest spectral centroid of a pop
    float minBandRatioDb = 2.0f;   // pop-band to reference-band peak ratio required
    float maxPrecedingPeriodicity = 0.55f;
    float popBandLowHz = 18.0f;
    float popBandHighHz = 90.0f;
    float refBandLowHz = 90.0f;
    float refBandHighHz = 220.0f;
    float peakWindowMs = 40.0f; // envelope peaks must be maxima within +/- this
    float maxSpanMs = 300.0f;   // longest pop
    float minRepairMs = 20.0f;  // repair: shortest repaired region
    float repairPadMs = 15.0f;  // repair: widening on each side
    float repairFadeMs = 20.0f; // repair: fade in and out
};

struct DenoiseSettings
{
    float smoothing = 0.94f;        // decision-directed smoothing factor (follows SMOOTHING)
    float floorDb = -18.0f;         // lowest gain, dB (follows AMOUNT)
    std::int32_t autoMethod = 0;    // automatic estimate: 0 = per-bin quantile, else energy gate
    float autoQuantile = 0.1f;      // starting quantile of the quantile estimate
    float autoQuantileScale = 1.0f; // multiplier on the quantile estimate
    float gatePercentile = 0.1f;    // percentile of frame energies that sets the quiet threshold
    float gateMarginDb = 6.0f;      // dB added to that percentile
    float gateMinRunMs = 60.0f;     // shortest quiet run
    bool backwardInit = false;      // seed the first frames with a backward pass
    std::int32_t backwardInitFrames = 32;
};

struct DeEssSettings
{
    float amount = 6.0f;       // largest reduction, dB (follows the DE-ESS AMOUNT knob)
    float thresholdDb = 3.0f;  // excess of the sibilance band over the reference band
    float ratio = 4.0f;        // compression ratio of the reduction
    float bandLowHz = 4000.0f; // sibilance band
    float bandHighHz = 10000.0f;
    float refBandLowHz = 200.0f; // reference band
    float refBandHighHz = 1000.0f;
    float taperHz = 500.0f;  // raised-cosine taper at each edge of the sibilance band
    float attackMs = 3.0f;   // time constant while the reduction grows
    float releaseMs = 20.0f; // time constant while the reduction shrinks
    float floorDb = -95.0f;  // band level below which a frame is not examined
};

} // namespace qarn::offline
