// Writes a voice-like test recording with steady noise, clicks and pops, for
// the end-to-end benchmark:
//   orvalin-make-voice-file OUTPUT.wav SECONDS [CHANNELS [RATE [SEED]]]
// Each channel is its own seeded voice; 16-bit WAV.

#include "tests/support/SpeechLike.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace qarn::offline;

// Returns 2 for missing or bad arguments, 1 when the file cannot be created or fully written, and
// 0 on success.
int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s OUTPUT.wav SECONDS [CHANNELS [RATE [SEED]]]\n", argv[0]);
        return 2;
    }
    // atof and atoi return 0 for text they cannot parse. The checks below reject a zero SECONDS,
    // CHANNELS or RATE.
    const double seconds = std::atof (argv[2]);
    const int channels = argc > 3 ? std::atoi (argv[3]) : 2;
    const double rate = argc > 4 ? std::atof (argv[4]) : 44100.0;
    const auto seed = static_cast<std::uint32_t> (argc > 5 ? std::atoi (argv[5]) : 1);
    if (! (seconds > 0.0) || channels < 1 || channels > 64 || ! (rate >= 8000.0))
    {
        std::fprintf (stderr, "bad arguments\n");
        return 2;
    }

    test::SpeechLikeOptions options;
    options.sampleRate = rate;
    options.seconds = seconds;
    // Rounded rather than truncated: 2.5 s at 44.1 kHz gives 110,250 samples.
    juce::AudioBuffer<float> audio (channels, static_cast<int> (std::lround (seconds * rate)));
    for (int c = 0; c < channels; ++c)
    {
        // Channel seeds are spaced 1000 apart, so seed 1 gives 1, 1001, 2001 and so on. The clicks
        // and pops below use seed + 1 and seed + 2, so each channel's three generators differ.
        options.seed = seed + 1000u * static_cast<std::uint32_t> (c);
        auto x = test::speechLike (options);
        // Both counts truncate: 2.7 s gives 5 clicks, and anything under 5 s gives no pops.
        test::addClicks (x, static_cast<int> (seconds * 2.0), options.seed + 1);     // two a second
        test::addPops (x, rate, static_cast<int> (seconds / 5.0), options.seed + 2); // one every five seconds
        audio.copyFrom (c, 0, x.data(), audio.getNumSamples());
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // A JUCE file stream opens an existing file at its end, so the old file is removed first and
    // the new one starts from empty.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels), 16, {}, 0)
                          : nullptr);
    if (writer == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // The writer now owns the stream. On the earlier failure path the pointer still held it and
    // deleted it.
    stream.release();
    // The writer is destroyed on return, which finishes the WAV header.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) ? 0 : 1;
}
