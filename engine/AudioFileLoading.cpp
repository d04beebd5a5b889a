#include "AudioFileLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <climits>
#include <cmath>
#include <memory>
#include <new>

namespace qarn::offline
{
namespace
{
juce::String megabytes (std::int64_t bytes) { return juce::String ((bytes + (1 << 20) - 1) >> 20) + " MB"; }

bool isUncompressed (const juce::String& formatName) { return formatName == "WAV file" || formatName == "AIFF file"; }

/** Why the reader's header cannot be trusted, or empty when it can. */
juce::String checkHeader (const juce::AudioFormatReader& reader, const juce::File& file, const AudioLoadLimits& limits)
{
    const auto channels = static_cast<std::int64_t> (reader.numChannels);
    const auto samples = reader.lengthInSamples;
    if (channels < 1)
        return "the file has no audio channels";
    if (channels > AudioLoadLimits::maxChannels)
        return "the file has " + juce::String (channels) + " channels; at most "
               + juce::String (AudioLoadLimits::maxChannels) + " are supported";
    if (samples < 1)
        return "the file holds no audio";
    if (samples > INT_MAX)
        return "the file is too long: more than " + juce::String (INT_MAX) + " samples per channel";
    if (! (reader.sampleRate >= AudioLoadLimits::minSampleRate && reader.sampleRate <= AudioLoadLimits::maxSampleRate))
        return "unsupported sample rate " + juce::String (reader.sampleRate)
               + " Hz (1000 Hz to 1000000 Hz are supported)";

    const auto decodedBytes = channels * samples * static_cast<std::int64_t> (sizeof (float));
    if (limits.memoryBytes > 0 && decodedBytes > limits.memoryBytes)
        return "the decoded audio needs " + megabytes (decodedBytes) + ", more memory than this machine has ("
               + megabytes (limits.memoryBytes) + ")";

    if (isUncompressed (reader.getFormatName()))
    {
        const auto declaredBytes = channels * samples * static_cast<std::int64_t> ((reader.bitsPerSample + 7) / 8);
        if (declaredBytes > file.getSize())
            return "the file is truncated or damaged: its header promises more audio than the file holds";
    }
    return {};
}
} // namespace

AudioLoadResult loadAudioFile (const juce::File& file, const AudioLoadLimits& limits)
{
    AudioLoadResult result;
    if (file.isDirectory())
    {
        result.error = "it is a folder, not an audio file";
        return result;
    }
    if (! file.existsAsFile())
    {
        result.error = "no such file";
        return result;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        result.error = file.hasReadAccess() ? "not a readable audio file (unknown format or damaged header)"
                                            : "the file cannot be opened for reading";
        return result;
    }

    if (auto problem = checkHeader (*reader, file, limits); problem.isNotEmpty())
    {
        result.error = problem;
        return result;
    }

    auto& audio = result.audio;
    audio.numChannels = static_cast<int> (reader->numChannels);
    audio.sampleRate = reader->sampleRate;
    audio.bitDepth = reader->bitsPerSample > 0 ? static_cast<int> (reader->bitsPerSample) : 24;
    audio.formatName = reader->getFormatName();
    const auto length = static_cast<int> (reader->lengthInSamples);
    try
    {
        audio.buffer.setSize (audio.numChannels, length);
    }
    catch (const std::bad_alloc&)
    {
        result.error = "not enough memory to load the file";
        return result;
    }
    audio.buffer.clear();
    if (! reader->read (&audio.buffer, 0, length, 0, true, true))
    {
        audio.buffer.setSize (0, 0);
        result.error = "the audio data could not be decoded";
    }
    return result;
}

} // namespace qarn::offline
