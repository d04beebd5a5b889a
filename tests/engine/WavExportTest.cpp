/*
 * Tests the offline engine's file output: naming the output beside its input, writing WAV files
 * through writeWavFile, the reasons given when a write fails, removal of stale temporary files,
 * the renderOutput blend of original and processed audio, and writeRenderedWavFile. Most tests
 * build noise buffers with noiseBuffer and write into a test::ScratchFolder. They then read the
 * files back through readerFor to check the header fields or the samples. Failing writes are
 * checked twice: the result is false with a reason, and the folder's listing and any earlier file
 * are unchanged. The blend tests compare renderOutput with expectedBlend, which is computed in
 * double.
 */
#include "TestAudioFiles.h"

#include "engine/WavExport.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include "engine/FileReplacement.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

using namespace qarn::offline;

namespace
{
// Each channel gets its own noise, seeded with seed + c, so channels of one buffer differ, and
// buffers built with different seeds serve as unrelated original and processed audio.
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

// The true argument lets the reader own the released stream; a null result means the file is not a
// readable WAV, which the callers assert against before touching the reader.
std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

} // namespace

TEST (DefaultOutputFile, DropsOnlyTheLastExtensionAndStaysBesideTheInput)
{
    // A space in the folder name checks that paths with spaces are kept as they are.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("some folder");
    struct Case
    {
        const char* input;
        const char* output;
    };
    // Only the last extension goes ("voice.final.wav" keeps ".final"), an uppercase extension
    // still gives a lowercase ".wav", and a name without an extension just gains the suffix.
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
    // 16, 24 and 32 bits are written as asked; every other request here, including 8, 0, 20 and
    // -1, falls back to 24 bits, both in wavBitDepthFor and in the written header.
    const Case cases[] = { { 16, 16 }, { 24, 24 }, { 32, 32 }, { 8, 24 }, { 0, 24 }, { 20, 24 }, { -1, 24 } };
    test::ScratchFolder folder;
    // Three channels, so a layout beyond stereo must survive the round trip too.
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
        // The same name serves both depths, so the 16-bit pass writes over the 32-bit file.
        const auto file = folder.file ("out.wav");
        ASSERT_TRUE (writeWavFile (file, buffer, 48000.0, 2, bits, 4000));
        const auto reader = readerFor (file);
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> back (2, 4000);
        reader->read (&back, 0, 4000, 0, true, true);
        // At 32 bits the samples must come back exactly, so the file holds floats without loss; at
        // 16 bits one grid step is 1/32768, and rounding moves a sample by at most half of it.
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
    // From a 2 x 1000 buffer, 1 channel and 600 samples are asked for; the header must report
    // exactly that shape.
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
    // Writing over an existing file must give the same bytes as writing a fresh one, so nothing of
    // the earlier file remains.
    ASSERT_TRUE (writeWavFile (a, buffer, 44100.0, 2, 24, 3000)); // over the first one
    EXPECT_EQ (test::bytesOf (a), test::bytesOf (b));
}

TEST (WavExport, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    test::ScratchFolder folder;
    const auto target = folder.file ("take_denoised.wav");
    ASSERT_TRUE (target.replaceWithText ("the previous result"));
    // 200000 frames x 2 channels x 4 bytes is 1,600,000 bytes of audio, far past the 64 KiB limit
    // set below.
    const auto big = noiseBuffer (2, 200000, 6);

    {
        // The limit holds only inside this block, so the checks after it run with the normal
        // limit.
        const test::FileSizeLimit fullDisk (64 * 1024); // the new file would be 1.6 MB
        const auto result = writeWavFile (target, big, 48000.0, 2, 32, 200000);
        EXPECT_FALSE (result);
        // Exceeding the file size limit yields EFBIG, and the reason is whatever fileErrorReason
        // gives for that error.
        EXPECT_EQ (result.reason, fileErrorReason (EFBIG));
    }
    EXPECT_EQ (target.loadFileAsString(), "the previous result");
    // Only the target is listed, so the failed write left no temporary file behind.
    EXPECT_EQ (folder.fileNames(), juce::StringArray ("take_denoised.wav"));

    // The parent folder does not exist, so the write must fail before anything is created; the
    // reason matches the ENOENT case below.
    const auto missingFolder = folder.file ("not there").getChildFile ("x.wav");
    const auto result = writeWavFile (missingFolder, big, 48000.0, 2, 16, 10);
    EXPECT_FALSE (result);
    EXPECT_EQ (result.reason, "the folder does not exist");
    EXPECT_FALSE (missingFolder.exists());
}

