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
    int bitDepth = 24; // bits of the stored samples: 8, 16, 24 or 32 (floating point and lossy: 32, 16)
    int numChannels = 0;
    juce::String formatName; // e.g. "FLAC file"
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

/** [any thread; the window calls it on the message thread] Reads a WAV
    (PCM or floating point, RF64 too), AIFF or AIFF-C, FLAC, Ogg Vorbis or MP3
    file whole. The kind is taken from the file's first bytes, never from its
    name; the extension only lets an MP3 begin with junk before its first frame.

    Only regular files are read (symbolic links are followed): a FIFO, device
    or socket is refused at once, without blocking.

    Fails, with a one-line reason, for a missing or unreadable file, an unknown
    format or damaged header, sample sizes or frame sizes that do not fit
    together, no channels or no samples, more than 255 channels, more samples
    than a 32-bit count, a sample rate outside 1 kHz ... 1 MHz, a decoded size
    above `limits.memoryBytes`, and audio the file cannot deliver.

    Damaged and truncated files follow one rule for every format: a file whose
    audio ends before the length its header declares (a WAV or AIFF data size,
    a FLAC or Ogg total length, an MP3 info header's frame count), or whose
    compressed data fails to decode part way, is refused as "truncated or
    damaged"; nothing is padded with silence and no partial audio is returned.
    An MP3 without an info header declares no length, so it keeps every frame
    that decodes.

    MP3 is decoded gaplessly: the encoder delay and padding named in the
    LAME/Xing header are removed, so the audio lines up with the recording.

    Memory follows the audio really decoded: a header's length is trusted for
    the allocation only after it is checked against the file's size (WAV,
    AIFF); compressed audio grows block by block. Allocates the buffer. */
AudioLoadResult loadAudioFile (const juce::File& file, const AudioLoadLimits& limits = {});

} // namespace qarn::offline
