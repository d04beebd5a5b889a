#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

// Reading an input or noise-only file whole into memory, for the window and
// the batch tool alike. Every number taken from a file's header is checked
// before anything is allocated from it, so a damaged or hostile file gives a
// one-line reason instead of a crash or an exhausted machine.

namespace qarn::offline
{

/** A whole audio file in memory. */
struct LoadedAudio
{
    juce::AudioBuffer<float> buffer; // every channel, the whole length, full scale +-1
    double sampleRate = 0.0;
    int bitDepth = 24; // bits per sample as the reader reports them; 24 when it reports 0
    int numChannels = 0;
    juce::String formatName; // JUCE's name of the format, e.g. "FLAC file"
};

/** The audio, or why there is none. */
struct AudioLoadResult
{
    LoadedAudio audio;
    juce::String error; // one line, without the file name; empty on success

    bool succeeded() const noexcept { return error.isEmpty(); }
};

/** What a file may ask for. */
struct AudioLoadLimits
{
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 1000000.0;
    static constexpr int maxChannels = 255; // the WAV writer takes no more

    /** Largest decoded size accepted, in bytes (default: physical memory). */
    std::int64_t memoryBytes = static_cast<std::int64_t> (juce::SystemStats::getMemorySizeInMegabytes()) << 20;
};

/** [any thread; the window calls it on the message thread] Reads any file
    that JUCE's basic formats decode (WAV, AIFF, FLAC, Ogg Vorbis, MP3).
    Fails, with a reason, for a missing or unreadable file, an unknown format or
    damaged header, no channels or no samples, more than 255 channels, more
    samples than a 32-bit count, a sample rate outside 1 kHz ... 1 MHz, a
    decoded size above `limits.memoryBytes`, and an uncompressed file that
    holds less audio than its header promises. Allocates the buffer. */
AudioLoadResult loadAudioFile (const juce::File& file, const AudioLoadLimits& limits = {});

} // namespace qarn::offline
