/*
 * Runs the built batch tool as a child process in a scratch folder and checks its exit status,
 * stdout, stderr and the files it leaves. The main check compares output files byte for byte:
 * WindowSave repeats the window's SAVE path in-process (load, settings from the controls, the
 * noise choice, the engine, the dry/wet blend, the WAV writer), and the tool's file must match it
 * exactly. The exit status is 0 when every file succeeds, 1 when some input fails on its own while
 * the others are still written, and 2 for usage errors, which leave the folder unchanged. Other
 * tests cover the JSON report, output naming, formats, non-finite and extreme samples, and refusal
 * of non-regular files.
 */
#include "RunProgram.h"

#include "engine/AudioFileLoading.h"
#include "engine/ControlMapping.h"
#include "engine/FileReplacement.h"
#include "engine/RestorationEngine.h"
#include "engine/WavExport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/TestAudioFiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

using namespace qarn::offline;
using nlohmann::json;
using test::FileKind;

namespace
{
// The build supplies this path. batch runs the tool with the scratch folder as its working
// directory, so relative names in the arguments refer to files in that folder.
const std::string batchTool = ORVALIN_BATCH_TOOL;

test::ProgramRun batch (const test::ScratchFolder& folder, const std::vector<std::string>& args)
{
    return test::runProgram (batchTool, args, folder.path().getFullPathName().toStdString());
}

/** A short damaged voice recording written in `kind` at `rate`. */
juce::File voiceFile (const test::ScratchFolder& folder, const juce::String& name, FileKind kind = FileKind::wav,
                      int channels = 2, double rate = 44100.0, int bits = 16, std::uint32_t seed = 1)
{
    // A failed write is recorded but the file is still returned, so the test goes on and fails at
    // its own checks. Different seeds give files with different bytes.
    const auto file = folder.file (name);
    EXPECT_TRUE (test::writeAudioFile (file, kind, test::voiceBuffer (channels, rate, 0.6, seed), rate, bits)) << name;
    return file;
}

/** What the window's SAVE writes for an input and control positions: load,
    settings from the controls, the job, the blend, the WAV writer. */
struct WindowSave
{
    ControlPositions controls;
    // A default-constructed WindowSave uses the knobs' start values. with() instead defaults to
    // 100 and 0 dB; the test cases choose between the two forms.
    double dryWet = knobs::dryWet.initial;
    double outputDb = knobs::outputDb.initial;
    std::optional<std::pair<double, double>> selection;
    std::optional<juce::File> noiseFile;

    // Builds the save for given control positions; the optional arguments set DRY / WET and
    // OUTPUT.
    static WindowSave with (const ControlPositions& c, double dryWet = 100.0, double outputDb = 0.0)
    {
        WindowSave w;
        w.controls = c;
        w.dryWet = dryWet;
        w.outputDb = outputDb;
        return w;
    }
    // Returns a changed copy, so calls chain, as in WindowSave().selecting (a, b).withNoiseFile
    // (f).
    WindowSave selecting (double a, double b) const
    {
        auto w = *this;
        w.selection = std::pair { a, b };
        return w;
    }
    WindowSave withNoiseFile (const juce::File& f) const
    {
        auto w = *this;
        w.noiseFile = f;
        return w;
    }

    // When status is given, the engine fills it, so a test can compare the tool's JSON report with
    // what the same job records in-process.
    juce::File writeFor (const juce::File& input, const juce::File& target, JobStatus* status = nullptr) const
    {
        const auto loaded = loadAudioFile (input);
        EXPECT_TRUE (loaded.succeeded()) << loaded.error;
        const auto& audio = loaded.audio;
        auto settings = settingsFromControls (controls);
        // The selection, in seconds, is turned into the settings' noise range using the input's
        // length and rate. The range it writes is what the engine receives next.
        applyNoiseSelection (settings, selection.has_value(), selection ? selection->first : 0.0,
                             selection ? selection->second : 0.0, audio.buffer.getNumSamples(), audio.sampleRate);
        std::optional<LoadedAudio> noise;
        // When set, the noise file's audio and its own sample rate go to the engine, matching the
        // case where the tool's --noise-file applies.
        if (noiseFile)
            noise = loadAudioFile (*noiseFile).audio;

        RestorationEngine engine;
        const auto processed =
            engine.process (audio.buffer, audio.sampleRate, settings, settings.noiseRangeStart, settings.noiseRangeEnd,
                            {}, status, noise ? &noise->buffer : nullptr, noise ? noise->sampleRate : 0.0, nullptr);
        juce::AudioBuffer<float> render;
        // The processed buffer is blended with the input at dryWet and scaled by outputDb into
        // render, the same step SAVE uses.
        renderOutput (audio.buffer, &processed, dryWet, outputDb, render);
        // The file is written at the input's rate, channel count and bit depth, limited to the
        // input's sample count.
        EXPECT_TRUE (writeWavFile (target, render, audio.sampleRate, audio.numChannels, audio.bitDepth,
                                   audio.buffer.getNumSamples()));
        return target;
    }
};

struct OptionCase
{
    const char* name;
    std::vector<std::string> args;
    WindowSave window;
};

// Lets gtest print a case by its name in failure messages, instead of as raw bytes.
void PrintTo (const OptionCase& c, std::ostream* os) { *os << c.name; }

class BatchOptions : public ::testing::TestWithParam<OptionCase>
{
};

/** DE-CLICK on, SENS and SMOOTHING as given, everything else at its start. */
ControlPositions declickAt (double sens, double smoothing)
{
    ControlPositions c;
    c.declickEnabled = true;
    c.sens = sens;
    c.smoothing = smoothing;
    return c;
}

// True when part occurs anywhere in text.
bool has (const std::string& text, const char* part) { return text.find (part) != std::string::npos; }
} // namespace

