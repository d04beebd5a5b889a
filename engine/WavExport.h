#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <string>

// What SAVE writes, shared by the window and the batch tool so that both give
// the same file for the same controls: the processed audio blended with the
// original by DRY / WET, scaled by OUTPUT, as a WAV file at the input's rate.

namespace qarn::offline
{

/** [any thread] The DRY / WET knob (0 ... 100) as the weight of the processed
    signal, computed in float. */
float blendMixFor (double dryWet) noexcept;

/** [any thread] The OUTPUT knob (dB) as a linear gain, computed in float. */
float outputGainFor (double outputDb) noexcept;

/** [any thread] Fills `render` with ((1 - mix) * original + mix * processed) * gain
    for every channel and sample of `original`, resizing it to the original's
    shape when it differs (its old contents are not kept). A channel the
    processed buffer lacks takes the original as its wet source; wet samples
    past the processed buffer's length count as 0. A sample that is not finite counts as
    0, so a NaN in the input cannot reach the file even at DRY / WET 100. A
    result too large for a float (a sample near the float limit raised by
    OUTPUT) is held at the largest float of its sign, the loudest a float file
    can say; an integer file clips it anyway. Finite results are exactly the
    formula's. Does nothing when `processed` is null. Allocates only when it
    resizes `render`. */
void renderOutput (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>* processed, double dryWet,
                   double outputDb, juce::AudioBuffer<float>& render);

/** [any thread] The bit depth a saved file gets: 16, 24 and 32 are kept (32 is
    written as float); anything else becomes 24. */
int wavBitDepthFor (int inputBitDepth) noexcept;

/** [any thread] The input's name without its last extension followed by
    "_denoised.wav", in the input's folder (take.flac -> take_denoised.wav). */
juce::File defaultOutputFile (const juce::File& input);

/** Whether writeWavFile wrote the target, and if not, why not. */
struct WavWriteResult
{
    bool written = false;
    /** One line a user can act on, such as "the disk is full", "permission
        denied" or "it exists and is not a regular file"; empty when written. */
    std::string reason;

    explicit operator bool() const noexcept { return written; }
};

/** [any thread] Writes the first `numChannels` channels and `numSamples`
    samples of `buffer` as a WAV file (no metadata) at `sampleRate` and
    wavBitDepthFor (bitDepth). The file is written beside the target under a
    hidden temporary name (FileReplacement.h) and moved over the target only
    once it is complete: when anything fails, an existing target stays as it
    was and no temporary file is left. Only a regular file (or nothing) may be
    at the target; a folder, device or FIFO is refused. Temporary files that a
    killed earlier writer of the same target left behind are removed. Allocates
    the writer's buffers. */
WavWriteResult writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                             int numChannels, int bitDepth, int numSamples);

/** [any thread] Writes renderOutput (original, &processed, dryWet, outputDb)
    as writeWavFile would write it, with all of the original's channels and
    samples, but renders it a block at a time on the way to the file: saving a
    long recording needs no third copy of it in memory. The file's bytes are
    the same as rendering first and writing the render. Allocates one block per
    channel and the writer's buffers. */
WavWriteResult writeRenderedWavFile (const juce::File& file, const juce::AudioBuffer<float>& original,
                                     const juce::AudioBuffer<float>& processed, double dryWet, double outputDb,
                                     double sampleRate, int bitDepth);

} // namespace qarn::offline
