#include "WavExport.h"
#include "OutputBlend.h"

#include "FilePaths.h"

#include "FileReplacement.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qarn::offline
{
namespace
{
constexpr int maxWavChannels = 255; // JUCE's writer converts through a table of 256 channel slots

/** Header plus data: anything shorter means a write was lost (a full disk). */
bool holdsAllSamples (const juce::File& file, int numChannels, int numSamples, int bits)
{
    const auto dataBytes = static_cast<juce::int64> (numChannels) * numSamples * (bits / 8);
    return file.getSize() >= dataBytes + 44;
}

/** Writes the WAV data through the replacement's stream; the stream is closed
    (and synced) when this returns, so its errors are in `replacement`. */
void writeWavStream (FileReplacement& replacement, const juce::AudioBuffer<float>& buffer, double sampleRate,
                     int numChannels, int bits, int numSamples)
{
    auto stream = replacement.takeStream();
    if (stream == nullptr)
        return;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bits, {}, 0));
    if (writer == nullptr)
    {
        replacement.fail ("the WAV writer refused this format");
        return;
    }
    stream.release(); // the writer owns it now

    std::vector<const float*> channels (static_cast<size_t> (numChannels) + 1, nullptr);
    for (int c = 0; c < numChannels; ++c)
        channels[static_cast<size_t> (c)] = buffer.getReadPointer (c);
    if (! writer->writeFromFloatArrays (channels.data(), numChannels, numSamples))
        replacement.fail ("the WAV writer failed");
    writer.reset(); // completes the header and closes the file
}
} // namespace

float blendMixFor (double dryWet) noexcept { return static_cast<float> (dryWet) / 100.0f; }

float outputGainFor (double outputDb) noexcept { return std::pow (10.0f, static_cast<float> (outputDb) / 20.0f); }

void renderOutput (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>* processed, double dryWet,
                   double outputDb, juce::AudioBuffer<float>& render)
{
    if (processed == nullptr)
        return;

    const int numChannels = original.getNumChannels();
    const int numSamples = original.getNumSamples();
    if (render.getNumChannels() != numChannels || render.getNumSamples() != numSamples)
        render.setSize (numChannels, numSamples);

    const float mix = blendMixFor (dryWet);
    const float gain = outputGainFor (outputDb);
    const int processedChannels = processed->getNumChannels();
    const int processedSamples = processed->getNumSamples();
    for (int c = 0; c < numChannels; ++c)
    {
        const float* dry = original.getReadPointer (c);
        const float* wet = c < processedChannels ? processed->getReadPointer (c) : dry;
        float* out = render.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float o = finiteOrZero (dry[i]);
            const float w = i < processedSamples ? finiteOrZero (wet[i]) : 0.0f;
            out[i] = blendSample (o, w, mix, gain);
        }
    }
}

int wavBitDepthFor (int inputBitDepth) noexcept
{
    return inputBitDepth == 16 || inputBitDepth == 24 || inputBitDepth == 32 ? inputBitDepth : 24;
}

juce::File defaultOutputFile (const juce::File& input)
{
    return fileWithin (input.getParentDirectory(), input.getFileNameWithoutExtension() + "_denoised.wav");
}

WavWriteResult writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                             int numChannels, int bitDepth, int numSamples)
{
    if (numChannels < 1 || numChannels > maxWavChannels || numChannels > buffer.getNumChannels() || numSamples < 0
        || numSamples > buffer.getNumSamples() || ! (std::isfinite (sampleRate) && sampleRate > 0.0)
        || file == juce::File())
        return { false, "nothing that a WAV file can hold was given" };

    const int bits = wavBitDepthFor (bitDepth);
    FileReplacement replacement (file);
    writeWavStream (replacement, buffer, sampleRate, numChannels, bits, numSamples);
    if (! replacement.failed() && ! holdsAllSamples (replacement.temporaryFile(), numChannels, numSamples, bits))
        replacement.fail ("the file came out short (is the disk full?)");
    if (! replacement.commit())
        return { false, replacement.reason() }; // the temporary file goes with `replacement`; the target is untouched
    return { true, {} };
}

} // namespace qarn::offline
