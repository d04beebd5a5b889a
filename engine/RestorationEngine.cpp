#include "RestorationEngine.h"

#include "FieldHash.h"
#include "JobContext.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <climits>
#include <cmath>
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

// The modules count samples in 32-bit ints and add frame padding on top, so a
// working signal keeps well clear of INT_MAX.
constexpr double maxInternalSamples = static_cast<double> (INT_MAX) - 16.0 * mebibyte;

// Bytes one channel in flight holds at its peak, per sample of the 48 kHz
// working signal: the prepared signal, the noise reducer's output and the
// modules' own working copies (some in double).
constexpr std::int64_t workingBytesPerInternalSample = 32;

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

std::int64_t estimatePeakBytes (int channels, int samples, std::int64_t internalSamples, int threads, bool cacheAllowed)
{
    const std::int64_t inputAndOutput = 2LL * channels * samples * 4;
    const std::int64_t cache =
        cacheAllowed ? static_cast<std::int64_t> (channels) * (internalSamples + profileBins) * 4 : 0;
    const std::int64_t inFlight =
        static_cast<std::int64_t> (threads) * (internalSamples * workingBytesPerInternalSample + 2LL * samples * 4);
    return inputAndOutput + cache + inFlight;
}

void requireMemory (std::int64_t needed, std::int64_t available)
{
    if (available > 0 && needed > available)
        throw std::runtime_error ("needs about " + std::to_string (needed / mebibyte)
                                  + " MB of memory, more than this machine's " + std::to_string (available / mebibyte)
                                  + " MB");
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
    throwIfCancelled (cancelFlag);
    if (! callback)
        return;

    const std::scoped_lock lock (mutex);
    fractions[static_cast<size_t> (channel)] = fraction >= 0.0f ? std::min (fraction, 1.0f) : 0.0f; // NaN reads as 0
    float sum = 0.0f;
    for (float f : fractions)
        sum += f;
    callback (sum / static_cast<float> (fractions.size()));
}

std::int64_t RestorationEngine::physicalMemoryBytes()
{
    return static_cast<std::int64_t> (juce::SystemStats::getMemorySizeInMegabytes()) * mebibyte;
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
}

juce::AudioBuffer<float> RestorationEngine::process (const juce::AudioBuffer<float>& input, double inputRate,
                                                     const RestorationSettings& settings, double rangeStart,
                                                     double rangeEnd, const JobProgressCallback& progress,
                                                     JobStatus* status, const juce::AudioBuffer<float>* noiseFile,
                                                     double noiseRate, const std::atomic<bool>* cancelFlag)
{
    bool cacheHit = false;
    try
    {
        return runJob (input, inputRate, settings, rangeStart, rangeEnd, progress, status, noiseFile, noiseRate,
                       cancelFlag, cacheHit);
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
    return {};
}

juce::AudioBuffer<float> RestorationEngine::runJob (const juce::AudioBuffer<float>& input, double inputRate,
                                                    const RestorationSettings& settings, double rangeStart,
                                                    double rangeEnd, const JobProgressCallback& progress,
                                                    JobStatus* status, const juce::AudioBuffer<float>* noiseFile,
                                                    double noiseRate, const std::atomic<bool>* cancelFlag,
                                                    bool& cacheHit)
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
    const std::int64_t cacheBytes = (internalSamples + profileBins) * numChannels * 4;
    const bool cacheAllowed = limits.memoryBudget != 0 && limits.memoryBudget >= cacheBytes;
    requireMemory (
        estimatePeakBytes (numChannels, numSamples, internalSamples, channelThreadCount (numChannels), cacheAllowed),
        limits.physicalMemory);

    juce::AudioBuffer<float> output (numChannels, numSamples);
    output.clear();

    AnalysisCacheKey key;
    if (cacheAllowed)
    {
        key = makeCacheKey (input, inputRate, settings, rangeStart, rangeEnd, noiseFile, noiseRate, noiseFileUsed);
        const auto channels = static_cast<size_t> (numChannels);
        cacheHit =
            cacheValid && key == cacheKey && preparedChannels.size() == channels && channelProfiles.size() == channels;
    }
    if (! cacheHit)
    {
        clearCache();
        preparedChannels.resize (static_cast<size_t> (numChannels));
        channelProfiles.resize (static_cast<size_t> (numChannels));
    }

    if (status != nullptr)
    {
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
    for (int c = 0; c < numChannels; ++c)
        job.outputChannels.push_back (output.getWritePointer (c));

    runChannels (job, numChannels);

    if (status != nullptr && ! channelProfiles.empty())
    {
        status->noiseFrames = channelProfiles.front().noiseFrames;
        status->fallback = channelProfiles.front().fallback;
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

void RestorationEngine::runChannels (const JobContext& job, int numChannels)
{
    const int wanted = channelThreadCount (numChannels);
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
