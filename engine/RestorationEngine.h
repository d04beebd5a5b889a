#pragma once

#include "RestorationSettings.h"
#include "dsp/ClickDetection.h"
#include "dsp/NoiseProfile.h"
#include "dsp/PopDetection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The processing job: every channel of a buffer goes through the restoration
// chain at 48 kHz (ChannelChain.cpp), several channels at once, with one
// progress fraction for the whole job, cancellation, and a cache of the
// expensive first half of the chain (resampling, de-click, de-pop, noise
// profile) so that a re-run that changes only the noise-reduction strength or
// the de-esser skips it. Knows nothing of the user interface.

namespace qarn::offline
{

/** Thrown inside a job when its cancel flag is set; `process` catches it. */
struct ProcessCancelled
{
};

/** Wall-clock seconds one channel spent in each stage of its chain, on the
    thread that ran it. A stage that did not run stays at zero. */
struct StageSeconds
{
    double resample = 0.0; // to the working rate and back
    double declick = 0.0;
    double depop = 0.0;
    double denoise = 0.0; // the noise profile and the noise reduction
    double deess = 0.0;
};

/** What the chain found and changed in one channel, in samples of the 48 kHz
    working signal. Lists are empty when their module is switched off. */
struct ChannelReport
{
    std::vector<ClickRecord> clicks; // as detectClicks returned them
    int clicksRepaired = 0;          // gaps that repairClicks rewrote
    std::vector<PopRecord> pops;     // as detectPops returned them
    int popsRepaired = 0;            // records that repairPops applied
    StageSeconds seconds;            // where the channel's time went
};

/** The outcome of a job beyond its buffer. */
struct JobStatus
{
    int noiseFrames = 0;   // frames channel 0's noise profile was learnt from
    bool fallback = false; // channel 0's automatic estimate fell back
    bool cancelled = false;

    /** Why the job stopped, when something other than cancellation stopped it
        (for example memory exhaustion); empty otherwise. */
    std::string failure;

    /** The job reused the cached analysis. Detection then did not run, so
        `channels` stays empty. */
    bool analysisReused = false;

    /** One report per channel, filled by a job that ran the whole chain. */
    std::vector<ChannelReport> channels;
};

/** What a cached analysis was computed from. Two keys are equal only when the
    input, its rate, the noise source and every setting that shapes the
    prepared signal or the noise profile are equal. */
struct AnalysisCacheKey
{
    int channels = 0;
    int samples = 0;
    double sampleRate = 0.0;
    std::uint64_t audioHash = 0;
    double rangeStart = -1.0;
    double rangeEnd = -1.0;
    bool noiseFileUsed = false;
    int noiseChannels = 0;
    int noiseSamples = 0;
    double noiseSampleRate = 0.0;
    std::uint64_t noiseHash = 0;
    std::int32_t autoMethod = 0;
    float autoQuantile = 0.0f;
    float autoQuantileScale = 0.0f;
    float gatePercentile = 0.0f;
    float gateMarginDb = 0.0f;
    float gateMinRunMs = 0.0f;
    bool declickEnabled = false;
    std::uint64_t clickHash = 0;
    bool depopEnabled = false;
    std::uint64_t popHash = 0;

    bool operator== (const AnalysisCacheKey&) const = default;
};

/** [any thread] Hash of every sample's bit pattern, channel after channel (no
    -0.0 normalisation, so any change of any sample changes it). Allocates nothing. */
std::uint64_t hashAudio (const juce::AudioBuffer<float>& buffer) noexcept;

/** Receives the overall progress of a job, 0 ... 1. Called from the job's
    threads, never two calls at once. It may throw to stop the job. */
using JobProgressCallback = std::function<void (float)>;

class RestorationEngine
{
public:
    /** Every module works at this rate, whatever the file's. */
    static constexpr double internalRate = workingRate;

