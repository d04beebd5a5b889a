#pragma once

#include "RestorationEngine.h"

#include <atomic>
#include <mutex>
#include <vector>

// What one job shares with the chains of its channels. Internal to the engine.

namespace qarn::offline
{

/** [job threads] Throws ProcessCancelled when the flag exists and is set. */
void throwIfCancelled (const std::atomic<bool>* cancelFlag);

/** The job's progress bookkeeping: one fraction per channel, summed into the
    overall fraction under one mutex, so calls of the callback never overlap. */
class JobProgress
{
public:
    /** Allocates one fraction per channel. */
    JobProgress (const JobProgressCallback& callback, const std::atomic<bool>* cancelFlag, int numChannels);

    /** [channel threads] Under the lock: throws ProcessCancelled when the job
        is cancelled or abandoned, otherwise records `fraction` (clamped to
        0 ... 1) for `channel` and reports the mean over channels. Checking
        under the lock means no report reaches the callback once the flag is
        seen set by another report. An exception from the callback abandons the
        job before the lock is released. Allocates nothing. */
    void report (int channel, float fraction);

    /** [channel threads] Makes every later report throw ProcessCancelled, so
        that after one channel fails its siblings stop at their next progress
        point instead of finishing work nobody will use. Allocates nothing. */
    void abandon() noexcept { abandoned.store (true); }

    /** [channel threads] Throws ProcessCancelled when the job was cancelled or
        abandoned. Allocates nothing. */
    void throwIfStopped() const
    {
        if (abandoned.load())
            throw ProcessCancelled {};
        throwIfCancelled (cancelFlag);
    }

private:
    const JobProgressCallback& callback;
    const std::atomic<bool>* cancelFlag;
    std::atomic<bool> abandoned { false };
    std::mutex mutex;
    std::vector<float> fractions;
};

/** One channel's progress and cancellation point. */
class ChannelProgress
{
public:
    ChannelProgress (JobProgress& jobProgress, int channelIndex) noexcept
        : job (jobProgress),
          channel (channelIndex)
    {
    }

    /** [the channel's thread] Throws ProcessCancelled when the job is
        cancelled or abandoned; otherwise passes the fraction on. Allocates nothing. */
    void report (float fraction) const { job.report (channel, fraction); }

private:
    JobProgress& job;
    int channel;
};

/** Everything a channel's chain reads, and where it writes. Built once per job
    on the job's thread; the channel threads only read it. */
struct RestorationEngine::JobContext
{
    const std::atomic<bool>* cancelFlag = nullptr;
    JobProgress& progress;
    bool cacheHit = false;
    bool cacheAllowed = false;
    int numSamples = 0;
    const juce::AudioBuffer<float>& input;
    double inputRate = 0.0;
    const RestorationSettings& settings;
    bool noiseFileUsed = false;
    const juce::AudioBuffer<float>* noiseFile = nullptr;
    double noiseRate = 0.0;
    double rangeStart = -1.0;
    double rangeEnd = -1.0;
    /** Output channels, taken before the threads start: asking the buffer for
        a write pointer writes its "not clear" flag, which threads must not share. */
    std::vector<float*> outputChannels;
    /** One entry per channel, or null when the caller wants no status. */
    std::vector<ChannelReport>* reports = nullptr;
};

} // namespace qarn::offline
