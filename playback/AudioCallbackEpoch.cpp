#include "AudioCallbackEpoch.h"

namespace qarn::offline
{

void AudioCallbackEpoch::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                           float* const* outputChannelData, int numOutputChannels,
                                                           int numSamples,
                                                           const juce::AudioIODeviceCallbackContext& context)
{
    // Only this thread writes the counters, so a load and a store suffice; the
    // store of `entered` must come before the inner call reads any snapshot.
    const auto epoch = entered.load() + 1;
    entered.store (epoch);
    inner.audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData, numOutputChannels,
                                            numSamples, context);
    completed.store (epoch);
}

void AudioCallbackEpoch::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    inner.audioDeviceAboutToStart (device);
}

void AudioCallbackEpoch::audioDeviceStopped() { inner.audioDeviceStopped(); }

void AudioCallbackEpoch::audioDeviceError (const juce::String& errorMessage) { inner.audioDeviceError (errorMessage); }

} // namespace qarn::offline
