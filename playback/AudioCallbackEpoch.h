#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>

// The audio callback the device calls, wrapping the real one (the source
// player) and counting the calls that started and those that finished. The
// message thread compares these counts with the moment it replaced a snapshot
// to know when no callback can still be reading the old one.

namespace qarn::offline
{

class AudioCallbackEpoch final : public juce::AudioIODeviceCallback
{
public:
    /** [message thread] Wraps `innerCallback`, which must outlive this object.
        No allocation. */
    explicit AudioCallbackEpoch (juce::AudioIODeviceCallback& innerCallback) noexcept
        : inner (innerCallback)
    {
    }

    /** [audio thread] Counts the call as entered, forwards it, then counts it as
        completed. Allocates nothing itself. */
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;

    /** [device's thread] Forwarded unchanged. */
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    /** [device's thread] Forwarded unchanged. */
    void audioDeviceStopped() override;
    /** [any thread] Forwarded unchanged. */
    void audioDeviceError (const juce::String& errorMessage) override;

    /** [any thread] Number of callbacks started so far. No allocation. */
    std::uint64_t enteredCount() const noexcept { return entered.load(); }
    /** [any thread] Number of callbacks that have returned; callbacks run one
        at a time, so every callback up to this count has left. No allocation. */
    std::uint64_t completedCount() const noexcept { return completed.load(); }

private:
    juce::AudioIODeviceCallback& inner;
    std::atomic<std::uint64_t> entered { 0 };
    std::atomic<std::uint64_t> completed { 0 };
};

} // namespace qarn::offline
