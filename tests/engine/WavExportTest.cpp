#include "TestAudioFiles.h"

#include "engine/WavExport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <limits>

using namespace qarn::offline;

namespace
{
juce::AudioBuffer<float> noiseBuffer (int channels, int samples, std::uint32_t seed, float level = 0.3f)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto x = test::whiteNoise (samples, level, seed + (std::uint32_t) c);
        b.copyFrom (c, 0, x.data(), samples);
    }
    return b;
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

/** Limits the size of files this process writes, as a full disk would. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &saved);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // let the write fail instead of killing us
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);
    }
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    rlimit saved {};
    void (*previousHandler) (int) = SIG_DFL;
};
} // namespace

TEST (DefaultOutputFile, DropsOnlyTheLastExtensionAndStaysBesideTheInput)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("some folder");
    struct Case
    {
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        { "take.flac", "take_denoised.wav" },
        { "voice.final.wav", "voice.final_denoised.wav" },
        { "INTERVIEW.WAV", "INTERVIEW_denoised.wav" },
        { "no extension", "no extension_denoised.wav" },
    };
    for (const auto& c : cases)
    {
        const auto out = defaultOutputFile (folder.getChildFile (c.input));
        EXPECT_EQ (out.getFileName(), juce::String (c.output)) << c.input;
        EXPECT_EQ (out.getParentDirectory(), folder) << c.input;
    }
}

TEST (WavExport, KeepsRateChannelsAndTheBitDepthsAWavCanHold)
{
    struct Case
    {
        int requested, written;
    };
    const Case cases[] = { { 16, 16 }, { 24, 24 }, { 32, 32 }, { 8, 24 }, { 0, 24 }, { 20, 24 }, { -1, 24 } };
    test::ScratchFolder folder;
    const auto buffer = noiseBuffer (3, 1000, 3);
    for (const auto& c : cases)
    {
        EXPECT_EQ (wavBitDepthFor (c.requested), c.written);
        const auto file = folder.file ("out" + juce::String (c.requested) + ".wav");
        ASSERT_TRUE (writeWavFile (file, buffer, 44100.0, 3, c.requested, 1000)) << c.requested;
        const auto reader = readerFor (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->bitsPerSample, c.written) << c.requested;
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ ((int) reader->numChannels, 3);
        EXPECT_EQ (reader->lengthInSamples, 1000);
    }
}

TEST (WavExport, ThirtyTwoBitsKeepEverySampleAndSixteenBitsRoundToTheGrid)
{
    test::ScratchFolder folder;
    const auto buffer = noiseBuffer (2, 4000, 9, 0.2f);
    for (int bits : { 32, 16 })
    {
        const auto file = folder.file ("out.wav");
        ASSERT_TRUE (writeWavFile (file, buffer, 48000.0, 2, bits, 4000));
        const auto reader = readerFor (file);
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> back (2, 4000);
        reader->read (&back, 0, 4000, 0, true, true);
        const float tolerance = bits == 32 ? 0.0f : 1.0f / 32768.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4000; ++i)
                ASSERT_NEAR (back.getSample (c, i), buffer.getSample (c, i), tolerance) << bits << " bits";
    }
}

TEST (WavExport, WritesOnlyTheRequestedChannelsAndSamples)
{
    test::ScratchFolder folder;
    const auto buffer = noiseBuffer (2, 1000, 4);
    const auto file = folder.file ("part.wav");
    ASSERT_TRUE (writeWavFile (file, buffer, 48000.0, 1, 32, 600));
    const auto reader = readerFor (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->numChannels, 1);
    EXPECT_EQ (reader->lengthInSamples, 600);
}

TEST (WavExport, SavingTwiceWritesIdenticalFiles)
{
    test::ScratchFolder folder;
    const auto buffer = noiseBuffer (2, 3000, 5);
    const auto a = folder.file ("a.wav"), b = folder.file ("b.wav");
    ASSERT_TRUE (writeWavFile (a, buffer, 44100.0, 2, 24, 3000));
    ASSERT_TRUE (writeWavFile (b, buffer, 44100.0, 2, 24, 3000));
    EXPECT_EQ (test::bytesOf (a), test::bytesOf (b));
    ASSERT_TRUE (writeWavFile (a, buffer, 44100.0, 2, 24, 3000)); // over the first one
    EXPECT_EQ (test::bytesOf (a), test::bytesOf (b));
}

TEST (WavExport, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    test::ScratchFolder folder;
    const auto target = folder.file ("take_denoised.wav");
    ASSERT_TRUE (target.replaceWithText ("the previous result"));
    const auto big = noiseBuffer (2, 200000, 6);

    {
        const FileSizeLimit fullDisk (64 * 1024); // the new file would be 1.6 MB
        EXPECT_FALSE (writeWavFile (target, big, 48000.0, 2, 32, 200000));
    }
    EXPECT_EQ (target.loadFileAsString(), "the previous result");
    EXPECT_EQ (folder.fileNames(), juce::StringArray ("take_denoised.wav"));

    const auto missingFolder = folder.file ("not there").getChildFile ("x.wav");
    EXPECT_FALSE (writeWavFile (missingFolder, big, 48000.0, 2, 16, 10));
    EXPECT_FALSE (missingFolder.exists());
}

TEST (WavExport, RefusesWhatItCannotWriteAndTouchesNothing)
{
    test::ScratchFolder folder;
    const auto buffer = noiseBuffer (2, 100, 7);
    struct Case
    {
        const char* name;
        int channels;
        int samples;
        double rate;
    };
    const Case cases[] = {
        { "no channels", 0, 100, 48000.0 },
        { "more channels than the buffer", 3, 100, 48000.0 },
        { "more samples than the buffer", 2, 101, 48000.0 },
        { "negative length", 2, -1, 48000.0 },
        { "zero rate", 2, 100, 0.0 },
        { "NaN rate", 2, 100, std::numeric_limits<double>::quiet_NaN() },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (writeWavFile (folder.file ("x.wav"), buffer, c.rate, c.channels, 16, c.samples)) << c.name;
    EXPECT_FALSE (writeWavFile (folder.path(), buffer, 48000.0, 2, 16, 100)) << "a folder as target";
    EXPECT_TRUE (folder.fileNames().isEmpty());
}

namespace
{
/** The blend, computed in double from its definition. */
double expectedBlend (double original, double processed, double dryWet, double outputDb)
{
    const double mix = dryWet / 100.0;
    return ((1.0 - mix) * original + mix * processed) * std::pow (10.0, outputDb / 20.0);
}
} // namespace