TEST (WavExport, ReasonsNameWhatTheUserCanFix)
{
    struct Case
    {
        int error;
        const char* reason;
    };
    // Two errors map to each of "the disk is full" and "permission denied"; ENOENT shares its
    // reason with a missing parent folder.
    const Case cases[] = {
        { ENOSPC, "the disk is full" },  { EDQUOT, "the disk is full" }, { EROFS, "the file system is read-only" },
        { EACCES, "permission denied" }, { EPERM, "permission denied" }, { ENOENT, "the folder does not exist" }
    };
    for (const auto& c : cases)
        EXPECT_EQ (fileErrorReason (c.error), c.reason) << c.error;
    // An error without a reason of its own falls back to the text strerror gives.
    EXPECT_EQ (fileErrorReason (ENAMETOOLONG), std::strerror (ENAMETOOLONG)); // the system's words otherwise
}

TEST (WavExport, OnlyARegularFileIsReplaced)
{
    // Replacing a device or a FIFO with a regular file would break whatever
    // else uses it (as root, /dev/null itself): those are refused untouched.
    test::ScratchFolder folder;
    const auto buffer = noiseBuffer (1, 100, 8);
    const auto fifo = folder.file ("pipe.wav");
    // Mode 0600 makes the FIFO readable and writable by this user only.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto deviceLink = folder.file ("null.wav"); // through a link, so a fault here cannot touch /dev/null
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (deviceLink, false));

    // A FIFO and a link to a character device are both refused with the same reason.
    for (const auto& target : { fifo, deviceLink })
    {
        const auto result = writeWavFile (target, buffer, 48000.0, 1, 16, 100);
        EXPECT_FALSE (result) << target.getFileName();
        EXPECT_EQ (result.reason, "it exists and is not a regular file") << target.getFileName();
    }
    struct stat info
    {
    };
    // stat follows links, so this checks the FIFO itself is still a FIFO after the refused write.
    ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_TRUE (deviceLink.isSymbolicLink());
    // A folder as target is refused with its own reason.
    EXPECT_EQ (writeWavFile (folder.path(), buffer, 48000.0, 1, 16, 100).reason, "it is a folder");
    // Only the two special files exist, so neither refusal left a temporary file.
    EXPECT_EQ (folder.fileNames(), juce::StringArray ({ "null.wav", "pipe.wav" }));
}

TEST (WavExport, RemovesOnlyStaleTemporaryFilesOfItsOwnTarget)
{
    // A writer killed mid-write (SIGKILL) leaves its temporary file. The next
    // write of the same target removes such files once their writer is gone,
    // and nothing else: not a live writer's, not another target's, not a
    // look-alike name.
    test::ScratchFolder folder;
    const auto target = folder.file ("take_denoised.wav");
    // The child exits at once; once it is reaped, its process id names no running process, which
    // makes its temporary file stale.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit (0);
    ASSERT_GT (gone, 0);
    ::waitpid (gone, nullptr, 0); // reaped: no process has this id now

    // temporaryFileFor names the temporary file a writer with the given process id would use for
    // this target.
    const auto stale = temporaryFileFor (target, gone);
    // Process id 1 always runs on a POSIX system, so its file belongs to a live writer; each later
    // name differs from a stale temporary name of this target in one respect: a non-numeric id, an
    // extra suffix, or no leading dot.
    const juce::File kept[] = {
        temporaryFileFor (target, 1),                                // a live process's write
        temporaryFileFor (folder.file ("other_denoised.wav"), gone), // another target
        folder.file (".take_denoised.wav.orvalin-12x.tmp"),
        folder.file (".take_denoised.wav.orvalin-" + juce::String (gone) + ".tmp.bak"),
        folder.file ("take_denoised.wav.orvalin-" + juce::String (gone) + ".tmp"), // not hidden
    };
    ASSERT_TRUE (stale.replaceWithText ("half a file"));
    for (const auto& f : kept)
        ASSERT_TRUE (f.replaceWithText ("keep me"));

    ASSERT_TRUE (writeWavFile (target, noiseBuffer (1, 100, 9), 48000.0, 1, 16, 100));
    EXPECT_FALSE (stale.exists());
    for (const auto& f : kept)
        EXPECT_EQ (f.loadFileAsString(), "keep me") << f.getFileName();
    // Five kept files plus the new target: only the stale file was removed.
    EXPECT_EQ (folder.fileNames().size(), (int) std::size (kept) + 1);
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
    // Each case breaks one rule: no channels, more channels or samples than the buffer holds, a
    // negative length, or a rate that is zero or NaN.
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
    // Refused writes create nothing in the folder, not even a temporary file.
    EXPECT_TRUE (folder.fileNames().isEmpty());
}

