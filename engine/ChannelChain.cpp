// The restoration chain of one channel: to 48 kHz, de-click, de-pop, noise
// profile, noise reduction, de-ess, back to the file's rate. This is the one
// place that knows the order of the modules.

#include "JobContext.h"
#include "Resampling.h"
#include "RestorationEngine.h"

#include "dsp/AnalysisGrid.h"
#include "dsp/ClickRepair.h"
#include "dsp/DeEsser.h"
#include "dsp/NoiseReduction.h"
#include "dsp/PopRepair.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace qarn::offline
{
namespace
{
// Progress of one channel at the end of each stage.
constexpr float afterDeclick = 0.3f;
constexpr float afterDepop = 0.45f;
constexpr float afterAnalysis = 0.6f;
constexpr float noiseReductionShare = 0.3f;
constexpr float done = 1.0f;

/** Adds the wall-clock time from its construction to its destruction to a
    stage's total; with no total to add to, it only reads the clock once. */
class StageClock
{
public:
    explicit StageClock (double* stageTotal) noexcept
        : total (stageTotal)
    {
    }
    ~StageClock()
    {
        if (total != nullptr)
            *total += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    }
    StageClock (const StageClock&) = delete;
    StageClock& operator= (const StageClock&) = delete;

private:
    double* total;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
};

/** The stage's total in the channel's report, or nullptr without a report. */
double* stageTotal (ChannelReport* report, double StageSeconds::*stage) noexcept
{
    return report != nullptr ? &(report->seconds.*stage) : nullptr;
}

int internalSampleAt (double seconds) noexcept
{
    return static_cast<int> (
        std::llround (std::min (seconds * RestorationEngine::internalRate, static_cast<double> (INT_MAX))));
}

std::vector<float> channelAt48k (const juce::AudioBuffer<float>& buffer, int channel, double rate)
{
    return resample (buffer.getReadPointer (channel), static_cast<size_t> (buffer.getNumSamples()), rate,
                     RestorationEngine::internalRate);
}

void removeClicks (std::vector<float>& signal, const ClickSettings& settings, ChannelReport* report)
{
    const int length = static_cast<int> (signal.size());
    auto clicks = detectClicks (signal.data(), length, RestorationEngine::internalRate, settings);
    const int repaired = repairClicks (signal.data(), length, clicks, RestorationEngine::internalRate, settings);
    if (report != nullptr)
    {
        report->clicks = std::move (clicks);
        report->clicksRepaired = repaired;
    }
}

// A configuration the pop modules cannot work with skips de-pop for this channel.
void removePops (std::vector<float>& signal, const PopSettings& settings, ChannelReport* report)
{
    const int length = static_cast<int> (signal.size());
    const auto fs = RestorationEngine::internalRate;
    if (! validatePopSettings (signal.data(), length, fs, settings, true).valid)
        return;
    auto pops = detectPops (signal.data(), length, fs, settings);
    const int applied = pops.empty() ? 0 : repairPops (signal.data(), length, fs, pops, settings);
    if (report != nullptr)
    {
        report->pops = std::move (pops);
        report->popsRepaired = applied;
    }
}

/** The restored channel back at the input rate, straight into its output
    channel. Only what fits the output channel is written; a round trip that
    comes back a sample short leaves the last sample at zero. Nothing
    non-finite leaves the engine: a corrupt input sample far beyond full scale
    (from about 1e32 up) overflows the unscaled transforms of the modules, and
    the samples it turned into NaN or infinity are written as 0, the silence
    the input there deserves. */
void writeOutput (const std::vector<float>& restored, double inputRate, float* output, int numSamples)
{
    const int n =
        resampleInto (restored.data(), restored.size(), RestorationEngine::internalRate, inputRate, output, numSamples);
    for (int i = 0; i < n; ++i)
        output[i] = std::isfinite (output[i]) ? output[i] : 0.0f;
    std::fill (output + n, output + numSamples, 0.0f); // written over the input, no input may show through
}
} // namespace

void RestorationEngine::processChannel (const JobContext& job, int channel)
{
    const auto window = analysisWindow();
    job.progress.throwIfStopped();
    const ChannelProgress progress (job.progress, channel);
    const auto index = static_cast<size_t> (channel);

    if (! job.cacheHit)
        prepareChannel (job, channel, window);
    progress.report (afterAnalysis);

    ChannelReport* report = job.reports != nullptr ? &(*job.reports)[index] : nullptr;
    auto& prepared = preparedChannels[index];
    std::vector<float> restored;
    {
        const StageClock clock (stageTotal (report, &StageSeconds::denoise));
        const ProgressCallback denoiseProgress = [&progress] (float p)
        { progress.report (afterAnalysis + noiseReductionShare * p); };
        if (job.cacheAllowed)
        {
            // The prepared signal stays for the next job with the same analysis.
            restored = reduceNoise (window, prepared.data(), static_cast<int> (prepared.size()), channelProfiles[index],
                                    job.settings.denoise, denoiseProgress);
        }
        else
        {
            // Nobody reads the prepared signal again: it becomes the result.
            reduceNoiseInPlace (window, prepared.data(), static_cast<int> (prepared.size()), channelProfiles[index],
                                job.settings.denoise, denoiseProgress);
            restored = std::move (prepared);
            prepared = {};
        }
    }

    if (job.settings.deessEnabled)
    {
        const StageClock clock (stageTotal (report, &StageSeconds::deess));
        deEss (restored.data(), static_cast<int> (restored.size()), internalRate, job.settings.deess);
    }
    progress.report (done);

    const StageClock clock (stageTotal (report, &StageSeconds::resample));
    writeOutput (restored, job.inputRate, job.outputChannels[index], job.numSamples);
}

void RestorationEngine::prepareChannel (const JobContext& job, int channel, const std::vector<float>& window)
{
    const ChannelProgress progress (job.progress, channel);
    const auto index = static_cast<size_t> (channel);
    ChannelReport* report = job.reports != nullptr ? &(*job.reports)[index] : nullptr;

    auto& prepared = preparedChannels[index];
    {
        const StageClock clock (stageTotal (report, &StageSeconds::resample));
        prepared = channelAt48k (job.input, channel, job.inputRate);
    }
    job.progress.throwIfStopped();

    if (job.settings.declickEnabled)
    {
        const StageClock clock (stageTotal (report, &StageSeconds::declick));
        removeClicks (prepared, job.settings.click, report);
        progress.report (afterDeclick);
    }
    if (job.settings.depopEnabled)
    {
        const StageClock clock (stageTotal (report, &StageSeconds::depop));
        removePops (prepared, job.settings.pop, report);
        progress.report (afterDepop);
    }
    const StageClock clock (stageTotal (report, &StageSeconds::denoise));
    channelProfiles[index] = learnNoiseProfile (job, channel, window, channelSources[index]);
}

NoiseProfile RestorationEngine::learnNoiseProfile (const JobContext& job, int channel, const std::vector<float>& window,
                                                   NoiseSource& source) const
{
    // A noise-only recording is the best evidence: it is used raw (not
    // de-clicked), with a mono recording serving every channel. A file or a
    // range too short for one analysis frame gives no frames; the next source
    // down then stands in for it (the job's status tells the user).
    if (job.noiseFileUsed)
    {
        const int noiseChannel = std::min (channel, job.noiseFile->getNumChannels() - 1);
        const auto noise = channelAt48k (*job.noiseFile, noiseChannel, job.noiseRate);
        const int length = static_cast<int> (noise.size());
        auto profile = estimateProfileFromRange (window, noise.data(), length, 0, length);
        if (profile.noiseFrames > 0)
        {
            source = NoiseSource::file;
            return profile;
        }
    }

    const auto& prepared = preparedChannels[static_cast<size_t> (channel)];
    const int length = static_cast<int> (prepared.size());
    if (job.rangeStart >= 0.0 && job.rangeStart < job.rangeEnd)
    {
        auto profile = estimateProfileFromRange (window, prepared.data(), length, internalSampleAt (job.rangeStart),
                                                 internalSampleAt (job.rangeEnd));
        if (profile.noiseFrames > 0)
        {
            source = NoiseSource::range;
            return profile;
        }
    }
    source = NoiseSource::automatic;
    if (job.settings.denoise.autoMethod != 0)
        return estimateProfileByEnergyGate (window, prepared.data(), length, job.settings.denoise);
    return estimateProfileByQuantile (window, prepared.data(), length, job.settings.denoise);
}

} // namespace qarn::offline