TEST (RenderOutput, BlendsByDryWetAndScalesByOutput)
{
    const auto original = noiseBuffer (2, 500, 10);
    const auto processed = noiseBuffer (2, 500, 20);
    struct Case
    {
        double dryWet, outputDb;
    };
    const Case cases[] = { { 50.0, -6.0 }, { 0.0, 0.0 }, { 0.0, 12.0 }, { 100.0, -24.0 }, { 37.0, 3.5 } };
    juce::AudioBuffer<float> render;
    for (const auto& c : cases)
    {
        renderOutput (original, &processed, c.dryWet, c.outputDb, render);
        ASSERT_EQ (render.getNumChannels(), 2);
        ASSERT_EQ (render.getNumSamples(), 500);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 500; ++i)
                ASSERT_NEAR (
                    render.getSample (ch, i),
                    expectedBlend (original.getSample (ch, i), processed.getSample (ch, i), c.dryWet, c.outputDb), 2e-6)
                    << "DRY / WET " << c.dryWet << ", OUTPUT " << c.outputDb << " dB, sample " << i;
    }
}

TEST (RenderOutput, AtTheStartValuesItIsExactlyTheProcessedAudio)
{
    const auto original = noiseBuffer (2, 500, 10);
    const auto processed = noiseBuffer (2, 500, 20);
    juce::AudioBuffer<float> render (7, 3); // another shape: resized
    renderOutput (original, &processed, 100.0, 0.0, render);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0, std::memcmp (render.getReadPointer (ch), processed.getReadPointer (ch), 500 * sizeof (float)));
}

TEST (RenderOutput, MissingChannelsTakeTheOriginalAndMissingSamplesAreSilent)
{
    const auto original = noiseBuffer (2, 400, 10);
    const auto processed = noiseBuffer (1, 300, 20); // one channel, 300 samples
    juce::AudioBuffer<float> render;
    renderOutput (original, &processed, 50.0, 0.0, render);
    for (int i = 0; i < 400; ++i)
    {
        const double wet0 = i < 300 ? processed.getSample (0, i) : 0.0;
        const double wet1 = i < 300 ? original.getSample (1, i) : 0.0;
        ASSERT_NEAR (render.getSample (0, i), 0.5 * original.getSample (0, i) + 0.5 * wet0, 1e-6) << i;
        ASSERT_NEAR (render.getSample (1, i), 0.5 * original.getSample (1, i) + 0.5 * wet1, 1e-6) << i;
    }
}

TEST (RenderOutput, NonFiniteInputSamplesNeverReachTheRender)
{
    auto original = noiseBuffer (1, 100, 10);
    const auto processed = noiseBuffer (1, 100, 20);
    original.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    original.setSample (0, 20, -std::numeric_limits<float>::infinity());
    juce::AudioBuffer<float> render;
    for (double dryWet : { 100.0, 50.0, 0.0 })
    {
        renderOutput (original, &processed, dryWet, 6.0, render);
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE (std::isfinite (render.getSample (0, i))) << "DRY / WET " << dryWet << ", sample " << i;
        EXPECT_NEAR (render.getSample (0, 10), expectedBlend (0.0, processed.getSample (0, 10), dryWet, 6.0), 1e-6);
    }
}

TEST (RenderOutput, WithoutAResultTheRenderIsLeftAlone)
{
    const auto original = noiseBuffer (1, 100, 10);
    juce::AudioBuffer<float> render (1, 5);
    render.clear();
    render.setSample (0, 0, 0.25f);
    renderOutput (original, nullptr, 100.0, 0.0, render);
    EXPECT_EQ (render.getNumSamples(), 5);
    EXPECT_EQ (render.getSample (0, 0), 0.25f);
}
