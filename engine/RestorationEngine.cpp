#include "RestorationEngine.h"

#include "FieldHash.h"
#include "JobContext.h"

#include "dsp/AnalysisGrid.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qarn::offline
{
namespace
{
constexpr std::int64_t mebibyte = 1 << 20;
constexpr int profileBins = analysis::numBins;
constexpr int analysisFrameMilliseconds =
    static_cast<int> (analysis::frameLength * 1000 / static_cast<int> (RestorationEngine::internalRate));

// The modules count samples in 32-bit ints and add frame padding on top, so a
// working signal keeps well clear of INT_MAX.
constexpr double maxInternalSamples = static_cast<double> (INT_MAX) - 16.0 * mebibyte;

// Bytes per sample of the 48 kHz working signal that each stage of one channel
// holds at its peak. The channel's input and output are the job's own buffers
// (the way to 48 kHz reads the input where it is, the way back writes straight
// into the output), and every stage holds the prepared signal (4).
// De-click and de-pop: the prepared signal, and their envelopes, candidate
// lists and filter states at block edges (under 1); their bands are filtered
// block by block and never held whole.
constexpr std::int64_t detectionBytesPerSample = 4 + 1;
// Noise reduction, de-ess and the way back: the result alone when it is
// written over the prepared signal; the prepared signal beside it when the
// analysis is kept for the next job. Learning the profile from a noise
// recording holds the prepared signal and the recording at 48 kHz.
constexpr std::int64_t restorationBytesPerSample = 4;
constexpr std::int64_t keptAnalysisBytesPerSample = 4;
// Allocator slack on top of the largest stage: freed scratch that the
// allocator keeps in its heaps while the next stage allocates afresh.
// Channel-length buffers are mapped and returned whole; what stays is small
// scratch, measured well under a byte per sample in whole jobs of 1 to 120
// minutes; two bytes keep a margin.
constexpr std::int64_t retainedBytesPerSample = 2;
// Per channel, whatever the length: FFT plans and frames, the resampler's
// padding, thread stacks, allocator slack.
constexpr std::int64_t channelOverheadBytes = 32 * mebibyte;

bool isPositiveRate (double rate) noexcept { return std::isfinite (rate) && rate > 0.0; }

bool holdsNoise (const juce::AudioBuffer<float>* noiseFile, double noiseRate) noexcept
{
    return noiseFile != nullptr && noiseFile->getNumChannels() >= 1 && noiseFile->getNumSamples() >= 1
           && isPositiveRate (noiseRate);
}

std::int64_t internalLength (int numSamples, double inputRate)
{
    const double exact = static_cast<double> (numSamples) * RestorationEngine::internalRate / inputRate;
    if (! (exact <= maxInternalSamples))
        throw std::length_error ("too long to restore: more than "
                                 + std::to_string (static_cast<std::int64_t> (maxInternalSamples))
                                 + " samples per channel at 48 kHz");
    return std::llround (exact);
}

std::int64_t cacheBytesFor (int channels, std::int64_t internalSamples)
{
    return (internalSamples + profileBins) * channels * 4;
}

bool cacheAllowedFor (std::int64_t budget, int channels, std::int64_t internalSamples)
{
    return budget != 0 && budget >= cacheBytesFor (channels, internalSamples);
}

/** What a job allocates besides the input: its output (none when it writes
    over the input), the cache when it is kept, and `threads` channels in flight. */
std::int64_t jobBytesFor (int channels, int samples, std::int64_t internalSamples, std::int64_t noiseInternalSamples,
                          int threads, bool cacheAllowed, bool overInput)
{
    const std::int64_t output = overInput ? 0 : static_cast<std::int64_t> (channels) * samples * 4;
    const std::int64_t cache = cacheAllowed ? cacheBytesFor (channels, internalSamples) : 0;
    return output + cache
           + threads * RestorationEngine::channelWorkingBytes (internalSamples, noiseInternalSamples, cacheAllowed);
}

std::string megabytes (std::int64_t bytes) { return std::to_string (bytes / mebibyte) + " MB"; }

std::int64_t readMemAvailable()
{
    std::FILE* file = std::fopen ("/proc/meminfo", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    long long kilobytes = 0;
    while (std::fgets (line, sizeof line, file) != nullptr)
        if (std::sscanf (line, "MemAvailable: %lld kB", &kilobytes) == 1)
            break;
    std::fclose (file);
    return kilobytes > 0 ? static_cast<std::int64_t> (kilobytes) * 1024 : 0;
}

AnalysisCacheKey makeCacheKey (const juce::AudioBuffer<float>& input, double inputRate,
                               const RestorationSettings& settings, double rangeStart, double rangeEnd,
                               const juce::AudioBuffer<float>* noiseFile, double noiseRate, bool noiseFileUsed)
{
    AnalysisCacheKey key;
    key.channels = input.getNumChannels();
    key.samples = input.getNumSamples();
    key.sampleRate = inputRate;
    key.audioHash = hashAudio (input);
    if (rangeStart >= 0.0 && rangeStart < rangeEnd)
    {
        key.rangeStart = rangeStart;
        key.rangeEnd = rangeEnd;
    }
    key.noiseFileUsed = noiseFileUsed;
    if (noiseFileUsed)
    {
        key.noiseChannels = noiseFile->getNumChannels();
        key.noiseSamples = noiseFile->getNumSamples();
        key.noiseSampleRate = noiseRate;
        key.noiseHash = hashAudio (*noiseFile);
    }
    const auto& d = settings.denoise;
    key.autoMethod = d.autoMethod;
    key.autoQuantile = d.autoQuantile;
    key.autoQuantileScale = d.autoQuantileScale;
    key.gatePercentile = d.gatePercentile;
    key.gateMarginDb = d.gateMarginDb;
    key.gateMinRunMs = d.gateMinRunMs;
    const auto fingerprint = makeFingerprint (settings);
    key.declickEnabled = fingerprint.declickEnabled;
    key.clickHash = fingerprint.clickHash;
    key.depopEnabled = fingerprint.depopEnabled;
    key.popHash = fingerprint.popHash;
    return key;
}

bool isCancellation (const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const ProcessCancelled&)
    {
        return true;
    }
    catch (...)
    {
        return false;
    }
}

/** A real error wins over cancellations; among cancellations the first is kept. */
void rethrowFirstFailure (const std::vector<std::exception_ptr>& failures)
{
    std::exception_ptr firstCancellation;
    for (const auto& failure : failures)
    {
        if (failure == nullptr)
            continue;
        if (! isCancellation (failure))
            std::rethrow_exception (failure);
        if (firstCancellation == nullptr)
            firstCancellation = failure;
    }
    if (firstCancellation != nullptr)
        std::rethrow_exception (firstCancellation);
}

void reportFailure (JobStatus* status, const std::string& reason)
{
    if (status == nullptr)
        return;
    status->channels.clear();
    status->failure = reason.empty() ? "processing failed" : reason;
}
} // namespace

const char* noiseSourceName (NoiseSource source) noexcept
{
    switch (source)
    {
        case NoiseSource::file:
            return "file";
        case NoiseSource::range:
            return "range";
        case NoiseSource::automatic:
            break;
    }
    return "auto";
}

std::string noiseSourceWarning (NoiseSource requested, NoiseSource used)
{
    if (used == requested)
        return {};
    const std::string asked = requested == NoiseSource::file ? "the noise file" : "the noise range";
    const std::string instead = used == NoiseSource::range ? "the noise range" : "the whole file";
    return asked + " is too short to learn the noise from (under " + std::to_string (analysisFrameMilliseconds)
           + " ms, one analysis frame); the noise was learnt from " + instead + " instead";
}

std::uint64_t hashAudio (const juce::AudioBuffer<float>& buffer) noexcept
{
    WordHash hash;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            hash.addFloatBits (samples[i]);
    }
    return hash.value;
}

