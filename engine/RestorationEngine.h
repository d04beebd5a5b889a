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

/** Where a noise profile was learnt from. */
enum class NoiseSource
{
    automatic, // the whole channel
    range,     // the user's noise-only region of the input
    file       // the noise print file
};

/** [any thread] "auto", "range" or "file". Allocates nothing. */
const char* noiseSourceName (NoiseSource source) noexcept;

/** [any thread] The one-line warning for a job whose noise could not be learnt
    from the source it was given ("the noise range is too short to learn the
    noise from ...; the noise was learnt from the whole file instead"); empty
    when `used` equals `requested`. Allocates the text. */
std::string noiseSourceWarning (NoiseSource requested, NoiseSource used);

/** The outcome of a job beyond its buffer. */
struct JobStatus
{
    int noiseFrames = 0;   // frames channel 0's noise profile was learnt from
    bool fallback = false; // channel 0's automatic estimate fell back
    bool cancelled = false;

    /** The noise source the job was given (file, else a valid range, else
        automatic) and the one channel 0's profile was learnt from. A file or
        range too short to hold one analysis frame teaches nothing, so the
        next source down is used instead: the range (when one is given, after
        a file) and then the automatic estimate. */
    NoiseSource noiseSourceRequested = NoiseSource::automatic;
    NoiseSource noiseSourceUsed = NoiseSource::automatic;
    /** noiseSourceWarning for this job: what the user should be told. */
    std::string noiseWarning;

    /** Why the job stopped, when something other than cancellation stopped it
        (for example memory exhaustion); empty otherwise. */
    std::string failure;

    /** The job reused the cached analysis. Detection then did not run, so
        `channels` stays empty. */
    bool analysisReused = false;

    /** One report per channel, filled by a job that ran the whole chain. */
    std::vector<ChannelReport> channels;

    /** Channel threads the job ran on after fitting it to the memory (1 when
        the channels ran one after another); 0 when no channel ran. */
    int channelThreads = 0;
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
    /** [any thread] Memory that new allocations can take now without swapping:
        MemAvailable of /proc/meminfo where there is one, else physical memory.
        Reads a small file; allocates a little. */
    static std::int64_t availableMemoryBytes();

    /** What the engine may use of the machine. */
    struct Limits
    {
        /** Largest analysis cache, in bytes; 0 never caches. */
        std::int64_t memoryBudget = defaultMemoryBudget();
        /** Channel threads wanted; 0 means as many as the hardware runs at once. */
        int threadCount = 0;
        /** Memory a job may allocate, in bytes (the input is already
            loaded, so it is not counted). A job that would need more with all
            its channel threads runs fewer, down to one channel at a time; one
            that needs more even then fails at once instead of exhausting the
            machine. 0: availableMemoryBytes() at the start of each job. */
        std::int64_t availableMemory = 0;
    };

    /** How a job fits the memory: the channel threads it runs on and the
        estimated peak of what it allocates with them. */
    struct MemoryPlan
    {
        /** Channel threads: the most that fit, at most the wanted count; 0
            when even one channel at a time does not fit. */
        int channelThreads = 0;
        /** Upper bound of the memory the job allocates (output, cache and the
            working signals of the channels in flight), in bytes. */
        std::int64_t jobBytes = 0;
        /** What the job was allowed (Limits::availableMemory or the
            measurement), in bytes. */
        std::int64_t availableBytes = 0;
    };

    /** [any thread] Plans a job over `numChannels` channels of `numSamples`
        samples at `inputRate` Hz against the limits: the wanted thread count
        (Limits::threadCount, at most one per channel) if it fits, else fewer.
        `process` follows this plan. Throws std::length_error for a channel
        too long for 32-bit sample counts at 48 kHz. Allocates nothing unless
        it measures the available memory. `overInput`: the plan of
        processOverInput, which allocates no output and keeps no cache.
        `noiseInternalSamples`: the length at 48 kHz of the noise recording
        the profile is learnt from (0 without one). */
    MemoryPlan planMemory (int numChannels, int numSamples, double inputRate, bool overInput = false,
                           std::int64_t noiseInternalSamples = 0) const;