// Every option reaches the file exactly as the same control would in the window.
TEST_P (BatchOptions, WriteWhatTheWindowWouldSaveWithTheSameControls)
{
    // Both files exist in every case; the room tone (mono, 48 kHz, 24-bit, seed 77) is read only
    // by the noise-file case.
    const auto& c = GetParam();
    test::ScratchFolder folder;
    const auto input = voiceFile (folder, "take.wav");
    voiceFile (folder, "room-tone.wav", FileKind::wav, 1, 48000.0, 24, 77);

    auto args = c.args;
    args.push_back ("take.wav");
    const auto run = batch (folder, args);
    ASSERT_EQ (run.exitStatus, 0) << run.err;

    auto window = c.window;
    // Only the file name of the case's noise file is kept. It is resolved in this test's scratch
    // folder, where the tool finds it by the same relative name.
    if (window.noiseFile)
        window.noiseFile = folder.file (window.noiseFile->getFileName());
    const auto expected = window.writeFor (input, folder.file ("expected.wav"));
    // The two files must be identical bytes, not just similar audio.
    EXPECT_EQ (test::bytesOf (folder.file ("take_denoised.wav")), test::bytesOf (expected));
}

// The expected positions show the tool snapping knobs like the window does: 55.4 -> 55, 80.6 ->
// 81, 30.5 -> 31, DRY / WET 49.6 -> 50, OUTPUT -6.2 -> -6. Options apply in the order given. A
// SENS after a preset overrides the preset's 76 or 42, while a preset after SMOOTHING 10 puts it
// back to 70. Controls that are not named keep their start positions, such as SENS 90, CUT 60 and
// DE-ESS amount 50 in the extremes case. A single thread gives the same bytes as the default
// thread count.
INSTANTIATE_TEST_SUITE_P (
    EveryControl, BatchOptions,
    ::testing::Values (
        OptionCase { "defaults", {}, {} },
        OptionCase { "modules and knobs, snapped like the knobs",
                     { "--declick", "--depop", "--deess", "--sens", "55.4", "--cut", "80.6", "--amount", "70",
                       "--smoothing", "20", "--deess-amount", "30.5", "--dry-wet", "49.6", "--output-gain", "-6.2" },
                     WindowSave::with ({ true, true, true, 55.0, 81.0, 70.0, 20.0, 31.0 }, 50.0, -6.0) },
        OptionCase { "knob extremes",
                     { "--amount", "0", "--smoothing", "100", "--output-gain", "24", "--dry-wet", "0" },
                     WindowSave::with ({ false, false, false, 90.0, 60.0, 0.0, 100.0, 50.0 }, 0.0, 24.0) },
        OptionCase { "preset", { "--declick", "--preset", "strong" }, WindowSave::with (declickAt (76.0, 70.0)) },
        OptionCase { "SENS after a preset wins",
                     { "--declick", "--preset", "natural", "--sens", "20" },
                     WindowSave::with (declickAt (20.0, 70.0)) },
        OptionCase { "a preset after SMOOTHING replaces it",
                     { "--declick", "--smoothing", "10", "--preset", "standard" },
                     WindowSave::with (declickAt (42.0, 70.0)) },
        OptionCase { "noise range", { "--noise-range", "0.1-0.45" }, WindowSave().selecting (0.1, 0.45) },
        OptionCase { "noise file wins over a range",
                     { "--noise-range", "0.1-0.45", "--noise-file", "room-tone.wav" },
                     WindowSave().selecting (0.1, 0.45).withNoiseFile (juce::File ("/room-tone.wav")) },
        OptionCase {
            "one channel thread", { "--threads", "1", "--declick" }, WindowSave::with (declickAt (90.0, 70.0)) }));