void throwIfCancelled (const std::atomic<bool>* cancelFlag)
{
    if (cancelFlag != nullptr && cancelFlag->load())
        throw ProcessCancelled {};
}

JobProgress::JobProgress (const JobProgressCallback& callbackToUse, const std::atomic<bool>* flag, int numChannels)
    : callback (callbackToUse),
      cancelFlag (flag),
      fractions (static_cast<size_t> (std::max (1, numChannels)), 0.0f)
{
}

void JobProgress::report (int channel, float fraction)
{
    const std::scoped_lock lock (mutex);
    throwIfStopped();
    if (! callback)
        return;

    fractions[static_cast<size_t> (channel)] = fraction >= 0.0f ? std::min (fraction, 1.0f) : 0.0f; // NaN reads as 0
    float sum = 0.0f;
    for (float f : fractions)
        sum += f;
    try
    {
        callback (sum / static_cast<float> (fractions.size()));
    }
    catch (...)
    {
        abandon(); // still under the lock: no sibling report slips in before the failure is known
        throw;
    }
}

std::int64_t RestorationEngine::physicalMemoryBytes()
{
    return static_cast<std::int64_t> (juce::SystemStats::getMemorySizeInMegabytes()) * mebibyte;
}

std::int64_t RestorationEngine::availableMemoryBytes()
{
    const auto available = readMemAvailable();
    return available > 0 ? available : physicalMemoryBytes();
}

