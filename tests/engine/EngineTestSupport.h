/*
 * Builds short multichannel voice buffers with clicks and pops, and compares buffers bit for bit
 * through gtest AssertionResults that name the first differing sample and channel. It also wraps
 * an engine call in Job, so a test sets only the fields it cares about. Job takes the noise range
 * from its own settings, so tests choose a range there rather than as separate arguments.
 */
#pragma once

#include "engine/RestorationEngine.h"
#include "tests/support/SpeechLike.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Small helpers shared by the engine tests: short voice-like buffers with
// damage on them, settings with every module on, and exact buffer comparison.

namespace qarn::offline::test
{

/** `channels` different voice-like channels with clicks and pops, at `rate`. */
inline juce::AudioBuffer<float> voiceBuffer (int channels, double rate, double seconds, std::uint32_t seed = 1)
{
    SpeechLikeOptions options;
    options.sampleRate = rate;
    options.seconds = seconds;
    // Length is seconds * rate rounded, and each channel is copied from sample 0 for the signal's
    // own length.
    juce::AudioBuffer<float> buffer (channels, (int) std::lround (seconds * rate));
    for (int c = 0; c < channels; ++c)
    {
        // Seeds are spaced 97 apart per channel (seed 1 gives 1, 98, 195), so channels differ.
        // Clicks and pops take seed + 1 and + 2, apart from the voice's own seed.
        options.seed = seed + 97u * (std::uint32_t) c;
        auto x = speechLike (options);
        addClicks (x, 3, options.seed + 1);
        addPops (x, rate, 1, options.seed + 2);
        buffer.copyFrom (c, 0, x.data(), (int) x.size());
    }
    return buffer;
}

inline juce::AudioBuffer<float> channelOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    // A one-channel copy, used to run a single channel alone and compare it with the same channel
    // of a multichannel run.
    juce::AudioBuffer<float> one (1, buffer.getNumSamples());
    one.copyFrom (0, 0, buffer, channel, 0, buffer.getNumSamples());
    return one;
}

inline RestorationSettings allModulesOn()
{
    RestorationSettings s;
    s.declickEnabled = true;
    s.depopEnabled = true;
    s.deessEnabled = true;
    return s;
}

/** Every sample of `actual` channel `ca` equals `expected` channel `ce`, bit for bit. */
inline ::testing::AssertionResult sameChannel (const juce::AudioBuffer<float>& actual, int ca,
                                               const juce::AudioBuffer<float>& expected, int ce)
{
    // Lengths are checked first, so the sample loop never reads past the shorter buffer.
    if (actual.getNumSamples() != expected.getNumSamples())
        return ::testing::AssertionFailure()
               << "lengths " << actual.getNumSamples() << " and " << expected.getNumSamples();
    const float* a = actual.getReadPointer (ca);
    const float* e = expected.getReadPointer (ce);
    // memcmp compares bits, so a NaN equals the same NaN and -0.0 differs from 0.0, unlike float
    // ==.
    for (int i = 0; i < actual.getNumSamples(); ++i)
        if (std::memcmp (a + i, e + i, sizeof (float)) != 0)
            return ::testing::AssertionFailure()
                   << "first difference at sample " << i << ": " << a[i] << " vs " << e[i];
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameAudio (const juce::AudioBuffer<float>& actual,
                                             const juce::AudioBuffer<float>& expected)
{
    if (actual.getNumChannels() != expected.getNumChannels())
        return ::testing::AssertionFailure()
               << "channel counts " << actual.getNumChannels() << " and " << expected.getNumChannels();
    for (int c = 0; c < actual.getNumChannels(); ++c)
        if (auto same = sameChannel (actual, c, expected, c); ! same)
            return same << " (channel " << c << ")";
    return ::testing::AssertionSuccess();
}

inline std::vector<float> samplesOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    const float* p = buffer.getReadPointer (channel);
    return { p, p + buffer.getNumSamples() };
}

/** One engine call with everything a test usually leaves out. */
struct Job
{
    // Explicit, so a RestorationSettings never turns into a Job implicitly. The default is a
    // default-constructed record with every module off.
    explicit Job (const RestorationSettings& s = {})
        : settings (s)
    {
    }

    RestorationSettings settings;
    // Null means no noise file, and noiseRate goes with it. A null cancel pointer is passed
    // through as no cancel flag.
    const juce::AudioBuffer<float>* noise = nullptr;
    double noiseRate = 0.0;
    JobProgressCallback progress;
    const std::atomic<bool>* cancel = nullptr;

    juce::AudioBuffer<float> run (RestorationEngine& engine, const juce::AudioBuffer<float>& input, double rate,
                                  JobStatus* status = nullptr) const
    {
        // The noise range comes from the settings' own fields, so a test sets the range once, in
        // settings.
        return engine.process (input, rate, settings, settings.noiseRangeStart, settings.noiseRangeEnd, progress,
                               status, noise, noiseRate, cancel);
    }

    bool runOverInput (RestorationEngine& engine, juce::AudioBuffer<float>& audio, double rate,
                       JobStatus* status = nullptr) const
    {
        // Processes audio in place and passes on the engine's boolean result.
        return engine.processOverInput (audio, rate, settings, settings.noiseRangeStart, settings.noiseRangeEnd,
                                        progress, status, noise, noiseRate, cancel);
    }
};

// A Limits left at its defaults apart from threadCount.
inline RestorationEngine::Limits threads (int count)
{
    RestorationEngine::Limits limits;
    limits.threadCount = count;
    return limits;
}

} // namespace qarn::offline::test