// One JSON line per input, in order, including the input that failed. The exit status is 1 because
// missing.wav fails.
TEST (BatchTool, ReportsEachFileAsJson)
{
    test::ScratchFolder folder;
    const auto input = voiceFile (folder, "take.wav", FileKind::wav, 2, 44100.0);
    const auto run = batch (folder, { "--declick", "--depop", "--json", "take.wav", "missing.wav" });
    EXPECT_EQ (run.exitStatus, 1);
    const auto lines = run.outLines();
    ASSERT_EQ (lines.size(), 2u) << run.out;

    ControlPositions controls;
    controls.declickEnabled = controls.depopEnabled = true;
    JobStatus status;
    // The in-process job with the same controls fills status, which gives the expected noise
    // frames, fallback and per-channel click and pop lists.
    WindowSave::with (controls).writeFor (input, folder.file ("expected.wav"), &status);

    const auto report = json::parse (lines[0]);
    EXPECT_EQ (report["input"], "take.wav");
    EXPECT_EQ (report["output"], folder.file ("take_denoised.wav").getFullPathName().toStdString());
    EXPECT_EQ (report["ok"], true);
    EXPECT_EQ (report["sample_rate"], 44100.0);
    EXPECT_EQ (report["channels"], 2);
    EXPECT_DOUBLE_EQ (report["duration_seconds"].get<double>(), 0.6);
    EXPECT_EQ (report["noise_source"], "auto");
    EXPECT_EQ (report["noise_frames"], status.noiseFrames);
    EXPECT_EQ (report["fallback"], status.fallback);
    EXPECT_GT (report["processing_seconds"].get<double>(), 0.0);
    // The real-time multiple is the file's duration divided by the processing time; for example,
    // 0.6 s processed in 0.2 s gives 3.
    EXPECT_NEAR (report["realtime_multiple"].get<double>(), 0.6 / report["processing_seconds"].get<double>(), 1e-9);
    EXPECT_EQ (report["analysis_reused"], false);
    // Every stage that ran took some time; the de-esser was off.
    const auto& timings = report["timings"];
    // Every stage that ran must report a positive time; the resample stage runs even though the
    // input is already 44100 Hz.
    for (const char* stage : { "load", "resample", "declick", "depop", "denoise", "write" })
        EXPECT_GT (timings[stage].get<double>(), 0.0) << stage;
    EXPECT_EQ (timings["deess"].get<double>(), 0.0);
    ASSERT_EQ (report["per_channel"].size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto& channel = report["per_channel"][c];
        const auto& expected = status.channels[c];
        EXPECT_EQ (channel["channel"], c);
        ASSERT_EQ (channel["clicks"]["detected"].size(), expected.clicks.size());
        for (size_t k = 0; k < expected.clicks.size(); ++k)
        {
            EXPECT_EQ (channel["clicks"]["detected"][k]["start"], expected.clicks[k].start);
            EXPECT_EQ (channel["clicks"]["detected"][k]["length"], expected.clicks[k].length);
            // Click positions are counted at 48000 per second, not at the file's 44100, so seconds
            // is start / 48000.
            EXPECT_DOUBLE_EQ (channel["clicks"]["detected"][k]["seconds"].get<double>(),
                              expected.clicks[k].start / 48000.0);
        }
        EXPECT_EQ (channel["clicks"]["repaired"], expected.clicksRepaired);
        EXPECT_EQ (channel["pops"]["detected"].size(), expected.pops.size());
        EXPECT_EQ (channel["pops"]["repaired"], expected.popsRepaired);
    }

    const auto failed = json::parse (lines[1]);
    EXPECT_EQ (failed["input"], "missing.wav");
    EXPECT_EQ (failed["ok"], false);
    // A missing file gets a report line of its own with ok false and the error text, and the rest
    // of the batch goes on.
    EXPECT_EQ (failed["error"], "no such file");
}

TEST (BatchTool, ClicksInPausesAreReportedAsRepairedAndLeaveTheFile)
{
    // A click in a pause stands far above the background, so its repair takes
    // most of the gap's energy away; that is the repair working, and the
    // report must count it.
    test::SpeechLikeOptions options;
    options.seconds = 4.0;
    options.noiseRms = 0.0009f; // -61 dBFS
    options.seed = 3;
    auto samples = test::speechLike (options);
    const auto pauses = test::pausesBetweenSounds (options, 0.15);
    ASSERT_GE (pauses.size(), 4u);
    std::vector<int> clickAt;
    std::vector<float> clickAmplitude;
    for (const auto& [begin, end] : pauses)
    {
        // Each click goes in the middle of a pause of at least 0.15 s. Its amplitude alternates in
        // sign and grows by 0.1 (+0.2, -0.3, +0.4, ...), and a half-size sample follows it.
        const int at = (begin + end) / 2;
        const float amplitude = (clickAt.size() % 2 == 0 ? 1.0f : -1.0f) * (0.2f + 0.1f * (float) clickAt.size());
        samples[(size_t) at] += amplitude;
        samples[(size_t) at + 1] += 0.5f * amplitude;
        clickAt.push_back (at);
        clickAmplitude.push_back (amplitude);
    }

    test::ScratchFolder folder;
    juce::AudioBuffer<float> audio (1, (int) samples.size());
    audio.copyFrom (0, 0, samples.data(), (int) samples.size());
    ASSERT_TRUE (test::writeAudioFile (folder.file ("pauses.wav"), FileKind::wav, audio, 48000.0, 24));
    const auto run = batch (folder, { "--declick", "--json", "pauses.wav" });
    ASSERT_EQ (run.exitStatus, 0) << run.err;
    const auto clicks = json::parse (run.out)["per_channel"][0]["clicks"];

    // Each click is found on its own, and every region found is repaired.
    const auto& detected = clicks["detected"];
    for (const int at : clickAt)
    {
        int covering = 0;
        for (const auto& r : detected)
            covering += at >= r["start"].get<int>() && at < r["start"].get<int>() + r["length"].get<int>();
        EXPECT_EQ (covering, 1) << "click at " << at;
    }
    EXPECT_EQ (detected.size(), clickAt.size());
    EXPECT_EQ (clicks["repaired"], detected.size());

    // And the file says the same: around each click only the quiet background
    // is left, far below the click.
    const auto out = loadAudioFile (folder.file ("pauses_denoised.wav"));
    ASSERT_TRUE (out.succeeded());
    for (size_t k = 0; k < clickAt.size(); ++k)
    {
        // The window checked runs from 48 samples before the click to 50 after it. For the first
        // click (0.2), the peak there must stay below 0.02.
        const int from = clickAt[k] - 48, to = clickAt[k] + 50;
        const float peak = out.audio.buffer.getMagnitude (0, from, to - from);
        EXPECT_LT (peak, 0.1f * std::abs (clickAmplitude[k])) << "click at " << clickAt[k];
    }
}

