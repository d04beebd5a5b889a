/*
 * Plays the loaded file through the default audio device: the device calls callbackEpoch, which
 * forwards to sourcePlayer, then the transport, then blendSource. The device is opened lazily by
 * the first ensureAudioReady, which also attaches the source. Each new file or result is published
 * through the publisher, whose current snapshot blendSource renders and whose old snapshots
 * pruneRetiredSnapshots frees. The play, seek, A/B and gain calls act on the transport and on
 * blendSource's atomics.
 */
#include "PlaybackChain.h"

#include "engine/WavExport.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{
namespace
{
constexpr double restartMarginSeconds = 0.01; // PLAY this close to the end starts again from 0
} // namespace

PlaybackChain::PlaybackChain() = default;

PlaybackChain::~PlaybackChain()
{
    // Stopping and detaching come before removing the callback, so the transport is not left
    // feeding a source during teardown.
    transport.stop();
    transport.setSource (nullptr);
    if (deviceOpened)
        deviceManager.removeAudioCallback (&callbackEpoch);
    // No callback can run from here on, so the publisher (declared last, so
    // destroyed first) may free every snapshot before the audio objects go.
}

juce::String PlaybackChain::openDevice()
{
    auto error = deviceManager.initialiseWithDefaultDevices (0, 2);
    if (error.isNotEmpty())
        return error;

    // JUCE reports no error when it simply found nothing to open.
    const auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return "no audio output device was found";
    if (device->getActiveOutputChannels().isZero())
        return "the output device \"" + device->getName() + "\" has no output channels";
    return {};
}

juce::String PlaybackChain::ensureAudioReady (bool originalPresent, double sampleRate, int numChannels)
{
    if (! deviceOpened)
    {
        // The device is opened only once: a failure is kept in deviceErrorText and returned on
        // every later call, while the chain is still wired up.
        deviceErrorText = openDevice();
        sourcePlayer.setSource (&transport);
        deviceManager.addAudioCallback (&callbackEpoch);
        deviceOpened = true;
    }

    if (originalPresent)
    {
        // There is no read-ahead or background thread, and at least two channels are used, so a
        // mono file plays on both outputs (blendSource repeats the last channel).
        transport.setSource (&blendSource, 0, nullptr, sampleRate, std::max (2, numChannels));
        transport.setPosition (0.0);
        sourceAttached = true;
    }
    return deviceErrorText;
}

void PlaybackChain::startNewFile (std::shared_ptr<juce::AudioBuffer<float>> original, double sampleRate)
{
    transport.stop();
    // A new file has no result yet, so listening falls back to the original.
    blendSource.setPlayProcessed (false);
    const bool present = original != nullptr;
    const int channels = present ? original->getNumChannels() : 0;
    fileRate = sampleRate;
    publisher.publish (std::move (original), nullptr, false);
    blendSource.setNextReadPosition (0);

    // Before the device is opened the source stays detached, and togglePlay and seek attach it on
    // first use.
    if (deviceOpened)
        ensureAudioReady (present, sampleRate, channels);
    else
        sourceAttached = false;
}

void PlaybackChain::publishSnapshot (std::shared_ptr<juce::AudioBuffer<float>> original,
                                     std::shared_ptr<juce::AudioBuffer<float>> processed, bool hasProcessed)
{
    publisher.publish (std::move (original), std::move (processed), hasProcessed);
}

void PlaybackChain::pruneRetiredSnapshots() { publisher.pruneRetiredSnapshots(); }

PlaybackChain::PlayToggle PlaybackChain::togglePlay()
{
    const auto* snapshot = publisher.current();
    // Nothing plays without an original or when its length is zero.
    if (snapshot == nullptr || snapshot->original == nullptr || snapshot->length <= 0)
        return PlayToggle::nothingToPlay;

    if (! sourceAttached)
        ensureAudioReady (true, fileRate, snapshot->original->getNumChannels());

    if (transport.isPlaying())
    {
        transport.stop();
        return PlayToggle::stopped;
    }

    // Without callbacks the transport would claim to play while nothing moves,
    // and stopping it later would wait for a callback that never comes.
    if (! hasOutput())
        return PlayToggle::noOutput;

    // A 10 s file stopped at 9.995 s is within the 0.01 s margin, so PLAY starts again from 0.
    if (transport.getCurrentPosition() >= transport.getLengthInSeconds() - restartMarginSeconds)
        transport.setPosition (0.0);
    transport.start();
    return PlayToggle::started;
}

void PlaybackChain::seek (double seconds)
{
    const auto* snapshot = publisher.current();
    if (snapshot == nullptr || snapshot->original == nullptr)
        return;

    if (! sourceAttached)
        ensureAudioReady (true, fileRate, snapshot->original->getNumChannels());

    const double length = transport.getLengthInSeconds();
    // A NaN or infinite position seeks to 0; any other value is clamped to [0, length].
    transport.setPosition (std::isfinite (seconds) ? std::clamp (seconds, 0.0, length) : 0.0);
}

bool PlaybackChain::setListenProcessed (bool processed)
{
    const auto* snapshot = publisher.current();
    // Asking for the processed side without a result keeps the current choice and reports it.
    if (processed && (snapshot == nullptr || snapshot->processed == nullptr))
        return blendSource.isPlayingProcessed();

    blendSource.setPlayProcessed (processed);
    return processed;
}

void PlaybackChain::updatePlaybackGains (double dryWet, double outputDb)
{
    blendSource.setWet (blendMixFor (dryWet));
    blendSource.setGain (outputGainFor (outputDb));
}

double PlaybackChain::positionSeconds() const { return transport.getCurrentPosition(); }

// Reports 0 until a source is attached.
double PlaybackChain::lengthSeconds() const { return sourceAttached ? transport.getLengthInSeconds() : 0.0; }

bool PlaybackChain::isPlaying() const { return transport.isPlaying(); }

bool PlaybackChain::hasOutput() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // All three checks are needed: a device can exist yet be closed, or be open with no active
    // output channels.
    return device != nullptr && device->isOpen() && ! device->getActiveOutputChannels().isZero();
}

} // namespace qarn::offline
