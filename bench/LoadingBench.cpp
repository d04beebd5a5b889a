/*
 * Times how long it takes to load one minute of stereo audio in four formats, first with the
 * checked loader and then with a JUCE format reader as a baseline. fileOf writes each test file
 * once into a temporary folder and reuses it on later runs, so encoding stays outside the timed
 * loops. Both benchmarks take a format index as their argument and map it onto Kind. They report
 * seconds of audio loaded per second of measured time.
 */
#include "engine/AudioFileLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace qarn::offline;

// Loading one minute of stereo 44.1 kHz audio with the checked loader, and,
// as a yardstick, with JUCE's reader for the same file (the path the loader
// replaced). "audio_s_per_s" is the multiple of real time on one core.

namespace
{
constexpr double seconds = 60.0;
constexpr double rate = 44100.0;

enum Kind
{
    wav24,
    aiff16,
    flac16,
    ogg
};

juce::File fileOf (Kind kind)
{
    // This array is indexed by Kind, so its order must match the enum's order.
    static const char* const names[] = { "wav24.wav", "aiff16.aiff", "flac16.flac", "ogg.ogg" };
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("orvalin-bench-loading")
                          .getChildFile (names[kind]);
    // A file left by an earlier run is reused as it stands, so the encoding below runs only the
    // first time.
    if (file.existsAsFile())
        return file;
    file.getParentDirectory().createDirectory();
    // At 60 s and 44.1 kHz this is 2,646,000 samples per channel.
    juce::AudioBuffer<float> audio (2, static_cast<int> (seconds * rate));
    // Channel 0 steps its sine by 0.01 radians per sample and channel 1 by 0.02, and both add a
    // 0.37-radian partial at a tenth of the level. The peak is at most 0.3 × 1.1 = 0.33, which
    // keeps 16-bit output well clear of clipping.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i,
                             0.3f * static_cast<float> (std::sin (0.01 * (c + 1) * i) + 0.1 * std::sin (0.37 * i)));
    std::unique_ptr<juce::AudioFormat> format;
    if (kind == wav24)
        format = std::make_unique<juce::WavAudioFormat>();
    else if (kind == aiff16)
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (kind == flac16)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, 2, kind == wav24 ? 24 : 16, {}, kind == ogg ? 5 : 0));
    // A JUCE writer owns the stream it was created on, so the pointer lets go of it to avoid a
    // double delete. The writer flushes and closes the file when it is destroyed at the return.
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

void checkedLoader (benchmark::State& state)
{
    const auto file = fileOf (static_cast<Kind> (state.range (0)));
    for (auto _ : state)
    {
        auto loaded = loadAudioFile (file);
        // A failed load stops the run and reports the loader's message, rather than timing a load
        // that did nothing.
        if (! loaded.succeeded())
            state.SkipWithError (loaded.error.toRawUTF8());
        benchmark::DoNotOptimize (loaded.audio.buffer.getReadPointer (0));
    }
    // This rate counter multiplies 60 s by the iteration count and divides by the elapsed time.
    // For example, 100 iterations in 2 s give 3000.
    state.counters["audio_s_per_s"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void juceReader (benchmark::State& state)
{
    const auto file = fileOf (static_cast<Kind> (state.range (0)));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // The buffer is allocated inside the loop, so each load pays for a fresh buffer, as the
        // checked loader's result is also made anew each iteration.
        juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels),
                                         static_cast<int> (reader->lengthInSamples));
        // Reads every sample from the file's start into the buffer's start, taking both the left
        // and the right channel.
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["audio_s_per_s"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// Arguments: 0 WAV 24-bit, 1 AIFF 16-bit, 2 FLAC 16-bit, 3 Ogg Vorbis.
BENCHMARK (checkedLoader)->DenseRange (0, 3)->Unit (benchmark::kMillisecond)->MinTime (1.0);
// DenseRange(0, 3) runs arguments 0 to 3, one per Kind, each for at least one second.
BENCHMARK (juceReader)->DenseRange (0, 3)->Unit (benchmark::kMillisecond)->MinTime (1.0);
