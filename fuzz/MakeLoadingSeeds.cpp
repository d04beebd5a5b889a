// Writes the loading fuzzer's seed corpus: short valid files of every kind the
// loader reads, made on the spot with JUCE's writers, plus the MP3 test files.

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

namespace
{
// Channel c holds a sine at 440 × (c + 1) Hz with amplitude 0.5, so at 22050 Hz the second channel
// of a stereo seed carries 880 Hz.
juce::AudioBuffer<float> tone (int channels, int samples, double rate)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i,
                         0.5f
                             * static_cast<float> (
                                 std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (c + 1) * i / rate)));
    return b;
}

// Writes 500 samples of the tone at 22050 Hz (about 23 ms) and returns false if the stream, the
// writer or the write fails; `quality` is the format's quality option index.
bool write (juce::AudioFormat& format, const juce::File& file, int channels, int bits, int quality = 0)
{
    const double rate = 22050.0;
    const auto audio = tone (channels, 500, rate);
    // A JUCE file output stream starts writing at the end of an existing file, so deleting first
    // keeps a rerun from appending to an old seed.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, static_cast<unsigned> (channels), bits, {}, quality));
    if (writer == nullptr)
        return false;
    // The writer now owns the stream and deletes it; releasing here prevents a second delete,
    // while a failed writer leaves the unique_ptr to free it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
        // Exit code 2 is for usage, 1 for any failed write or copy, and 0 for success.
        return 2;
    }
    // A relative argument is resolved against the working directory, and an absolute one is used
    // as it stands.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])));
    folder.createDirectory();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // The && chain stops at the first failed write, so the later seeds are not attempted.
    bool ok = write (wav, folder.getChildFile ("pcm16-stereo.wav"), 2, 16)
              && write (wav, folder.getChildFile ("pcm24-mono.wav"), 1, 24)
              && write (wav, folder.getChildFile ("float32-mono.wav"), 1, 32)
              && write (aiff, folder.getChildFile ("pcm16-stereo.aiff"), 2, 16)
              && write (aiff, folder.getChildFile ("pcm8-mono.aiff"), 1, 8)
              && write (flac, folder.getChildFile ("stereo.flac"), 2, 16)
              && write (flac, folder.getChildFile ("mono24.flac"), 1, 24)
              && write (ogg, folder.getChildFile ("stereo.ogg"), 2, 16, 2);
    const auto fixtures = juce::File (ORVALIN_SOURCE_DIR).getChildFile ("tests/cli/fixtures");
    // The first kilobyte of each MP3 test file: a few whole frames (and the
    // info header), short enough to keep every run of the fuzzer quick.
    for (const auto& mp3 : fixtures.findChildFiles (juce::File::findFiles, false, "*.mp3"))
    {
        juce::MemoryBlock bytes;
        // Once `ok` is false, the rest of the MP3 files are neither read nor copied, though the
        // loop still runs over them.
        ok = ok && mp3.loadFileAsData (bytes);
        // Files shorter than 1024 bytes are copied whole.
        bytes.setSize (std::min<size_t> (bytes.getSize(), 1024));
        ok = ok && folder.getChildFile (mp3.getFileName()).replaceWithData (bytes.getData(), bytes.getSize());
    }
    return ok ? 0 : 1;
}
