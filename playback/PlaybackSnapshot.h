#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// What the audio thread reads: the input and the result as they were when the
// message thread published them. Never changed after publication; created and
// destroyed on the message thread only.

namespace qarn::offline
{

struct PlaybackSnapshot
{
    using Buffer = juce::AudioBuffer<float>;

    /** [message thread] A snapshot of `original` (may be null) and, when
        `hasProcessed` is set, of `processed` (may still be null). Allocates. */
    static std::unique_ptr<const PlaybackSnapshot> make (std::shared_ptr<Buffer> original,
                                                         std::shared_ptr<Buffer> processed, bool hasProcessed)
    {
        auto* originalData = original.get();
        auto* processedData = hasProcessed ? processed.get() : nullptr;
        const int length = originalData != nullptr ? originalData->getNumSamples() : 0;
        return std::unique_ptr<const PlaybackSnapshot> (
            new PlaybackSnapshot { std::move (original), std::move (processed), originalData, processedData, length });
    }

    const std::shared_ptr<Buffer> originalRef;  // keeps the original alive
    const std::shared_ptr<Buffer> processedRef; // keeps the processed buffer alive (may be empty)
    const Buffer* const original;               // the original, or null
    const Buffer* const processed;              // the processed buffer, or null when none is to be offered
    const int length;                           // the original's sample count (0 without one)
};

} // namespace qarn::offline
