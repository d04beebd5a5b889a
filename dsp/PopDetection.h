#pragma once

#include "ModuleSettings.h"

#include <cstdint>
#include <vector>

namespace qarn::offline
{

/** The checked pop settings for one channel; nothing but `valid` is meaningful
    when it is false. */
struct PopConfig
{
    bool valid = false;
    double fs = 0.0;
    int numSamples = 0;
    double popBandLowHz = 0.0, popBandHighHz = 0.0;
    double refBandLowHz = 0.0, refBandHighHz = 0.0;
    float strength = 0.0f; // clamped to 0 ... 1
    int cutOrder = 0;      // clamped to 2 ... 16
    double cutHz = 0.0;
};

/** One detected pop, in samples of the analysed channel. */
struct PopRecord
{
    std::int32_t start = 0;
    std::int32_t length = 1;
    std::int32_t peakSample = 0;
    float prominenceDb = 0.0f;
    float centroidHz = 0.0f;
    float bandRatioDb = 0.0f;
    float precedingPeriodicity = 0.0f;
    float lengthMs = 0.0f;
    float riseMs = 0.0f;
};

/** Checks the settings against the channel and rate. Strict mode also checks
    what the repair needs (strength above 0, cutoff below 0.95 of Nyquist,
    non-negative repair geometry). Rates above 1 MHz are refused: the fixed
    analysis spans would need absurd memory and time there. Allocates nothing. */
PopConfig validatePopSettings (const float* samples, int numSamples, double sampleRate, const PopSettings& settings,
                               bool strict);

/** Finds the pops of one channel, sorted by start and non-overlapping: short
    bursts that stand out in the envelope of the pop band, whose spectrum is
    concentrated at low frequencies and which do not continue periodic, loud
    (voiced) material. The repair fields of `settings` are not read. Reads the
    samples only; non-finite samples count as 0. Empty when the settings are
    invalid (lax check). Runs on the calling thread; allocates about 1 byte a
    channel sample at 48 kHz (the low-band envelope and its analysis), never a
    copy of the channel. */
std::vector<PopRecord> detectPops (const float* samples, int numSamples, double sampleRate,
                                   const PopSettings& settings);

} // namespace qarn::offline