TEST (BatchTool, ModulesThatDidNotRunReportNull)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav", FileKind::wav, 1);
    const auto run = batch (folder, { "--json", "--depop", "take.wav" });
    ASSERT_EQ (run.exitStatus, 0) << run.err;
    const auto report = json::parse (run.out);
    // DE-CLICK was off, so clicks is null rather than an empty object; DE-POP ran, so pops is an
    // object.
    EXPECT_TRUE (report["per_channel"][0]["clicks"].is_null());
    EXPECT_TRUE (report["per_channel"][0]["pops"].is_object());
}

TEST (BatchTool, ABadFileAmongGoodOnesFailsAloneWithOneLine)
{
    test::ScratchFolder folder;
    voiceFile (folder, "one.wav");
    folder.file ("notes.wav").replaceWithText ("not audio at all\n");
    voiceFile (folder, "two.flac", FileKind::flac, 1);

    const auto run = batch (folder, { "one.wav", "notes.wav", "two.flac" });
    // One unreadable input makes the exit status 1, while the inputs before and after it are still
    // written.
    EXPECT_EQ (run.exitStatus, 1);
    EXPECT_TRUE (folder.file ("one_denoised.wav").existsAsFile());
    EXPECT_TRUE (folder.file ("two_denoised.wav").existsAsFile());
    EXPECT_FALSE (folder.file ("notes_denoised.wav").exists());

    // Only the lines with the tool's prefix are error lines; the others are the per-file summaries
    // checked below.
    juce::StringArray errors;
    for (const auto& line : juce::StringArray::fromLines (run.err))
        if (line.startsWith ("orvalin-batch: "))
            errors.add (line);
    ASSERT_EQ (errors.size(), 1) << run.err;
    EXPECT_EQ (errors[0], "orvalin-batch: notes.wav: not a readable audio file (unknown format or damaged header)");
    // Not a terminal: one summary line for each restored file.
    EXPECT_TRUE (has (run.err, "one.wav -> ")) << run.err;
    EXPECT_TRUE (has (run.err, "two.flac -> ")) << run.err;
}

