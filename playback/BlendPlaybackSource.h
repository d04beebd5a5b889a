#pragma once

#include "playback/PlaybackSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The source the transport plays: the published snapshot's original, or its
// processed result blended with the original by DRY / WET and scaled by OUTPUT,
// exactly as SAVE writes it. Every change of choice, blend or gain ramps
// linearly over 20 ms instead of jumping. The message thread only stores
// atomics here; the audio thread reads them and never allocates, locks or frees.

namespace qarn::offline
{

class BlendPlaybackSource final : public juce::PositionableAudioSource
{
public:
    /** Length of the switch and knob ramps. */
    static constexpr double rampSeconds = 0.02;

    /** [audio thread, or message thread while no callback runs] Sets both
        ramps to floor(rate * 0.02) samples (48000 Hz when the rate is not
        positive) and jumps them to their targets. No allocation. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** [any thread] Nothing to release. */
    void releaseResources() override {}

    /** [audio thread] Fills the block from the current snapshot (silence
        without one, or past its end) and advances the position by the block's
        length. No allocation, no lock, no free. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** [any thread] The next sample to play, in source samples. No allocation. */
    void setNextReadPosition (juce::int64 newPosition) override { position.store (newPosition); }
    /** [any thread] No allocation. */
    juce::int64 getNextReadPosition() const override { return position.load(); }
    /** [any thread] The published snapshot's length. No allocation. */
    juce::int64 getTotalLength() const override { return totalLength.load(); }
    /** [any thread] Playback never loops. */
    bool isLooping() const override { return false; }
    /** [any thread] Ignored: playback never loops. */
    void setLooping (bool) override {}

    /** [message thread] Makes `snapshot` (may be null) the material and
        returns the previous one, which the audio thread may still be reading:
        the caller frees it only once every callback that started before this
        call has returned. No allocation. */
    const PlaybackSnapshot* exchangeMaterial (const PlaybackSnapshot* snapshot) noexcept;

    /** [message thread] The weight of the processed signal (DRY / WET / 100).
        No allocation. */
    void setWet (float newWet) noexcept { wet.store (newWet); }
    /** [message thread] The linear OUTPUT gain of the processed side. No allocation. */
    void setGain (float newGain) noexcept { gain.store (newGain); }
    /** [message thread] A/B choice: the processed blend (true) or the original
        at unity gain (false). No allocation. */
    void setPlayProcessed (bool processed) noexcept { playProcessed.store (processed); }
    /** [any thread] No allocation. */
    bool isPlayingProcessed() const noexcept { return playProcessed.load(); }

private:
    void renderBlock (const PlaybackSnapshot& m, juce::int64 p, juce::AudioBuffer<float>& out, int startSample,
                      int numSamples) noexcept;

    std::atomic<const PlaybackSnapshot*> material { nullptr };
    std::atomic<juce::int64> position { 0 };
    std::atomic<juce::int64> totalLength { 0 };
    std::atomic<float> wet { 1.0f };
    std::atomic<float> gain { 1.0f };
    std::atomic<bool> playProcessed { false };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetSmoothed { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoothed { 1.0f };
};

} // namespace qarn::offline
