/*
 * Turns audio into WAV files. writeThroughReplacement writes blocks from a BlockSource into a
 * FileReplacement's temporary file, checks that the file holds every sample, then commits it over
 * the target. writeWavFile's source points straight into a finished buffer. writeRenderedWavFile's
 * source blends original and processed audio into one reused block per call. Errors are recorded
 * on the replacement; the first failure is kept, and commit decides the result.
 */
#include "WavExport.h"
#include "OutputBlend.h"

#include "FilePaths.h"

#include "FileReplacement.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace qarn::offline
{
namespace
{
// writableShape refuses any channel count above this.
constexpr int maxWavChannels = 255; // JUCE's writer converts through a table of 256 channel slots

/** Header plus data: anything shorter means a write was lost (a full disk). */
bool holdsAllSamples (const juce::File& file, int numChannels, int numSamples, int bits)
{
    // Widened to 64 bits before multiplying so long recordings cannot overflow int. For example, 2
    // channels, 48000 samples and 24 bits need 288000 data bytes, so the file must hold at least
    // 288044.
    const auto dataBytes = static_cast<juce::int64> (numChannels) * numSamples * (bits / 8);
    return file.getSize() >= dataBytes + 44;
}

// Samples handed to the WAV writer at a time when they are rendered on the way:
// small enough that the block costs nothing beside a long recording.
constexpr int renderBlockSamples = 1 << 16;

/** The channel pointers of samples [start, start + count) of what is written;
    the pointers stay valid until the next call. */
using BlockSource = std::function<const float* const*(int start, int count)>;

/** Writes the WAV data through the replacement's stream; the stream is closed
    (and synced) when this returns, so its errors are in `replacement`. */
void writeWavStream (FileReplacement& replacement, const BlockSource& source, int blockSamples, double sampleRate,
                     int numChannels, int bits, int numSamples)
{
    // Without a stream nothing is written, and the caller's later checks on `replacement` decide
    // the outcome.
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
    // Released only once the writer exists. On refusal the unique_ptr still holds the stream and
    // closes it when this returns.
    stream.release(); // the writer owns it now

    // With 150000 samples and 65536-sample blocks, the writes are 65536, 65536 and 18928. With 0
    // samples the loop is skipped and only the header is written.
    for (int start = 0; start < numSamples; start += blockSamples)
    {
        const int count = std::min (blockSamples, numSamples - start);
        if (! writer->writeFromFloatArrays (source (start, count), numChannels, count))
        {
            replacement.fail ("the WAV writer failed");
            break;
        }
    }
    writer.reset(); // completes the header and closes the file
}

bool writableShape (const juce::File& file, int numChannels, int bufferChannels, int numSamples, int bufferSamples,
                    double sampleRate)
{
    // Both writers rely on this to keep every channel and sample index read from the source inside
    // its buffer.
    return numChannels >= 1 && numChannels <= maxWavChannels && numChannels <= bufferChannels && numSamples >= 0
           && numSamples <= bufferSamples && std::isfinite (sampleRate) && sampleRate > 0.0 && file != juce::File();
}

WavWriteResult writeThroughReplacement (const juce::File& file, const BlockSource& source, int blockSamples,
                                        double sampleRate, int numChannels, int bitDepth, int numSamples)
{
    // Mapped once, so the writer and the size check agree on the bytes per sample.
    const int bits = wavBitDepthFor (bitDepth);
    FileReplacement replacement (file);
    writeWavStream (replacement, source, blockSamples, sampleRate, numChannels, bits, numSamples);
    // Checked only when nothing failed before, so an earlier, more specific reason is not
    // overwritten.
    if (! replacement.failed() && ! holdsAllSamples (replacement.temporaryFile(), numChannels, numSamples, bits))
        replacement.fail ("the file came out short (is the disk full?)");
    if (! replacement.commit())
        return { false, replacement.reason() }; // the temporary file goes with `replacement`; the target is untouched
    return { true, {} };
}

/** Samples [start, start + count) of renderOutput's result, into `out`. */
void renderRange (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>& processed, float mix,
                  float gain, int start, int count, float* const* out)
{
    const int processedChannels = processed.getNumChannels();
    const int processedSamples = processed.getNumSamples();
    for (int c = 0; c < original.getNumChannels(); ++c)
    {
        const float* dry = original.getReadPointer (c);
        // A channel missing from the processed buffer uses the dry signal as its wet source, so
        // that channel blends to the original times gain.
        const float* wet = c < processedChannels ? processed.getReadPointer (c) : dry;
        float* target = out[c];
        for (int k = 0; k < count; ++k)
        {
            const int i = start + k;
            const float o = finiteOrZero (dry[i]);
            // Past the processed length the wet part is 0; at a mix of 1 those samples come out
            // silent.
            const float w = i < processedSamples ? finiteOrZero (wet[i]) : 0.0f;
            target[k] = blendSample (o, w, mix, gain);
        }
    }
}
} // namespace

// For example, 50 becomes 0.5.
float blendMixFor (double dryWet) noexcept { return static_cast<float> (dryWet) / 100.0f; }

// For example, 0 dB gives 1.0 and -6 dB gives about 0.501.
float outputGainFor (double outputDb) noexcept { return std::pow (10.0f, static_cast<float> (outputDb) / 20.0f); }

void renderOutput (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>* processed, double dryWet,
                   double outputDb, juce::AudioBuffer<float>& render)
{
    if (processed == nullptr)
        return;

    const int numChannels = original.getNumChannels();
    const int numSamples = original.getNumSamples();
    // Resizes only on a shape change, so repeated renders of the same input do not reallocate.
    if (render.getNumChannels() != numChannels || render.getNumSamples() != numSamples)
        render.setSize (numChannels, numSamples);

    renderRange (original, *processed, blendMixFor (dryWet), outputGainFor (outputDb), 0, numSamples,
                 render.getArrayOfWritePointers());
}

int wavBitDepthFor (int inputBitDepth) noexcept
{
    // For example, 8 or 20 bits are written as 24.
    return inputBitDepth == 16 || inputBitDepth == 24 || inputBitDepth == 32 ? inputBitDepth : 24;
}

juce::File defaultOutputFile (const juce::File& input)
{
    return fileWithin (input.getParentDirectory(), input.getFileNameWithoutExtension() + "_denoised.wav");
}

WavWriteResult writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                             int numChannels, int bitDepth, int numSamples)
{
    if (! writableShape (file, numChannels, buffer.getNumChannels(), numSamples, buffer.getNumSamples(), sampleRate))
        return { false, "nothing that a WAV file can hold was given" };

    std::vector<const float*> channels (static_cast<size_t> (numChannels) + 1, nullptr);
    // The buffer already holds everything, so `count` is ignored and each pointer is just offset
    // by `start`.
    const BlockSource source = [&] (int start, int)
    {
        for (int c = 0; c < numChannels; ++c)
            channels[static_cast<size_t> (c)] = buffer.getReadPointer (c, start);
        return channels.data();
    };
    // The block is the whole length, so one write covers all samples. The max keeps the block size
    // positive when there are none.
    return writeThroughReplacement (file, source, std::max (numSamples, 1), sampleRate, numChannels, bitDepth,
                                    numSamples);
}