TEST (BatchTool, FileProblemsAreErrorsForThatFileOnly)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* errorPart;
    };
    // Each case is refused for its one file with exit status 1. The checks after the run require
    // that neither the input, another input nor an earlier result changes, and that no temporary
    // file is left.
    const Case cases[] = {
        { "a missing file", { "gone.wav" }, "gone.wav: no such file" },
        { "a folder as input", { "sub" }, "sub: it is a folder" },
        { "a FIFO as input (reading it would block)", { "pipe" }, "pipe: it is a pipe (FIFO)" },
        { "a device as input", { "/dev/zero" }, "/dev/zero: it is a device" },
        { "an existing output without --force", { "old.wav" }, "already exists (use --force" },
        { "the output is the input", { "-o", "in.wav", "--force", "in.wav" }, "is one of the inputs" },
        { "the output is another input", { "--force", "in.wav", "in_denoised.wav" }, "is one of the inputs" },
        { "an input given twice", { "in.wav", "./in.wav" }, "given twice" },
        { "the output is the noise file",
          { "--noise-file", "in.wav", "-o", "in.wav", "old.wav", "--force" },
          "is the noise file" },
        { "a missing output folder", { "-o", "nowhere/x.wav", "in.wav" }, "does not exist" },
        { "a noise range after the end",
          { "--noise-range", "5-6", "--force", "in.wav" },
          "noise range starts after the end" },
    };
    for (const auto& c : cases)
    {
        test::ScratchFolder folder;
        voiceFile (folder, "in.wav");
        // Seed 9 gives this file bytes that differ from in.wav, so any overwrite of it would be
        // seen.
        voiceFile (folder, "in_denoised.wav", FileKind::wav, 2, 44100.0, 16, 9);
        voiceFile (folder, "old.wav");
        // This file already exists without --force and makes old.wav fail; its text must survive
        // every case.
        folder.file ("old_denoised.wav").replaceWithText ("an earlier result");
        folder.file ("sub").createDirectory();
        // Mode 0600 makes the FIFO readable and writable by the owner; opening it for reading
        // would block without a writer.
        ASSERT_EQ (::mkfifo (folder.file ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
        const auto inputBefore = test::bytesOf (folder.file ("in.wav"));
        const auto otherBefore = test::bytesOf (folder.file ("in_denoised.wav"));

        const auto run = batch (folder, c.args);
        EXPECT_EQ (run.exitStatus, 1) << c.name;
        EXPECT_TRUE (has (run.err, c.errorPart)) << c.name << ": " << run.err;
        EXPECT_EQ (test::bytesOf (folder.file ("in.wav")), inputBefore) << c.name;
        EXPECT_EQ (test::bytesOf (folder.file ("in_denoised.wav")), otherBefore) << c.name;
        EXPECT_EQ (folder.file ("old_denoised.wav").loadFileAsString(), "an earlier result") << c.name;
        // A leftover file whose name contains "_temp" means a write was started and not cleaned
        // up.
        for (const auto& name : folder.fileNames())
            EXPECT_FALSE (name.contains ("_temp")) << c.name << ": " << name;
    }
}

TEST (BatchTool, ANoiseFileThatIsNotARegularFileIsRefusedAtOnce)
{
    test::ScratchFolder folder;
    voiceFile (folder, "in.wav");
    ASSERT_EQ (::mkfifo (folder.file ("room-tone").getFullPathName().toRawUTF8(), 0600), 0);
    for (const char* noise : { "room-tone", "/dev/zero" })
    {
        const auto run = batch (folder, { "--noise-file", noise, "in.wav" });
        // A noise file that is a FIFO or a device is a usage error (status 2), caught before any
        // input is processed, so no output appears.
        EXPECT_EQ (run.exitStatus, 2) << noise;
        EXPECT_TRUE (has (run.err, "cannot read noise file")) << run.err;
        EXPECT_TRUE (has (run.err, "not a regular file")) << run.err;
        EXPECT_FALSE (folder.file ("in_denoised.wav").exists()) << noise;
    }
}

// Only the shell expands '~'; one that reaches the tool is part of a name.
TEST (BatchTool, ATildeBeginsAFileNameNotTheHomeFolder)
{
    // The tilde has to stay literal in the input name, in the derived output name, inside an -o
    // folder, and in an -o file name.
    test::ScratchFolder folder;
    voiceFile (folder, "~take.wav");
    folder.file ("out").createDirectory();
    auto run = batch (folder, { "~take.wav" });
    EXPECT_EQ (run.exitStatus, 0) << run.err;
    EXPECT_TRUE (folder.file ("~take_denoised.wav").existsAsFile()) << run.err;

    run = batch (folder, { "-o", "out", "~take.wav" });
    EXPECT_EQ (run.exitStatus, 0) << run.err;
    EXPECT_TRUE (folder.file ("out/~take_denoised.wav").existsAsFile()) << run.err;

    run = batch (folder, { "-o", "~named.wav", "~take.wav" });
    EXPECT_EQ (run.exitStatus, 0) << run.err;
    EXPECT_TRUE (folder.file ("~named.wav").existsAsFile()) << run.err;
}

TEST (BatchTool, ForceReplacesAnExistingOutput)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav");
    folder.file ("take_denoised.wav").replaceWithText ("an earlier result");
    const auto run = batch (folder, { "--force", "take.wav" });
    ASSERT_EQ (run.exitStatus, 0) << run.err;
    EXPECT_TRUE (loadAudioFile (folder.file ("take_denoised.wav")).succeeded());
}

// A write into a folder that refuses new files fails for that file with status 1 and leaves no
// output or temporary file behind.
TEST (BatchTool, AnUnwritableOutputFolderIsAnErrorAndLeavesNothing)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav");
    auto locked = folder.file ("locked");
    locked.createDirectory();
    locked.setReadOnly (true);
    // Permissions do not stop the superuser; then a folder of the process
    // information pseudo-file-system stands in, which refuses new files to all.
    const auto probe = locked.getChildFile ("probe");
    // Creating a probe file shows whether read-only permission actually holds for this user; when
    // the probe succeeds, /proc/self is used instead.
    const bool permissionsHold = ! probe.create().wasOk();
    probe.deleteFile();
    if (! permissionsHold)
        locked = juce::File ("/proc/self");

    const auto run = batch (folder, { "-o", locked.getFullPathName().toStdString(), "take.wav" });
    EXPECT_EQ (run.exitStatus, 1);
    EXPECT_TRUE (has (run.err, "take.wav: could not write")) << run.err;
    EXPECT_FALSE (locked.getChildFile ("take_denoised.wav").exists());
    if (permissionsHold)
    {
        // Emptiness is checked only for the real read-only folder, since /proc/self always has
        // entries of its own.
        EXPECT_TRUE (locked.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    }
}