std::int64_t RestorationEngine::channelWorkingBytes (std::int64_t internalSamples, std::int64_t noiseInternalSamples,
                                                     bool keepsAnalysis) noexcept
{
    const std::int64_t restoration = restorationBytesPerSample + (keepsAnalysis ? keptAnalysisBytesPerSample : 0);
    const std::int64_t largestStage = std::max (detectionBytesPerSample, restoration) * internalSamples;
    const std::int64_t noiseProfile = 4 * (internalSamples + std::max<std::int64_t> (noiseInternalSamples, 0));
    return std::max (largestStage, noiseProfile) + retainedBytesPerSample * internalSamples + channelOverheadBytes;
}

RestorationEngine::MemoryPlan RestorationEngine::planMemory (int numChannels, int numSamples, double inputRate,
                                                             bool overInput, std::int64_t noiseInternalSamples) const
{
    MemoryPlan plan;
    if (numChannels < 1 || numSamples < 1 || ! isPositiveRate (inputRate))
        return plan;
    const auto internalSamples = internalLength (numSamples, inputRate);
    const bool cacheAllowed = ! overInput && cacheAllowedFor (limits.memoryBudget, numChannels, internalSamples);
    plan.availableBytes = limits.availableMemory > 0 ? limits.availableMemory : availableMemoryBytes();

    // Fewer channels in flight cost time, not results: each channel's chain is
    // the same whichever thread runs it and whatever runs beside it.
    for (int threads = channelThreadCount (numChannels); threads >= 1; --threads)
    {
        plan.jobBytes = jobBytesFor (numChannels, numSamples, internalSamples, noiseInternalSamples, threads,
                                     cacheAllowed, overInput);
        if (plan.jobBytes <= plan.availableBytes)
        {
            plan.channelThreads = threads;
            return plan;
        }
    }
    return plan; // refused: jobBytes is what one channel at a time would need
}

std::int64_t RestorationEngine::defaultMemoryBudget()
{
    return std::clamp (physicalMemoryBytes() / 4, 256 * mebibyte, 1024 * mebibyte);
}

RestorationEngine::RestorationEngine()
    : RestorationEngine (Limits {})
{
}

RestorationEngine::RestorationEngine (const Limits& limitsToUse)
    : limits (limitsToUse)
{
}

void RestorationEngine::clearCache()
{
    cacheValid = false;
    std::vector<std::vector<float>>().swap (preparedChannels);
    std::vector<NoiseProfile>().swap (channelProfiles);
    std::vector<NoiseSource>().swap (channelSources);
}

