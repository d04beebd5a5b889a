#include "TestAudioFiles.h"

#include "engine/AudioFileLoading.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

using namespace qarn::offline;
using test::FileKind;

namespace
{
juce::AudioBuffer<float> tones (int channels, int samples, double rate)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto x = test::sine (samples, 300.0 * (c + 1), rate, 0.4f);
        b.copyFrom (c, 0, x.data(), samples);
    }
    return b;
}

double largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

struct FormatCase
{
    FileKind kind;
    const char* extension;
    int bits;
    int expectedBits;
    double tolerance; // largest sample difference after the round trip
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.extension << " " << c.bits << " bit"; }

class LoadFormat : public ::testing::TestWithParam<FormatCase>
{
};
} // namespace

TEST_P (LoadFormat, ReadsTheWholeFileWithItsRateChannelsAndDepth)
{
    const auto c = GetParam();
    test::ScratchFolder folder;
    const auto file = folder.file (juce::String ("in.") + c.extension);
    const auto written = tones (2, 22050, 44100.0);
    ASSERT_TRUE (test::writeAudioFile (file, c.kind, written, 44100.0, c.bits));

    const auto loaded = loadAudioFile (file);
    ASSERT_TRUE (loaded.succeeded()) << loaded.error;
    EXPECT_EQ (loaded.audio.sampleRate, 44100.0);
    EXPECT_EQ (loaded.audio.numChannels, 2);
    EXPECT_EQ (loaded.audio.bitDepth, c.expectedBits);
    ASSERT_EQ (loaded.audio.buffer.getNumChannels(), 2);
    ASSERT_EQ (loaded.audio.buffer.getNumSamples(), 22050);
    EXPECT_LE (largestDifference (loaded.audio.buffer, written), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (WritableFormats, LoadFormat,
                          ::testing::Values (FormatCase { FileKind::wav, "wav", 16, 16, 1.0 / 32768 },
                                             FormatCase { FileKind::wav, "wav", 24, 24, 1.0 / 8388608 },
                                             FormatCase { FileKind::wav, "wav", 32, 32, 0.0 },
                                             FormatCase { FileKind::aiff, "aiff", 24, 24, 1.0 / 8388608 },
                                             FormatCase { FileKind::flac, "flac", 16, 16, 1.0 / 32768 },
                                             FormatCase { FileKind::ogg, "ogg", 16, 16, 0.05 })); // lossy

TEST (LoadAudioFile, ReadsTheMp3Fixture)
{
    const auto loaded = loadAudioFile (juce::File (ORVALIN_MP3_FIXTURE));
    ASSERT_TRUE (loaded.succeeded()) << loaded.error;
    EXPECT_EQ (loaded.audio.sampleRate, 44100.0);
    EXPECT_EQ (loaded.audio.numChannels, 1);
    EXPECT_GT (loaded.audio.buffer.getNumSamples(), 44100 / 4);
    EXPECT_GT (loaded.audio.buffer.getRMSLevel (0, 0, loaded.audio.buffer.getNumSamples()), 0.05f);
}

TEST (LoadAudioFile, DamagedOrAbsurdFilesGiveOneLineReasons)
{
    test::ScratchFolder folder;
    const auto good = folder.file ("good.wav");
    ASSERT_TRUE (test::writeAudioFile (good, FileKind::wav, tones (2, 4800, 48000.0), 48000.0, 16));
    const auto bytes = test::bytesOf (good);
    const int fmt = test::chunkOffset (bytes, "fmt ");
    const int data = test::chunkOffset (bytes, "data");
    ASSERT_GT (fmt, 0);
    ASSERT_GT (data, 0);

    auto copyOfGood = [&] (const char* name)
    {
        const auto f = folder.file (name);
        good.copyFileTo (f);
        return f;
    };

    struct Case
    {
        juce::File file;
        const char* reasonPart;
        AudioLoadLimits limits = {};
    };
    std::vector<Case> cases;
    cases.push_back ({ folder.file ("missing.wav"), "no such file" });
    cases.push_back ({ folder.path(), "folder" });

    const auto text = folder.file ("notes.wav");
    text.replaceWithText ("These are my notes, not audio.\n");
    cases.push_back ({ text, "not a readable audio file" });

    const auto empty = folder.file ("empty.flac");
    empty.create();
    cases.push_back ({ empty, "not a readable audio file" });

    const auto cut = folder.file ("cut-header.wav");
    cut.replaceWithData (bytes.getData(), (size_t) fmt + 12);
    cases.push_back ({ cut, "not a readable audio file" });

    const auto truncated = folder.file ("truncated.wav");
    truncated.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    cases.push_back ({ truncated, "truncated" });

    const auto lying = copyOfGood ("lying.wav"); // a data size far beyond the file
    test::patchField (lying, data + test::WavFields::dataSize, 0x7ffffff0u, 4);
    cases.push_back ({ lying, "truncated" });

    const auto noChannels = copyOfGood ("no-channels.wav");
    test::patchField (noChannels, fmt + test::WavFields::channels, 0, 2);
    cases.push_back ({ noChannels, "not a readable audio file" });

    const auto silentHeader = folder.file ("no-samples.wav");
    ASSERT_TRUE (test::writeAudioFile (silentHeader, FileKind::wav, juce::AudioBuffer<float> (1, 0), 48000.0, 16));
    cases.push_back ({ silentHeader, "no audio" });

    for (std::uint32_t rate : { 1u, 999u, 2000000000u })
    {
        const auto odd = copyOfGood (("rate-" + std::to_string (rate) + ".wav").c_str());
        test::patchField (odd, fmt + test::WavFields::sampleRate, rate, 4);
        cases.push_back ({ odd, "sample rate" });
    }

    AudioLoadLimits tiny;
    tiny.memoryBytes = 1000; // the file decodes to 38400 bytes
    cases.push_back ({ good, "memory", tiny });

    for (const auto& c : cases)
    {
        const auto result = loadAudioFile (c.file, c.limits);
        EXPECT_FALSE (result.succeeded()) << c.file.getFileName();
        EXPECT_TRUE (result.error.contains (c.reasonPart)) << c.file.getFileName() << ": " << result.error;
        EXPECT_FALSE (result.error.containsChar ('\n')) << c.file.getFileName();
        EXPECT_EQ (result.audio.buffer.getNumChannels(), 0) << c.file.getFileName();
    }
    EXPECT_TRUE (loadAudioFile (good).succeeded()); // and the original was fine
}