// With one input, -o names the output file itself, spaces included. With several inputs it names a
// folder that receives name_denoised.wav for each input, whatever the input format.
TEST (BatchTool, OutputOptionNamesAFileForOneInputAndAFolderForSeveral)
{
    test::ScratchFolder folder;
    voiceFile (folder, "a.wav");
    voiceFile (folder, "b.aiff", FileKind::aiff, 1, 48000.0, 24);
    folder.file ("out").createDirectory();

    auto run = batch (folder, { "-o", "chosen name.wav", "a.wav" });
    EXPECT_EQ (run.exitStatus, 0) << run.err;
    EXPECT_TRUE (folder.file ("chosen name.wav").existsAsFile());

    run = batch (folder, { "-o", "out", "a.wav", "b.aiff" });
    EXPECT_EQ (run.exitStatus, 0) << run.err;
    EXPECT_TRUE (folder.file ("out").getChildFile ("a_denoised.wav").existsAsFile());
    EXPECT_TRUE (folder.file ("out").getChildFile ("b_denoised.wav").existsAsFile());
}

TEST (BatchTool, ReadsEveryFormatAndKeepsRateChannelsAndDepth)
{
    struct Case
    {
        const char* name;
        FileKind kind;
        int channels;
        double rate;
        int bits, expectedBits;
    };
    // Each case keeps its rate, channel count and bit depth, except 8-bit WAV, which comes out as
    // 24-bit.
    const Case cases[] = {
        { "in.flac", FileKind::flac, 2, 44100.0, 24, 24 }, { "in.ogg", FileKind::ogg, 2, 48000.0, 16, 16 },
        { "in.aiff", FileKind::aiff, 1, 22050.0, 16, 16 }, { "in.wav", FileKind::wav, 1, 96000.0, 32, 32 },
        { "in8.wav", FileKind::wav, 1, 44100.0, 8, 24 },
    };
    for (const auto& c : cases)
    {
        test::ScratchFolder folder;
        const auto input = voiceFile (folder, c.name, c.kind, c.channels, c.rate, c.bits);
        const auto run = batch (folder, { c.name });
        ASSERT_EQ (run.exitStatus, 0) << c.name << ": " << run.err;
        // The output is looked up at the same default path the tool derives from the input.
        const auto out = loadAudioFile (defaultOutputFile (input));
        ASSERT_TRUE (out.succeeded()) << c.name;
        EXPECT_EQ (out.audio.sampleRate, c.rate) << c.name;
        EXPECT_EQ (out.audio.numChannels, c.channels) << c.name;
        EXPECT_EQ (out.audio.bitDepth, c.expectedBits) << c.name;
        EXPECT_EQ (out.audio.buffer.getNumSamples(), loadAudioFile (input).audio.buffer.getNumSamples()) << c.name;
    }

    test::ScratchFolder folder;
    const auto mp3 = folder.file ("tone.mp3");
    // The build supplies the MP3 fixture. Only its rate and sample count are checked, not channels
    // or depth.
    ASSERT_TRUE (juce::File (ORVALIN_MP3_FIXTURE).copyFileTo (mp3));
    const auto run = batch (folder, { "tone.mp3" });
    ASSERT_EQ (run.exitStatus, 0) << run.err;
    const auto out = loadAudioFile (folder.file ("tone_denoised.wav"));
    ASSERT_TRUE (out.succeeded());
    EXPECT_EQ (out.audio.sampleRate, 44100.0);
    EXPECT_EQ (out.audio.buffer.getNumSamples(), loadAudioFile (mp3).audio.buffer.getNumSamples());
}

TEST (BatchTool, NonFiniteInputSamplesNeverReachTheFile)
{
    test::ScratchFolder folder;
    auto audio = test::voiceBuffer (2, 44100.0, 0.6);
    // A NaN and both infinities, stored losslessly in a 32-bit float file.
    audio.setSample (0, 5000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 9000, std::numeric_limits<float>::infinity());
    audio.setSample (1, 9001, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE (test::writeAudioFile (folder.file ("damaged.wav"), FileKind::wav, audio, 44100.0, 32));

    for (const char* dryWet : { "100", "50", "0" })
    {
        // --force lets the second and third runs replace the first run's output. Every blend, from
        // fully processed to DRY / WET 0, must leave every sample finite.
        const auto run =
            batch (folder, { "--declick", "--depop", "--deess", "--force", "--dry-wet", dryWet, "damaged.wav" });
        ASSERT_EQ (run.exitStatus, 0) << run.err;
        const auto out = loadAudioFile (folder.file ("damaged_denoised.wav"));
        ASSERT_TRUE (out.succeeded());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.audio.buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.audio.buffer.getSample (c, i)))
                    << "DRY / WET " << dryWet << ", channel " << c << ", sample " << i;
    }
}

