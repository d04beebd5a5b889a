#pragma once

#include "playback/BlendPlaybackSource.h"
#include "playback/PlaybackSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <random>

// Small helpers shared by the playback tests: seeded test buffers and a way to
// pull a whole render out of a source block by block, as the transport would.

namespace qarn::offline::test
{

using SharedBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

/** `channels` x `length` of seeded uniform noise in [-amplitude, amplitude]. */
inline SharedBuffer noiseBuffer (int channels, int length, std::uint32_t seed, float amplitude = 0.5f)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer->setSample (c, i, dist (rng));
    return buffer;
}

/** `channels` x `length` holding `value` everywhere. */
inline SharedBuffer constantBuffer (int channels, int length, float value)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer->getWritePointer (c), value, length);
    return buffer;
}

/** Renders `numSamples` from `source` into a new `outChannels` buffer, in
    blocks of `blockSize`, each written at an offset inside a larger scratch
    buffer so that startSample is exercised too. */
inline juce::AudioBuffer<float> renderFrom (BlendPlaybackSource& source, int outChannels, int numSamples, int blockSize)
{
    juce::AudioBuffer<float> out (outChannels, numSamples);
    juce::AudioBuffer<float> scratch (outChannels, blockSize + 7);
    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int n = std::min (blockSize, numSamples - done);
        scratch.clear();
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 7, n));
        for (int c = 0; c < outChannels; ++c)
            out.copyFrom (c, done, scratch, c, 7, n);
    }
    return out;
}

} // namespace qarn::offline::test