WavWriteResult writeRenderedWavFile (const juce::File& file, const juce::AudioBuffer<float>& original,
                                     const juce::AudioBuffer<float>& processed, double dryWet, double outputDb,
                                     double sampleRate, int bitDepth)
{
    const int numChannels = original.getNumChannels();
    const int numSamples = original.getNumSamples();
    if (! writableShape (file, numChannels, numChannels, numSamples, numSamples, sampleRate))
        return { false, "nothing that a WAV file can hold was given" };

    const float mix = blendMixFor (dryWet);
    const float gain = outputGainFor (outputDb);
    // At most 65536 samples, and never 0. The block is never resized, so the read pointers
    // gathered below stay valid for every call.
    juce::AudioBuffer<float> block (numChannels, std::min (renderBlockSamples, std::max (numSamples, 1)));
    std::vector<const float*> channels (static_cast<size_t> (numChannels) + 1, nullptr);
    for (int c = 0; c < numChannels; ++c)
        channels[static_cast<size_t> (c)] = block.getReadPointer (c);
    const BlockSource source = [&] (int start, int count)
    {
        // Each call overwrites the same block, which is why the source's pointers last only until
        // its next call.
        renderRange (original, processed, mix, gain, start, count, block.getArrayOfWritePointers());
        return channels.data();
    };
    return writeThroughReplacement (file, source, renderBlockSamples, sampleRate, numChannels, bitDepth, numSamples);
}

} // namespace qarn::offline