template <typename Job>
bool RestorationEngine::guarded (JobStatus* status, Job&& job)
{
    bool cacheHit = false;
    try
    {
        job (cacheHit);
        return true;
    }
    catch (const ProcessCancelled&)
    {
        // A hit only read the cache, so it is still good; a miss left it half written.
        if (! cacheHit)
            clearCache();
        if (status != nullptr)
        {
            status->channels.clear();
            status->cancelled = true;
        }
    }
    catch (const std::bad_alloc&)
    {
        clearCache();
        reportFailure (status, "not enough memory to restore this file");
    }
    catch (const std::exception& e)
    {
        clearCache();
        reportFailure (status, e.what());
    }
    catch (...)
    {
        clearCache();
        reportFailure (status, "processing failed for an unknown reason");
    }
    return false;
}

juce::AudioBuffer<float> RestorationEngine::process (const juce::AudioBuffer<float>& input, double inputRate,
                                                     const RestorationSettings& settings, double rangeStart,
                                                     double rangeEnd, const JobProgressCallback& progress,
                                                     JobStatus* status, const juce::AudioBuffer<float>* noiseFile,
                                                     double noiseRate, const std::atomic<bool>* cancelFlag)
{
    juce::AudioBuffer<float> output;
    guarded (status,
             [&] (bool& cacheHit)
             {
                 output = runJob (input, inputRate, settings, rangeStart, rangeEnd, progress, status, noiseFile,
                                  noiseRate, cancelFlag, nullptr, cacheHit);
             });
    return output;
}

bool RestorationEngine::processOverInput (juce::AudioBuffer<float>& audio, double inputRate,
                                          const RestorationSettings& settings, double rangeStart, double rangeEnd,
                                          const JobProgressCallback& progress, JobStatus* status,
                                          const juce::AudioBuffer<float>* noiseFile, double noiseRate,
                                          const std::atomic<bool>* cancelFlag)
{
    return guarded (status,
                    [&] (bool& cacheHit)
                    {
                        runJob (audio, inputRate, settings, rangeStart, rangeEnd, progress, status, noiseFile,
                                noiseRate, cancelFlag, &audio, cacheHit);
                    });
}