TEST (BatchTool, UsageErrorsExitWithTwoAndWriteNothing)
{
    // Each case breaks one rule: an unknown option, SENS 101 or NaN, CUT 39, OUTPUT 24.5 (24 is
    // accepted), DRY / WET -1, an unknown preset, -1 threads, a reversed or negative or unparsable
    // range, one -o file for several inputs, or a missing noise file.
    const std::vector<std::vector<std::string>> cases = {
        {},
        { "--bogus", "in.wav" },
        { "--sens", "101", "in.wav" },
        { "--sens", "nan", "in.wav" },
        { "--cut", "39", "in.wav" },
        { "--output-gain", "24.5", "in.wav" },
        { "--dry-wet", "-1", "in.wav" },
        { "--preset", "loud", "in.wav" },
        { "--threads", "-1", "in.wav" },
        { "--noise-range", "2-1", "in.wav" },
        { "--noise-range", "-1-2", "in.wav" },
        { "--noise-range", "abc", "in.wav" },
        { "-o", "in.wav", "in.wav", "in.wav" }, // several inputs need a folder
        { "--noise-file", "missing.wav", "in.wav" },
    };
    for (const auto& args : cases)
    {
        test::ScratchFolder folder;
        voiceFile (folder, "in.wav");
        const auto run = batch (folder, args);
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_EQ (run.exitStatus, 2) << joined << run.err;
        EXPECT_FALSE (run.err.empty()) << joined;
        // The folder must still hold only the input; a usage error writes nothing at all.
        EXPECT_EQ (folder.fileNames(), juce::StringArray ("in.wav")) << joined;
    }
}

TEST (BatchTool, HelpAndVersion)
{
    test::ScratchFolder folder;
    const auto help = batch (folder, { "--help" });
    EXPECT_EQ (help.exitStatus, 0);
    EXPECT_TRUE (juce::String (help.out).contains ("Usage: orvalin-batch [OPTIONS] INPUT..."));
    EXPECT_TRUE (juce::String (help.out).contains ("--noise-range START-END"));

    const auto version = batch (folder, { "--version" });
    EXPECT_EQ (version.exitStatus, 0);
    // The version output must be exactly one line, with its newline.
    EXPECT_EQ (version.out, "orvalin-batch 2.0.0\n");
}

TEST (BatchTool, QuietPrintsOnlyErrors)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav");
    auto run = batch (folder, { "-q", "take.wav" });
    EXPECT_EQ (run.exitStatus, 0);
    EXPECT_EQ (run.err, "");
    EXPECT_EQ (run.out, "");

    // The first run left take_denoised.wav, so without --force take.wav now fails too. Even in
    // quiet mode both errors print, in input order, in exactly this form.
    run = batch (folder, { "--quiet", "take.wav", "missing.wav" });
    EXPECT_EQ (run.exitStatus, 1);
    EXPECT_EQ (run.err,
               "orvalin-batch: take.wav: the output "
                   + folder.file ("take_denoised.wav").getFullPathName().quoted().toStdString()
                   + " already exists (use --force to replace it)\norvalin-batch: missing.wav: no such file\n");
}

TEST (BatchTool, DrawsAProgressBarOnATerminal)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav");
    // Unlike batch, this call passes true to runProgram. The progress text checked below is what
    // the tool draws on a terminal, together with the per-file summary.
    const auto run = test::runProgram (batchTool, { "take.wav" }, folder.path().getFullPathName().toStdString(), true);
    EXPECT_EQ (run.exitStatus, 0);
    EXPECT_TRUE (juce::String (run.err).contains ("[1/1] take.wav [")) << run.err;
    EXPECT_TRUE (juce::String (run.err).contains ("100%")) << run.err;
    EXPECT_TRUE (juce::String (run.err).contains ("take.wav -> ")) << run.err;
}

TEST (BatchTool, AFileNameThatIsNotUtf8IsReportedEscapedAndTheBatchGoesOn)
{
    test::ScratchFolder folder;
    const auto good = voiceFile (folder, "good.wav", FileKind::wav, 1);
    // A name that is not valid UTF-8. The report must escape the invalid byte, double the
    // backslash, and mark the entry with input_escaped; the valid name after it carries no such
    // key.
    const std::string badName = "take\xff\\x.wav"; // a stray byte, and a backslash that must survive
    std::filesystem::copy_file (good.getFullPathName().toStdString(),
                                folder.path().getFullPathName().toStdString() + "/" + badName);

    const auto run = batch (folder, { "--json", badName, "good.wav" });
    const auto lines = run.outLines();
    ASSERT_EQ (lines.size(), 2u) << run.out << run.err;
    const auto first = json::parse (lines[0]);
    EXPECT_EQ (first["input"], "take\\xff\\\\x.wav");
    EXPECT_EQ (first["input_escaped"], true);
    EXPECT_EQ (first["ok"], false);
    EXPECT_TRUE (has (first["error"].get<std::string>(), "not valid UTF-8")) << first["error"];
    const auto second = json::parse (lines[1]);
    EXPECT_EQ (second["input"], "good.wav");
    EXPECT_FALSE (second.contains ("input_escaped"));
    EXPECT_EQ (second["ok"], true);
}

