// Playback: A/B listening to the original and the result through the default
// output device, with DRY / WET and OUTPUT acting live on the processed side.
// The device chain and its thread-safety live in playback/; this file maps the
// screen's controls onto it.

#include "OfflineMainComponent.h"

#include "playback/PlaybackClock.h"

namespace qarn::offline
{

void OfflineMainComponent::publishSnapshot()
{
    playback->publishSnapshot (originalBuffer, processedBuffer, hasProcessed);
}

void OfflineMainComponent::startPlaybackOfNewInput()
{
    // Stops, rewinds, returns to ORIGINAL and re-attaches at the new rate when
    // the device is already open.
    playback->startNewFile (originalBuffer, sampleRate);
}

void OfflineMainComponent::ensureAudioReady()
{
    const auto error = playback->ensureAudioReady (originalBuffer != nullptr, sampleRate,
                                                   originalBuffer != nullptr ? originalBuffer->getNumChannels() : 0);
    if (! isTimerRunning())
        startTimerHz (30);
    if (error.isNotEmpty())
        showMessage ("No audio output: " + error, true);
}

void OfflineMainComponent::pruneRetiredSnapshots() { playback->pruneRetiredSnapshots(); }

void OfflineMainComponent::refreshPlaybackDisplay()
{
    if (! playback->isDeviceOpen())
        return;
    waveform.playheadSeconds = playback->positionSeconds();
    waveform.repaint();
    updateTimeLabel();
    playButton.setButtonText (playback->isPlaying() ? "STOP" : "PLAY");
}

void OfflineMainComponent::updateTimeLabel()
{
    const bool deviceOpen = playback->isDeviceOpen();
    const double total = deviceOpen                  ? playback->lengthSeconds()
                         : originalBuffer != nullptr ? originalBuffer->getNumSamples() / juce::jmax (sampleRate, 1.0)
                                                     : 0.0;
    const double current = deviceOpen ? playback->positionSeconds() : 0.0;
    timeLabel.setText (formatClock (current) + " / " + formatClock (total), juce::dontSendNotification);
}

void OfflineMainComponent::updatePlaybackGains()
{
    playback->updatePlaybackGains (dryWetKnob.getValue(), outputKnob.getValue());
}

void OfflineMainComponent::playClicked()
{
    if (originalBuffer == nullptr || originalBuffer->getNumSamples() == 0)
        return;

    const bool deviceWasOpen = playback->isDeviceOpen();
    if (playback->togglePlay() == PlaybackChain::PlayToggle::noOutput)
        showMessage ("No audio output: " + playback->deviceError(), true);
    if (! deviceWasOpen && ! isTimerRunning())
        startTimerHz (30);
    refreshPlaybackDisplay();
}

void OfflineMainComponent::listenToOriginal()
{
    listenProcessed = playback->setListenProcessed (false);
    updateABColours();
}

void OfflineMainComponent::listenToProcessed()
{
    if (! hasProcessed)
        return;
    listenProcessed = playback->setListenProcessed (true);
    updateABColours();
}

void OfflineMainComponent::seekTo (double seconds)
{
    if (originalBuffer == nullptr)
        return;

    // The first click on the waveform opens the device without playing.
    playback->seek (seconds);
    if (! isTimerRunning())
        startTimerHz (30);
    waveform.playheadSeconds = playback->positionSeconds();
    waveform.repaint();
    updateTimeLabel();
}

void OfflineMainComponent::shutDownPlayback()
{
    // Stops the transport, takes the callback off the device and frees every
    // snapshot before the device objects go.
    playback = nullptr;
}

} // namespace qarn::offline
