#include "BlendPlaybackSource.h"

#include "engine/OutputBlend.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{
namespace
{
// A lock inside std::atomic would be a lock on the audio thread.
static_assert (std::atomic<const PlaybackSnapshot*>::is_always_lock_free);
static_assert (std::atomic<juce::int64>::is_always_lock_free);
static_assert (std::atomic<float>::is_always_lock_free);
static_assert (std::atomic<bool>::is_always_lock_free);

// The ramps are computed this many samples at a time into arrays on the stack,
// so that the channel loops below stay simple and nothing is allocated.
constexpr int rampChunk = 256;
} // namespace

void BlendPlaybackSource::prepareToPlay (int, double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int steps = static_cast<int> (std::floor (rate * rampSeconds));
    wetSmoothed.reset (steps);
    gainSmoothed.reset (steps);
}

const PlaybackSnapshot* BlendPlaybackSource::exchangeMaterial (const PlaybackSnapshot* snapshot) noexcept
{
    totalLength.store (snapshot != nullptr ? snapshot->length : 0);
    return material.exchange (snapshot);
}

void BlendPlaybackSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const PlaybackSnapshot* m = material.load();
    const juce::int64 p = position.load();
    const int n = info.numSamples;

    if (m == nullptr || m->original == nullptr || m->original->getNumChannels() <= 0 || m->length <= 0 || n <= 0)
        info.buffer->clear (info.startSample, std::max (n, 0));
    else
        renderBlock (*m, p, *info.buffer, info.startSample, n);

    position.store (p + std::max (n, 0));
}

void BlendPlaybackSource::renderBlock (const PlaybackSnapshot& m, juce::int64 p, juce::AudioBuffer<float>& out,
                                       int startSample, int numSamples) noexcept
{
    const bool processedSide = playProcessed.load() && m.processed != nullptr;
    wetSmoothed.setTargetValue (processedSide ? wet.load() : 0.0f);
    gainSmoothed.setTargetValue (processedSide ? gain.load() : 1.0f);

    const auto& original = *m.original;
    const int outChannels = out.getNumChannels();
    const int originalChannels = original.getNumChannels();
    const int processedChannels = m.processed != nullptr ? m.processed->getNumChannels() : 0;
    // Without a result (ORIGINAL, or a ramp back to it after a new file) the
    // wet side is the original itself.
    const juce::int64 wetLength = m.processed != nullptr ? m.processed->getNumSamples() : m.length;

    float w[rampChunk];
    float g[rampChunk];
    for (int done = 0; done < numSamples; done += rampChunk)
    {
        const int count = std::min (rampChunk, numSamples - done);
        for (int i = 0; i < count; ++i)
        {
            w[i] = wetSmoothed.getNextValue();
            g[i] = gainSmoothed.getNextValue();
        }

        for (int j = 0; j < outChannels; ++j)
        {
            // Output channels beyond the file's repeat its last channel; a
            // channel the result lacks takes the original as its wet side, as
            // in the saved file.
            const int k = std::min (originalChannels - 1, j);
            const float* dry = original.getReadPointer (k);
            const float* wetSource = k < processedChannels ? m.processed->getReadPointer (k) : dry;
            float* dest = out.getWritePointer (j, startSample + done);
            for (int i = 0; i < count; ++i)
            {
                const juce::int64 s = p + done + i;
                if (s < 0 || s >= m.length)
                {
                    dest[i] = 0.0f;
                    continue;
                }
                const auto at = static_cast<size_t> (s);
                const float o = finiteOrZero (dry[at]);
                const float q = s < wetLength ? finiteOrZero (wetSource[at]) : 0.0f;
                dest[i] = blendSample (o, q, w[i], g[i]);
            }
        }
    }
}

} // namespace qarn::offline