TEST (BatchTool, ForceNeverReplacesSomethingThatIsNotARegularFile)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav", FileKind::wav, 1);
    const auto fifo = folder.file ("take_denoised.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // --force replaces only regular files, so the FIFO makes this input fail with status 1.
    const auto run = batch (folder, { "--force", "take.wav" });
    EXPECT_EQ (run.exitStatus, 1);
    EXPECT_TRUE (has (run.err, "is not a regular file")) << run.err;
    struct stat info
    {
    };
    // stat confirms the FIFO is still in place and is still a FIFO.
    ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}

TEST (BatchTool, AFailedWriteSaysWhy)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav", FileKind::wav, 2);
    test::ProgramRun run;
    {
        // A file-size limit of 32 KB, in force only within this block, makes the roughly 100 KB
        // result fail with EFBIG. The block ends before the checks, so the limit is lifted for
        // them.
        const test::FileSizeLimit smallDisk (32 * 1024); // the result needs about 100 KB
        run = batch (folder, { "take.wav" });
    }
    EXPECT_EQ (run.exitStatus, 1);
    // The message has to give the quoted output path and the reason for EFBIG, and no partial file
    // may remain.
    EXPECT_TRUE (has (run.err, ("could not write \"" + folder.file ("take_denoised.wav").getFullPathName().toStdString()
                                + "\": " + fileErrorReason (EFBIG))
                                   .c_str()))
        << run.err;
    EXPECT_FALSE (folder.file ("take_denoised.wav").exists());
}

TEST (BatchTool, SamplesNearTheFloatLimitRaisedByOutputGainStayFinite)
{
    test::ScratchFolder folder;
    auto audio = test::voiceBuffer (1, 44100.0, 0.6);
    // The samples alternate ±3.0e38, just below the float maximum. +24 dB multiplies them by about
    // 15.85, giving about 4.75e39, which is past what a float can hold.
    for (int i = 1000; i < 1100; ++i)
        audio.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * 3.0e38f);
    ASSERT_TRUE (test::writeAudioFile (folder.file ("loud.wav"), FileKind::wav, audio, 44100.0, 32));

    const auto run = batch (folder, { "--dry-wet", "0", "--output-gain", "24", "loud.wav" });
    ASSERT_EQ (run.exitStatus, 0) << run.err;
    const auto out = loadAudioFile (folder.file ("loud_denoised.wav"));
    ASSERT_TRUE (out.succeeded());
    for (int i = 0; i < out.audio.buffer.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (out.audio.buffer.getSample (0, i))) << i;
    // Out-of-range values come out as the largest finite float with their sign kept, not as
    // infinity.
    EXPECT_EQ (out.audio.buffer.getSample (0, 1000), std::numeric_limits<float>::max());
    EXPECT_EQ (out.audio.buffer.getSample (0, 1001), -std::numeric_limits<float>::max());
}

TEST (BatchTool, ANoiseSourceTooShortToLearnFromIsReplacedAndReported)
{
    test::ScratchFolder folder;
    voiceFile (folder, "take.wav", FileKind::wav, 1);
    juce::AudioBuffer<float> oneSample (1, 1);
    oneSample.setSample (0, 0, 0.01f);
    ASSERT_TRUE (test::writeAudioFile (folder.file ("click.wav"), FileKind::wav, oneSample, 44100.0, 16));

    struct Case
    {
        std::vector<std::string> args;
        const char* warning;
    };
    // A 20 ms range and a one-sample file are both too short to learn noise from. In both cases
    // the tool falls back to automatic noise, and the warning appears in the report and on stderr,
    // starting with the text given.
    const Case cases[] = {
        { { "--noise-range", "0.1-0.12" }, "the noise range is too short" },
        { { "--noise-file", "click.wav" }, "the noise file is too short" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.insert (args.end(), { "--json", "--force", "take.wav" });
        const auto run = batch (folder, args);
        ASSERT_EQ (run.exitStatus, 0) << run.err;
        const auto report = json::parse (run.out);
        EXPECT_EQ (report["noise_source"], "auto") << c.warning;
        EXPECT_GT (report["noise_frames"].get<int>(), 0) << c.warning;
        ASSERT_TRUE (report["noise_warning"].is_string()) << c.warning;
        EXPECT_TRUE (report["noise_warning"].get<std::string>().starts_with (c.warning)) << report["noise_warning"];
        EXPECT_TRUE (has (run.err, (std::string ("take.wav: warning: ") + c.warning).c_str())) << run.err;
    }

    // A 0.4 s range is long enough: the source is "range", the warning is null, and stderr
    // contains no warning.
    const auto plain = batch (folder, { "--json", "--force", "--noise-range", "0.1-0.5", "take.wav" });
    ASSERT_EQ (plain.exitStatus, 0) << plain.err;
    const auto report = json::parse (plain.out);
    EXPECT_EQ (report["noise_source"], "range");
    EXPECT_TRUE (report["noise_warning"].is_null());
    EXPECT_FALSE (has (plain.err, "warning")) << plain.err;
}
