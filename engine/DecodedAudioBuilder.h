#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Collects decoded audio block by block. Memory follows what was really
// decoded, not what a header claims: a claimed length is only a hint for the
// first allocation, capped, and the buffer doubles as real audio arrives.

namespace qarn::offline
{

class DecodedAudioBuilder
{
public:
    /** `memoryBytes` caps the decoded size (0: no cap). */
    DecodedAudioBuilder (int numChannels, std::int64_t memoryBytes);

    /** [the decoding thread; allocates] Prepares room for about `frames`
        frames, no more than a small first block however large the hint. */
    bool expect (std::int64_t frames);

    /** [the decoding thread; allocates] Room for exactly `frames` frames, for
        a length already checked against the file's size. */
    bool reserveExactly (std::int64_t frames) { return makeRoom (frames - used); }

    /** [the decoding thread; allocates when full] Appends `frames` frames of
        interleaved samples. False, with `error()` set, when the audio grows
        beyond the memory cap or a 32-bit sample count. */
    bool appendInterleaved (const float* samples, int frames);

    /** [the decoding thread; allocates when full] Appends one block given as
        one pointer per channel, each sample scaled by `scale`. */
    bool appendPlanar (const std::int32_t* const* channels, int frames, float scale);

    /** [the decoding thread; allocates when full] Appends one block of floats
        given as one pointer per channel. */
    bool appendPlanar (const float* const* channels, int frames);

    std::int64_t frames() const noexcept { return used; }
    int channels() const noexcept { return numChannels; }
    const juce::String& error() const noexcept { return reason; }

    /** [the decoding thread; allocates] The audio, trimmed to its length. */
    juce::AudioBuffer<float> take();

private:
    bool makeRoom (std::int64_t extraFrames);

    int numChannels;
    std::int64_t memoryLimit;
    juce::AudioBuffer<float> buffer;
    std::int64_t used = 0;
    juce::String reason;
};

/** The one reason given when decoded audio would not fit the memory cap. */
juce::String tooLargeForMemory (std::int64_t neededBytes, std::int64_t memoryBytes);

} // namespace qarn::offline
