#pragma once

#include "playback/AudioCallbackEpoch.h"
#include "playback/BlendPlaybackSource.h"
#include "playback/SnapshotPublisher.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The whole playback chain the main screen owns:
//   device manager -> callback epoch -> source player -> transport -> blend source
// with the snapshot publisher feeding the blend source. Every method is for the
// message thread; the audio thread only ever runs inside the chain.
//
// Wiring in the main screen:
//   load a file      -> startNewFile (original, rate)     (stops, rewinds, back to ORIGINAL)
//   job completed    -> publishSnapshot (original, result, true), then setListenProcessed (true)
//   PLAY             -> togglePlay(); on PlayToggle::noOutput show "No audio output: " + deviceError()
//   ORIGINAL / PROCESSED -> setListenProcessed (false / true)
//   waveform seek    -> seek (seconds); playhead = positionSeconds()
//   DRY / WET, OUTPUT -> updatePlaybackGains (dryWet, outputDb), and once at start-up
//   after PLAY or a seek, once isDeviceOpen() -> start the 30 Hz timer if it is not running
//   timer tick       -> pruneRetiredSnapshots(); while isDeviceOpen(): playhead, time text, "STOP"/"PLAY"

namespace qarn::offline
{

class PlaybackChain
{
public:
    /** What a press of PLAY did. */
    enum class PlayToggle
    {
        nothingToPlay, // no file, or an empty one
        started,
        stopped,
        noOutput // no output device could be opened: nothing plays (see deviceError())
    };

    /** [message thread] Builds the chain; opens no device. Allocates. */
    PlaybackChain();

    /** [message thread] Stops the transport, detaches the source, removes the
        callback from the device, then frees every snapshot before the audio
        objects go. */
    ~PlaybackChain();

    /** [message thread] On first use opens the default output device (0 inputs,
        2 outputs) and registers the callback; then, when a file is present,
        attaches the blend source to the transport at `sampleRate` (the
        transport converts to the device's rate) with max(2, numChannels)
        channels, at position 0. Returns the reason the device could not be
        opened ("" when it is open); the same text stays available from
        deviceError(). Allocates. */
    juce::String ensureAudioReady (bool originalPresent, double sampleRate, int numChannels);

    /** [message thread] A new file was loaded: stops, returns to ORIGINAL,
        publishes `original` alone, and rewinds to 0 (re-attaching at the new
        rate and channel count when the device is open; otherwise the next PLAY
        or seek attaches). Allocates. */
    void startNewFile (std::shared_ptr<juce::AudioBuffer<float>> original, double sampleRate);

    /** [message thread] Publishes a snapshot of `original` and, when
        `hasProcessed` is set, `processed`, retiring the previous one (freed
        later by pruneRetiredSnapshots). Allocates. */
    void publishSnapshot (std::shared_ptr<juce::AudioBuffer<float>> original,
                          std::shared_ptr<juce::AudioBuffer<float>> processed, bool hasProcessed);

    /** [message thread] Frees the retired snapshots no callback can still read;
        call it from the periodic timer. No allocation. */
    void pruneRetiredSnapshots();

    /** [message thread] PLAY: nothing without a (non-empty) file; attaches the
        source first if needed; stops when playing; otherwise starts, from 0 when
        within 10 ms of the end. Never starts the transport without an output
        device. May allocate on first use (device opening). */
    PlayToggle togglePlay();

    /** [message thread] Moves the play position to `seconds`, limited to
        [0, length]; opens the device and attaches the source on first use.
        Neither starts nor stops playback. Nothing without a file. May allocate
        on first use. */
    void seek (double seconds);

    /** [message thread] The A/B choice: the processed blend (true) or the
        original at unity gain (false). PROCESSED is refused while the current
        snapshot has no result; returns the choice now in force. The switch
        ramps over 20 ms. No allocation. */
    bool setListenProcessed (bool processed);

    /** [message thread] DRY / WET (0 ... 100) and OUTPUT (dB) for the processed
        side, computed exactly as SAVE computes them. No allocation. */
    void updatePlaybackGains (double dryWet, double outputDb);

    /** [message thread] The transport's position in seconds of the file. No allocation. */
    double positionSeconds() const;
    /** [message thread] The attached file's length in seconds (0 when nothing
        is attached). No allocation. */
    double lengthSeconds() const;
    /** [message thread] True while the transport plays. No allocation. */
    bool isPlaying() const;
    /** [message thread] True once the device was opened (even when that failed)
        and the callback registered. No allocation. */
    bool isDeviceOpen() const noexcept { return deviceOpened; }
    /** [message thread] True when an output device is running for the chain. No allocation. */
    bool hasOutput() const;
    /** [message thread] True when the source is attached for the current file. No allocation. */
    bool isSourceAttached() const noexcept { return sourceAttached; }
    /** [message thread] Why no output device is open ("" when one is). No allocation. */
    const juce::String& deviceError() const noexcept { return deviceErrorText; }
    /** [message thread] True when PROCESSED is selected. No allocation. */
    bool isListeningProcessed() const noexcept { return blendSource.isPlayingProcessed(); }

    /** [message thread] The snapshot publisher (for inspection). */
    const SnapshotPublisher& snapshots() const noexcept { return publisher; }
    /** [message thread] The callback the device runs (for inspection). */
    const AudioCallbackEpoch& callbackCounts() const noexcept { return callbackEpoch; }

private:
    juce::String openDevice();

    // Declared so that the snapshots go first and the device manager last.
    juce::AudioDeviceManager deviceManager;
    BlendPlaybackSource blendSource;
    juce::AudioTransportSource transport;
    juce::AudioSourcePlayer sourcePlayer;
    AudioCallbackEpoch callbackEpoch { sourcePlayer };
    SnapshotPublisher publisher { blendSource, callbackEpoch };

    double fileRate = 0.0;
    bool deviceOpened = false;
    bool sourceAttached = false;
    juce::String deviceErrorText;
};

} // namespace qarn::offline