juce::AudioBuffer<float> RestorationEngine::runJob (const juce::AudioBuffer<float>& input, double inputRate,
                                                    const RestorationSettings& settings, double rangeStart,
                                                    double rangeEnd, const JobProgressCallback& progress,
                                                    JobStatus* status, const juce::AudioBuffer<float>* noiseFile,
                                                    double noiseRate, const std::atomic<bool>* cancelFlag,
                                                    juce::AudioBuffer<float>* overInput, bool& cacheHit)
{
    const int numChannels = input.getNumChannels();
    const int numSamples = input.getNumSamples();
    if (numChannels < 1 || numSamples < 1 || ! isPositiveRate (inputRate))
    {
        juce::AudioBuffer<float> silence (std::max (1, numChannels), std::max (1, numSamples));
        silence.clear();
        return silence;
    }

    const auto internalSamples = internalLength (numSamples, inputRate);
    const bool noiseFileUsed = holdsNoise (noiseFile, noiseRate);
    // Writing over the input leaves nothing to hash or reuse next time.
    const bool cacheAllowed =
        overInput == nullptr && cacheAllowedFor (limits.memoryBudget, numChannels, internalSamples);
    const auto noiseInternalSamples =
        noiseFileUsed ? static_cast<std::int64_t> (std::ceil (noiseFile->getNumSamples() * internalRate / noiseRate))
                      : 0;
    const auto plan = planMemory (numChannels, numSamples, inputRate, overInput != nullptr, noiseInternalSamples);
    if (plan.channelThreads < 1)
        throw std::runtime_error ("needs about " + megabytes (plan.jobBytes) + " of memory, more than the "
                                  + megabytes (plan.availableBytes) + " this machine has available");

    juce::AudioBuffer<float> output;
    if (overInput == nullptr)
    {
        output.setSize (numChannels, numSamples);
        output.clear();
    }

    AnalysisCacheKey key;
    if (cacheAllowed)
    {
        key = makeCacheKey (input, inputRate, settings, rangeStart, rangeEnd, noiseFile, noiseRate, noiseFileUsed);
        const auto channels = static_cast<size_t> (numChannels);
        cacheHit = cacheValid && key == cacheKey && preparedChannels.size() == channels
                   && channelProfiles.size() == channels && channelSources.size() == channels;
    }
    if (! cacheHit)
    {
        clearCache();
        preparedChannels.resize (static_cast<size_t> (numChannels));
        channelProfiles.resize (static_cast<size_t> (numChannels));
        channelSources.resize (static_cast<size_t> (numChannels));
    }

    if (status != nullptr)
    {
        status->channelThreads = plan.channelThreads;
        status->analysisReused = cacheHit;
        status->channels.assign (cacheHit ? 0 : static_cast<size_t> (numChannels), ChannelReport {});
    }

    JobProgress jobProgress (progress, cancelFlag, numChannels);
    JobContext job { .cancelFlag = cancelFlag,
                     .progress = jobProgress,
                     .cacheHit = cacheHit,
                     .cacheAllowed = cacheAllowed,
                     .numSamples = numSamples,
                     .input = input,
                     .inputRate = inputRate,
                     .settings = settings,
                     .noiseFileUsed = noiseFileUsed,
                     .noiseFile = noiseFile,
                     .noiseRate = noiseRate,
                     .rangeStart = rangeStart,
                     .rangeEnd = rangeEnd,
                     .outputChannels = {},
                     .reports = status != nullptr && ! cacheHit ? &status->channels : nullptr };
    // Over the input, each channel's chain reads its input channel (to 48 kHz)
    // before it writes its result there, and no chain reads another channel.
    for (int c = 0; c < numChannels; ++c)
        job.outputChannels.push_back (overInput != nullptr ? overInput->getWritePointer (c)
                                                           : output.getWritePointer (c));

    runChannels (job, numChannels, plan.channelThreads);

    if (status != nullptr && ! channelProfiles.empty())
    {
        status->noiseFrames = channelProfiles.front().noiseFrames;
        status->fallback = channelProfiles.front().fallback;
        status->noiseSourceRequested = noiseFileUsed                                ? NoiseSource::file
                                       : rangeStart >= 0.0 && rangeStart < rangeEnd ? NoiseSource::range
                                                                                    : NoiseSource::automatic;
        status->noiseSourceUsed = channelSources.front();
        status->noiseWarning = noiseSourceWarning (status->noiseSourceRequested, status->noiseSourceUsed);
    }
    if (cacheAllowed)
    {
        cacheKey = key;
        cacheValid = true;
    }
    else
    {
        clearCache();
    }
    return output;
}

int RestorationEngine::channelThreadCount (int numChannels) const
{
    if (numChannels < 2)
        return 1;
    int threads = limits.threadCount;
    if (threads < 1)
        threads = std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
    return std::min (threads, numChannels);
}

void RestorationEngine::runChannels (const JobContext& job, int numChannels, int wanted)
{
    if (wanted < 2)
    {
        for (int c = 0; c < numChannels; ++c)
            processChannel (job, c);
        return;
    }

    std::atomic<int> nextChannel { 0 };
    std::vector<std::exception_ptr> failures (static_cast<size_t> (wanted));
    auto takeChannels = [&] (size_t slot)
    {
        try
        {
            for (int c = nextChannel.fetch_add (1); c < numChannels; c = nextChannel.fetch_add (1))
                processChannel (job, c);
        }
        catch (...)
        {
            failures[slot] = std::current_exception();
            job.progress.abandon(); // the siblings stop at their next progress point
        }
    };

    std::vector<std::thread> threads;
    threads.reserve (failures.size());
    for (size_t slot = 0; slot < failures.size(); ++slot)
    {
        try
        {
            threads.emplace_back (takeChannels, slot);
        }
        catch (const std::system_error&)
        {
            break; // the threads already running take the remaining channels
        }
    }
    if (threads.empty())
        takeChannels (0);
    for (auto& thread : threads)
        thread.join();

    rethrowFirstFailure (failures);
}

} // namespace qarn::offline