namespace
{
/** The blend, computed in double from its definition. */
double expectedBlend (double original, double processed, double dryWet, double outputDb)
{
    // For example, DRY / WET 50 and OUTPUT -6 dB give mix 0.5 and gain 10^(-0.3), about 0.501, so
    // the result is about 0.2506 x (original + processed).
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
    // Both ends of DRY / WET and uneven values in between, each with a different gain; 2e-6 allows
    // for the float arithmetic against this double reference.
    const Case cases[] = { { 50.0, -6.0 }, { 0.0, 0.0 }, { 0.0, 12.0 }, { 100.0, -24.0 }, { 37.0, 3.5 } };
    // One render buffer is reused for every case, so each call must overwrite it completely.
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
    // A 7 x 3 buffer must be resized to the 2 x 500 shape of the input.
    juce::AudioBuffer<float> render (7, 3); // another shape: resized
    // At DRY / WET 100 and 0 dB the render must equal the processed audio bit for bit, which the
    // memcmp checks; a blend that still multiplied by 1 - mix or by the gain could round
    // differently.
    renderOutput (original, &processed, 100.0, 0.0, render);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0, std::memcmp (render.getReadPointer (ch), processed.getReadPointer (ch), 500 * sizeof (float)));
}

TEST (RenderOutput, MissingChannelsTakeTheOriginalAndMissingSamplesAreSilent)
{
    const auto original = noiseBuffer (2, 400, 10);
    // The result lacks channel 1 and the last 100 samples of the original.
    const auto processed = noiseBuffer (1, 300, 20); // one channel, 300 samples
    juce::AudioBuffer<float> render;
    renderOutput (original, &processed, 50.0, 0.0, render);
    for (int i = 0; i < 400; ++i)
    {
        // Past sample 300 the wet part is silent, so for example sample 350 renders as half its
        // original value; where channel 1 has no result, the original stands in for it.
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
    // A NaN at sample 10 and -infinity at sample 20, in the original only.
    original.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    original.setSample (0, 20, -std::numeric_limits<float>::infinity());
    juce::AudioBuffer<float> render;
    for (double dryWet : { 100.0, 50.0, 0.0 })
    {
        renderOutput (original, &processed, dryWet, 6.0, render);
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE (std::isfinite (render.getSample (0, i))) << "DRY / WET " << dryWet << ", sample " << i;
        // The NaN sample is blended as if the original were 0.
        EXPECT_NEAR (render.getSample (0, 10), expectedBlend (0.0, processed.getSample (0, 10), dryWet, 6.0), 1e-6);
    }
}

TEST (RenderOutput, AResultBeyondTheFloatRangeIsHeldAtItsLimitAndFiniteOnesAreExact)
{
    // DRY / WET 0 and OUTPUT +24 dB on samples near the float limit: the blend
    // is finite, the gain takes it past the largest float.
    constexpr float huge = 3.0e38f;
    juce::AudioBuffer<float> original (1, 4);
    original.setSample (0, 0, huge);
    original.setSample (0, 1, -huge);
    original.setSample (0, 2, 0.5f);
    original.setSample (0, 3, 1.0e37f);
    const auto processed = noiseBuffer (1, 4, 30);
    juce::AudioBuffer<float> render;
    renderOutput (original, &processed, 0.0, 24.0, render);
    EXPECT_EQ (render.getSample (0, 0), std::numeric_limits<float>::max());
    EXPECT_EQ (render.getSample (0, 1), -std::numeric_limits<float>::max());
    const float gain = outputGainFor (24.0);
    // The expected value is the blend formula evaluated in float with the same gain, so a finite
    // result must match it bit for bit.
    for (int i : { 2, 3 }) // finite results are the formula's, bit for bit
        EXPECT_EQ (render.getSample (0, i),
                   ((1.0f - 0.0f) * original.getSample (0, i) + 0.0f * processed.getSample (0, i)) * gain);
}

TEST (RenderOutput, WithoutAResultTheRenderIsLeftAlone)
{
    const auto original = noiseBuffer (1, 100, 10);
    juce::AudioBuffer<float> render (1, 5);
    render.clear();
    render.setSample (0, 0, 0.25f);
    // With no processed audio, renderOutput must leave both the shape and the contents of the
    // render as they were.
    renderOutput (original, nullptr, 100.0, 0.0, render);
    EXPECT_EQ (render.getNumSamples(), 5);
    EXPECT_EQ (render.getSample (0, 0), 0.25f);
}

// Saving renders a block at a time on the way to the file; the file must be
// the one that rendering the whole blend first and writing it gives, at every
// bit depth, across block boundaries, with a damaged sample and a processed
// buffer a little short of the original.
TEST (WriteRenderedWavFile, EqualsRenderingFirstAndWritingTheRender)
{
    // The temporary file's path is used as a folder name.
    const auto folder = juce::File::createTempFile ("rendered");
    ASSERT_TRUE (folder.createDirectory());
    // Two spans of 65536 samples plus 123, so the length is not a multiple of 65536 and the last
    // block is partial.
    const int length = (1 << 16) * 2 + 123;
    auto original = noiseBuffer (2, length, 31, 0.7f);
    // The NaN lies on channel 1 past sample 65536, so it falls in a later block.
    original.setSample (1, 70000, std::numeric_limits<float>::quiet_NaN());
    // The processed audio is 5 samples shorter, so the end of the file has no result.
    const auto processed = noiseBuffer (2, length - 5, 41, 0.7f);
    struct Case
    {
        int bits;
        double dryWet, outputDb;
    };
    for (const auto& c : { Case { 16, 100.0, 0.0 }, Case { 24, 40.0, 6.0 }, Case { 32, 75.0, -3.0 } })
    {
        juce::AudioBuffer<float> render;
        renderOutput (original, &processed, c.dryWet, c.outputDb, render);
        const auto expected = folder.getChildFile ("expected.wav");
        const auto streamed = folder.getChildFile ("streamed.wav");
        ASSERT_TRUE (writeWavFile (expected, render, 44100.0, 2, c.bits, length));
        ASSERT_TRUE (writeRenderedWavFile (streamed, original, processed, c.dryWet, c.outputDb, 44100.0, c.bits));
        juce::MemoryBlock a, b;
        ASSERT_TRUE (expected.loadFileAsData (a) && streamed.loadFileAsData (b));
        // Even at 16 bits, 2 channels x 2 bytes give 4 bytes per frame, so the file must be larger
        // than length x 4 once its header is counted.
        EXPECT_GT (a.getSize(), (size_t) length * 4);
        EXPECT_TRUE (a == b) << c.bits << "-bit, DRY / WET " << c.dryWet << ", OUTPUT " << c.outputDb;
    }
    // A default juce::File has no path and must be refused.
    EXPECT_FALSE (writeRenderedWavFile (juce::File(), original, processed, 100.0, 0.0, 44100.0, 16));
    folder.deleteRecursively();
}