    /** [any thread] Upper bound of the bytes one channel in flight holds at
        its peak, besides the job's input and output: its working signals of
        `internalSamples` samples at 48 kHz through every stage of the chain,
        with a noise recording of `noiseInternalSamples` at 48 kHz (0: none),
        and with the analysis kept for the next job or not. Allocates nothing. */
    static std::int64_t channelWorkingBytes (std::int64_t internalSamples, std::int64_t noiseInternalSamples = 0,
                                             bool keepsAnalysis = false) noexcept;

    /** [any thread] The default limits, or the given ones (tests set a small
        budget or one thread). Computes nothing yet; allocates nothing. */
    RestorationEngine();
    explicit RestorationEngine (const Limits& limits);

    /** [the job's worker thread; one call at a time per engine] Restores every
        channel of `input` (at `inputRate` Hz) and returns a buffer of exactly
        its shape. With two or more channels the channels run on plain threads
        that this call starts and joins (Limits::threadCount, at most one per
        channel, and no more than the available memory holds: planMemory);
        `progress` is then called from those threads, one call at a time.

        - The noise profile comes from `noiseFile` (at `noiseRate`) when it holds
          audio, else from the range [`rangeStart`, `rangeEnd`) seconds when
          0 <= start < end, else from the whole channel.
        - `progress` (may be empty) receives the overall fraction; `cancelFlag`
          (may be null) is checked at every progress point.
        - An empty input or a rate that is not positive returns a silent buffer
          of at least 1 x 1 samples and leaves `status` alone.
        - Cancelled: returns an empty buffer (0 x 0) and sets `status->cancelled`;
          the cache is cleared unless the job reused it.
        - Any other failure (too little memory even for one channel at a
          time, memory exhaustion, a file too long for 32-bit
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

    /** [the job's worker thread; one call at a time per engine] `process`
        with the result written over `audio` itself, each channel once its
        chain is done with it, instead of into a new buffer: for a caller that
        needs only the restored audio (the batch tool when it writes the
        result unblended), which then holds one copy of a long recording
        rather than two. Returns true when every channel was restored. On a
        cancellation or failure (`status` says which, as for `process`)
        `audio` is left partly restored and must be discarded. The analysis
        cache is neither read nor kept (a cached analysis is forgotten).
        Allocates the per-channel working signals only. */
    bool processOverInput (juce::AudioBuffer<float>& audio, double inputRate, const RestorationSettings& settings,
                           double rangeStart, double rangeEnd, const JobProgressCallback& progress, JobStatus* status,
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
    std::vector<NoiseSource> channelSources; // what each profile was learnt from

    juce::AudioBuffer<float> runJob (const juce::AudioBuffer<float>& input, double inputRate,
                                     const RestorationSettings& settings, double rangeStart, double rangeEnd,
                                     const JobProgressCallback& progress, JobStatus* status,
                                     const juce::AudioBuffer<float>* noiseFile, double noiseRate,
                                     const std::atomic<bool>* cancelFlag, juce::AudioBuffer<float>* overInput,
                                     bool& cacheHit);
    /** Runs `job` (which takes the cache-hit flag), turning every exception
        into `status` as `process` documents; true when it returned. */
    template <typename Job>
    bool guarded (JobStatus* status, Job&& job);
    void runChannels (const JobContext& job, int numChannels, int threads);
    int channelThreadCount (int numChannels) const;

    // The per-channel chain (ChannelChain.cpp).
    void processChannel (const JobContext& job, int channel);
    void prepareChannel (const JobContext& job, int channel, const std::vector<float>& window);
    NoiseProfile learnNoiseProfile (const JobContext& job, int channel, const std::vector<float>& window,
                                    NoiseSource& source) const;
};

} // namespace qarn::offline