    /** [any thread] A quarter of physical memory, clamped to 256 MiB ... 1 GiB.
        Allocates nothing. */
    static std::int64_t defaultMemoryBudget();
    /** [any thread] The machine's physical memory in bytes. Allocates nothing. */
    static std::int64_t physicalMemoryBytes();

    /** What the engine may use of the machine. */
    struct Limits
    {
        /** Largest analysis cache, in bytes; 0 never caches. */
        std::int64_t memoryBudget = defaultMemoryBudget();
        /** Channel threads wanted; 0 means as many as the hardware runs at once. */
        int threadCount = 0;
        /** A job whose estimated peak memory exceeds this fails at once
            instead of exhausting the machine. */
        std::int64_t physicalMemory = physicalMemoryBytes();
    };

    /** [any thread] The default limits, or the given ones (tests set a small
        budget or one thread). Computes nothing yet; allocates nothing. */
    RestorationEngine();
    explicit RestorationEngine (const Limits& limits);

    /** [the job's worker thread; one call at a time per engine] Restores every
        channel of `input` (at `inputRate` Hz) and returns a buffer of exactly
        its shape. With two or more channels the channels run on plain threads
        that this call starts and joins (Limits::threadCount, at most one per
        channel); `progress` is then called from those threads, one call at a
        time.

        - The noise profile comes from `noiseFile` (at `noiseRate`) when it holds
          audio, else from the range [`rangeStart`, `rangeEnd`) seconds when
          0 <= start < end, else from the whole channel.
        - `progress` (may be empty) receives the overall fraction; `cancelFlag`
          (may be null) is checked at every progress point.
        - An empty input or a rate that is not positive returns a silent buffer
          of at least 1 x 1 samples and leaves `status` alone.
        - Cancelled: returns an empty buffer (0 x 0) and sets `status->cancelled`;
          the cache is cleared unless the job reused it.
        - Any other failure (memory exhaustion, a file too long for 32-bit
          sample counts, an exception from `progress`): returns an empty buffer,
          sets `status->failure` to a one-line reason and clears the cache. No
          exception leaves this method.

        Reads `input` and `noiseFile` without locks: the caller must not change
        them during the call. Allocates the result, the per-channel working
        signals and (when allowed by the memory budget) keeps the cache. */
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, double inputRate,
                                      const RestorationSettings& settings, double rangeStart, double rangeEnd,
                                      const JobProgressCallback& progress, JobStatus* status,
                                      const juce::AudioBuffer<float>* noiseFile, double noiseRate,
                                      const std::atomic<bool>* cancelFlag);

    /** [any thread, never during `process`] Forgets the cache and frees its
        memory. Allocates nothing. */
    void clearCache();

    /** [any thread, never during `process`] Whether the next job with an equal
        key would reuse the cached analysis. Allocates nothing. */
    bool hasCachedAnalysis() const noexcept { return cacheValid; }

    /** [any thread] The limits given at construction. Allocates nothing. */
    const Limits& getLimits() const noexcept { return limits; }

    struct JobContext;

private:
    Limits limits;
    bool cacheValid = false;
    AnalysisCacheKey cacheKey;
    std::vector<std::vector<float>> preparedChannels; // 48 kHz, de-clicked, de-popped
    std::vector<NoiseProfile> channelProfiles;

    juce::AudioBuffer<float> runJob (const juce::AudioBuffer<float>& input, double inputRate,
                                     const RestorationSettings& settings, double rangeStart, double rangeEnd,
                                     const JobProgressCallback& progress, JobStatus* status,
                                     const juce::AudioBuffer<float>* noiseFile, double noiseRate,
                                     const std::atomic<bool>* cancelFlag, bool& cacheHit);
    void runChannels (const JobContext& job, int numChannels);
    int channelThreadCount (int numChannels) const;

    // The per-channel chain (ChannelChain.cpp).
    void processChannel (const JobContext& job, int channel);
    void prepareChannel (const JobContext& job, int channel, const std::vector<float>& window);
    NoiseProfile learnNoiseProfile (const JobContext& job, int channel, const std::vector<float>& window) const;
};

} // namespace qarn::offline
