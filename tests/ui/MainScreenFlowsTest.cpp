// The main screen's flows driven as a person drives them: loading, PROCESS,
// re-processing on a change, the job's outcome, SAVE and the noise source,
// through the component's own calls and real button clicks.

#include "GuiTestSupport.h"
#include "tests/cli/RunProgram.h"
#include "tests/engine/TestAudioFiles.h"
#include "tests/support/AlsaConfiguration.h"
#include "tests/support/SpeechLike.h"
#include "ui/OfflineMainComponent.h"
#include "ui/Palette.h"

#include "engine/AudioFileLoading.h"
#include "engine/ControlMapping.h"
#include "engine/WavExport.h"

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace qarn::offline;
using namespace qarn::offline::test;

namespace
{
// Sample rate for every generated buffer and written file; the tests also spell out 44100
// literally in the file line, the sample count and the expected save rate, so those move with it.
constexpr double rate = 44100.0;

/** A stereo recording of speech-like sound, channels different. */
juce::AudioBuffer<float> recording (double seconds, std::uint32_t seed = 3)
{
    // Length is the rounded product of seconds and rate, e.g. 4.0 s gives 176400 samples, which
    // the load test checks as 4 * 44100.
    juce::AudioBuffer<float> buffer (2, (int) std::lround (seconds * rate));
    for (int c = 0; c < 2; ++c)
    {
        SpeechLikeOptions o;
        o.sampleRate = rate;
        o.seconds = seconds;
        // Each channel gets its own seed, seed plus channel index, so with the default 3 the left
        // channel uses 3 and the right 4 and the two channels differ.
        o.seed = seed + (std::uint32_t) c;
        const auto x = speechLike (o);
        // Copies no more than the buffer holds, so a generator result longer than the rounded
        // length is cut at the buffer's end.
        buffer.copyFrom (c, 0, x.data(), juce::jmin ((int) x.size(), buffer.getNumSamples()));
    }
    return buffer;
}

// Low-level white noise with no speech, used as a noise print or as a noise-only recording.
juce::AudioBuffer<float> noiseOnly (double seconds, int channels, std::uint32_t seed)
{
    // A seeded generator makes the noise identical on each run, so the print written for the
    // window and read by the batch tool is the same every time.
    juce::Random random ((juce::int64) seed);
    juce::AudioBuffer<float> buffer (channels, (int) std::lround (seconds * rate));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.01f * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

// Bit-exact comparison: shapes must match first, then each channel's raw floats are compared with
// memcmp, so no tolerance is allowed and any rounding difference counts as unequal.
bool samplesEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Fixture for the flow tests: owns a scratch folder, the input file in it and the screen under
// test, plus helpers that find widgets, click, pump the message loop and compute the engine's own
// answer.
class MainScreenFlowsTest : public GuiTest
{
protected:
    void SetUp() override
    {
        // Each test starts with a fresh screen and take.wav, a 4-second stereo 16-bit recording,
        // written into the scratch folder.
        makeScreen();
        input = folder.file ("take.wav");
        ASSERT_TRUE (writeAudioFile (input, FileKind::wav, recording (4.0), rate, 16));
    }

    void makeScreen (const RestorationEngine::Limits& limits = {})
    {
        // Clearing first destroys the old component before the new one is built, so two screens
        // never exist together.
        screen = nullptr;
        screen = std::make_unique<OfflineMainComponent> (limits);
    }

    juce::TextButton& button (const char* text) const
    {
        // Looks the button up by its visible text; when none is found the failure names the text
        // that was sought.
        auto* found = findButton (*screen, text);
        EXPECT_NE (found, nullptr) << text;
        return *found;
    }

    /** A real click: JUCE delivers it through the message queue. */
    static void click (juce::TextButton& target)
    {
        // triggerClick delivers the click through the message queue; the loop dispatches queued
        // messages until none remain, so the click's effects are in place when this returns.
        target.triggerClick();
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }
    void click (const char* text) const { click (button (text)); }

    // Labels are picked by their order among the screen's labels: 0 is the file line, 1 the status
    // message, 2 the noise-source line and 3 the time display.
    juce::Label& label (int index) const { return *childrenOfType<juce::Label> (*screen)[(size_t) index]; }
    juce::String fileText() const { return label (0).getText(); }
    juce::String message() const { return label (1).getText(); }
    juce::Colour messageColour() const { return label (1).findColour (juce::Label::textColourId); }
    juce::String noiseText() const { return label (2).getText(); }
    // Knobs by order: 0 SENS, 1 CUT, 2 AMOUNT, 3 SMOOTHING, 4 the de-ess amount, 5 DRY / WET and 6
    // OUTPUT, matching directResult and the save test.
    KelvaraKnob& knob (int index) const { return *childrenOfType<KelvaraKnob> (*screen)[(size_t) index]; }
    WaveformView& waveform() const { return *childrenOfType<WaveformView> (*screen).front(); }
    bool progressShown() const { return childrenOfType<juce::ProgressBar> (*screen).front()->isVisible(); }

    /** Runs the message loop until no job or load is in flight; records every
        status text seen on the way, each change once. */
    std::vector<juce::String> waitUntilIdle (int timeoutMs = 60000)
    {
        // The current message is recorded before pumping, so a job that shows only "Processing..."
        // and then "Done." yields exactly two entries.
        std::vector<juce::String> seen { message() };
        const bool idle = pumpMessagesUntil (
            [&]
            {
                // Only the last entry is compared, so a message that comes back after another one
                // is recorded again; the predicate runs each time the pump checks it.
                if (message() != seen.back())
                    seen.push_back (message());
                // Idle means isBusy is false, which covers both a running job and a background
                // load.
                return ! screen->isBusy();
            },
            timeoutMs);
        // On timeout the failure is reported and the messages seen so far are still returned.
        EXPECT_TRUE (idle) << "still busy after " << timeoutMs << " ms";
        return seen;
    }

    /** What the engine gives for the file and the current controls, run directly. */
    juce::AudioBuffer<float> directResult (const juce::File& file, double rangeStart = -1.0, double rangeEnd = -1.0,
                                           const LoadedAudio* noise = nullptr) const
    {
        // Rebuilds ControlPositions from the live widgets so the direct run uses exactly the
        // screen's settings; knobs 5 and 6 are not read because DRY / WET and OUTPUT do not enter
        // the engine.
        ControlPositions controls;
        controls.declickEnabled = button ("DE-CLICK").getToggleState();
        controls.depopEnabled = button ("DE-POP").getToggleState();
        controls.deessEnabled = button ("DE-ESS").getToggleState();
        controls.sens = knob (0).getValue();
        controls.cut = knob (1).getValue();
        controls.denoiseAmount = knob (2).getValue();
        controls.smoothing = knob (3).getValue();
        controls.deessAmount = knob (4).getValue();
        auto settings = settingsFromControls (controls);
        const auto loaded = loadAudioFile (file);
        // A negative rangeStart means no region: the flag passed is rangeStart >= 0.0, so the
        // default -1.0 leaves noise learning automatic; the input's sample count and rate let the
        // range be placed in samples.
        applyNoiseSelection (settings, rangeStart >= 0.0, rangeStart, rangeEnd, loaded.audio.buffer.getNumSamples(),
                             loaded.audio.sampleRate);
        RestorationEngine engine;
        JobStatus status;
        // A fresh engine with default limits processes the file; a noise print goes in with its
        // own sample rate, otherwise null and 0.0.
        return engine.process (loaded.audio.buffer, loaded.audio.sampleRate, settings, settings.noiseRangeStart,
                               settings.noiseRangeEnd, {}, &status, noise != nullptr ? &noise->buffer : nullptr,
                               noise != nullptr ? noise->sampleRate : 0.0, nullptr);
    }

    void loadAndProcess()
    {
        // Loads, runs one job and waits; ASSERT_TRUE in a void helper only leaves the helper, so
        // callers go on even when no result was installed.
        screen->loadFile (input);
        click ("PROCESS");
        waitUntilIdle();
        ASSERT_TRUE (screen->hasResult());
    }

    // Declared before screen, so members are destroyed in reverse order: the screen goes first and
    // the files it uses outlive it.
    ScratchFolder folder;
    juce::File input;
    std::unique_ptr<OfflineMainComponent> screen;
};
} // namespace

TEST_F (MainScreenFlowsTest, LoadShowsTheFileAndEnablesProcessingAndListening)
{
    screen->loadFile (input);

    // The file line gives name, sample rate, bit depth, channel count and duration to two
    // decimals.
    EXPECT_EQ (fileText(), "take.wav   44100 Hz  16 bit  2 ch  4.00 s");
    EXPECT_EQ (message(), "Loaded. Drag a noise region if you like, then PROCESS.");
    EXPECT_EQ (messageColour(), palette::secondaryText);
    // With neither a region nor a print, the noise line names automatic learning from the whole
    // file.
    EXPECT_EQ (noiseText(), "Noise: auto (whole file) - drag a noise-only region, or load a Noise File");
    EXPECT_TRUE (button ("PROCESS").isEnabled());
    EXPECT_TRUE (button ("PLAY").isEnabled());
    // SAVE and PROCESSED need a result, so both stay disabled right after a load.
    EXPECT_FALSE (button ("SAVE").isEnabled());
    EXPECT_FALSE (button ("PROCESSED").isEnabled());
    EXPECT_EQ (waveform().numSamples, 4 * 44100);
    EXPECT_EQ (waveform().playheadSeconds, 0.0);
    EXPECT_FALSE (screen->isBusy());
}

TEST_F (MainScreenFlowsTest, ProcessRunsAJobAndInstallsTheResultTheEngineGives)
{
    screen->loadFile (input);
    // With no result yet, a module switch only changes the setting; the next PROCESS picks it up.
    click ("DE-CLICK"); // no result yet: a switch does not start a job
    EXPECT_FALSE (screen->isBusy());

    click ("PROCESS");
    // The job runs in the background: right after the click it is still in flight.
    EXPECT_TRUE (screen->isBusy());
    EXPECT_EQ (message(), "Processing...");
    EXPECT_TRUE (progressShown());
    // During a job every control that would change the input, the settings or the noise source is
    // disabled; PLAY stays usable so listening goes on.
    for (const char* disabled : { "PROCESS", "OPEN", "NOISE FILE", "CLEAR", "DE-CLICK", "DE-POP", "DE-ESS", "NATURAL",
                                  "STANDARD", "STRONG", "SAVE" })
        EXPECT_FALSE (button (disabled).isEnabled()) << disabled;
    EXPECT_TRUE (button ("PLAY").isEnabled());

    waitUntilIdle();
    ASSERT_TRUE (screen->hasResult());
    // The done message ends with the learned noise frame count in parentheses.
    EXPECT_TRUE (message().startsWith ("Done. Play to A/B against the original. (noise frames: ")) << message();
    EXPECT_TRUE (message().endsWith (")"));
    EXPECT_FALSE (progressShown());
    for (const char* enabled : { "PROCESS", "OPEN", "SAVE", "PROCESSED", "DE-CLICK", "STRONG" })
        EXPECT_TRUE (button (enabled).isEnabled()) << enabled;
    // The installed result must equal, bit for bit, what a fresh engine gives for the same file
    // and control positions.
    EXPECT_TRUE (samplesEqual (*screen->processedAudio(), directResult (input)));
}

TEST_F (MainScreenFlowsTest, AChangeAfterAResultReprocessesOnlyWhenTheResultWouldChange)
{
    // DE-CLICK is turned on before loading, so SENS matters for the checks that follow.
    click ("DE-CLICK");
    loadAndProcess();

    // A starting point moves SENS, which DE-CLICK uses: it re-processes;
    // pressing it again changes nothing.
    click ("STRONG");
    EXPECT_TRUE (screen->isBusy());
    waitUntilIdle();
    // The second press sets the values already in force, so the result would not change and no job
    // starts.
    click ("STRONG");
    EXPECT_FALSE (screen->isBusy());

    // SENS belongs to DE-CLICK: once it is off, SENS changes nothing.
    click ("DE-CLICK");
    // Turning DE-CLICK off changes the result, so a job starts.
    EXPECT_TRUE (screen->isBusy());
    waitUntilIdle();
    // sendNotificationSync delivers the change at once, so isBusy can be read on the next line
    // without pumping.
    knob (0).setValue (40.0, juce::sendNotificationSync);
    EXPECT_FALSE (screen->isBusy());

    // DRY / WET and OUTPUT only blend what is heard and saved.
    knob (5).setValue (30.0, juce::sendNotificationSync);
    knob (6).setValue (-6.0, juce::sendNotificationSync);
    // Neither blend knob starts a job.
    EXPECT_FALSE (screen->isBusy());

    // A module switch does.
    click ("DE-ESS");
    EXPECT_TRUE (screen->isBusy());
    waitUntilIdle();
    // The comparison reads the controls as they now are, so the result must reflect every earlier
    // change, the blend knobs aside.
    EXPECT_TRUE (samplesEqual (*screen->processedAudio(), directResult (input)));

    // PROCESS with nothing changed runs the job again.
    click ("PROCESS");
    // A PROCESS click starts a job even when the settings match the installed result.
    EXPECT_TRUE (screen->isBusy());
    waitUntilIdle();
    EXPECT_TRUE (message().startsWith ("Done."));
}

TEST_F (MainScreenFlowsTest, AChangeDuringAJobRestartsItAndTheDoneMessageComesOnce)
{
    // The input is rewritten at 8 seconds so the job lasts long enough for the change to arrive
    // while it runs.
    ASSERT_TRUE (writeAudioFile (input, FileKind::wav, recording (8.0), rate, 16));
    screen->loadFile (input);
    click ("DE-CLICK");
    click ("PROCESS");
    ASSERT_TRUE (screen->isBusy());

    knob (2).setValue (80.0, juce::sendNotificationSync); // AMOUNT, as a typed value: no drag
    const auto seen = waitUntilIdle();

    // Exactly two statuses: the restarted job shows neither a second "Processing..." nor a "Done."
    // for the run it replaced.
    ASSERT_EQ (seen.size(), 2u) << seen.back();
    EXPECT_EQ (seen[0], "Processing...");
    EXPECT_TRUE (seen[1].startsWith ("Done."));
    // The result reflects AMOUNT at 80, not the settings the first run started with.
    EXPECT_TRUE (samplesEqual (*screen->processedAudio(), directResult (input)));
}

TEST_F (MainScreenFlowsTest, GoingBackToTheRunningSettingsWithdrawsARestartOnlyBeforeItWasAskedFor)
{
    ASSERT_TRUE (writeAudioFile (input, FileKind::wav, recording (8.0), rate, 16));
    loadAndProcess();

    // After a result, a change starts a job; turning the knob away and back
    // during it asks for a restart and the cancel stays requested, so the
    // restart still happens: the result then matches the (restored) settings.
    knob (2).setValue (60.0, juce::sendNotificationSync);
    // The first change after a result starts a job on its own.
    ASSERT_TRUE (screen->isBusy());
    knob (2).setValue (70.0, juce::sendNotificationSync);
    knob (2).setValue (60.0, juce::sendNotificationSync);
    const auto seen = waitUntilIdle();
    // Moving away and back still shows one "Processing..." and one "Done.".
    EXPECT_EQ (seen.size(), 2u);
    // directResult reads AMOUNT at 60, so a match shows the final result belongs to the restored
    // settings.
    EXPECT_TRUE (samplesEqual (*screen->processedAudio(), directResult (input)));
}

TEST_F (MainScreenFlowsTest, DropsAreFilteredByExtensionAndIgnoredDuringAJob)
{
    // An upper-case extension checks that the filter ignores case.
    const auto flac = folder.file ("second.FLAC");
    ASSERT_TRUE (writeAudioFile (flac, FileKind::flac, recording (1.0, 9), rate, 16));
    const auto text = folder.file ("notes.txt");
    text.replaceWithText ("not audio");

    // Both lists also hold the text file, so the drag is accepted when one audio path is present;
    // "X.WAV" passes while "x.wav.bak" fails because its last extension is not an audio one.
    EXPECT_TRUE (screen->isInterestedInFileDrag ({ text.getFullPathName(), "X.WAV" }));
    EXPECT_FALSE (screen->isInterestedInFileDrag ({ text.getFullPathName(), "x.wav.bak" }));

    // A text file and an upper-case FLAC: the FLAC loads.
    screen->filesDropped ({ text.getFullPathName(), flac.getFullPathName() }, 10, 10);
    EXPECT_TRUE (fileText().startsWith ("second.FLAC "));

    // Two audio files: only the first.
    screen->filesDropped ({ input.getFullPathName(), flac.getFullPathName() }, 10, 10);
    EXPECT_TRUE (fileText().startsWith ("take.wav "));

    // While a job runs the input stays.
    click ("PROCESS");
    // A drop during a job leaves the input as it was.
    screen->filesDropped ({ flac.getFullPathName() }, 10, 10);
    EXPECT_TRUE (fileText().startsWith ("take.wav "));
    // Waits for the job so the test ends with the screen idle.
    waitUntilIdle();
}

TEST_F (MainScreenFlowsTest, AFileThatCannotBeReadChangesNothingButTheMessage)
{
    loadAndProcess();
    // The pointer is kept so the checks below can show it is the same result object, not just
    // equal contents.
    const auto* resultBefore = screen->processedAudio();
    const auto fileBefore = fileText();

    // Damaged, empty, missing, and a valid file that holds no audio (refused
    // by the window as by the batch tool: there is nothing to restore in it).
    const auto broken = folder.file ("broken.wav"), empty = folder.file ("empty.wav"),
               missing = folder.file ("missing.wav"), noAudio = folder.file ("no-audio.wav");
    // Starts like a WAV header but holds no valid chunks.
    broken.replaceWithText ("RIFF....WAVEjunk");
    // A zero-length file.
    empty.create();
    // A zero-sample buffer gives a well-formed WAV that holds no audio.
    ASSERT_TRUE (writeAudioFile (noAudio, FileKind::wav, juce::AudioBuffer<float> (2, 0), rate, 16));

    for (const auto& file : { broken, empty, missing, noAudio })
    {
        screen->loadFile (file);

        // Each failure reads "Cannot open: <name> (<reason>)" in the error colour.
        EXPECT_TRUE (message().startsWith ("Cannot open: " + file.getFileName() + " (")) << message();
        EXPECT_EQ (messageColour(), palette::errorText);
        EXPECT_EQ (fileText(), fileBefore);
        // The earlier result stays installed, so SAVE stays enabled as well.
        EXPECT_EQ (screen->processedAudio(), resultBefore);
        EXPECT_TRUE (button ("SAVE").isEnabled());
        EXPECT_FALSE (screen->isBusy());
    }
}

TEST_F (MainScreenFlowsTest, ANewFileDropsTheResultAndTheSelection)
{
    loadAndProcess();
    // The selection is set on the view's fields directly, without onSelectionChanged, only to see
    // that a load clears it.
    waveform().hasSelection = true;
    waveform().selectionStart = 0.5;
    waveform().selectionEnd = 1.0;

    // Loading even the same file again drops the result and the selection.
    screen->loadFile (input);
    EXPECT_FALSE (screen->hasResult());
    EXPECT_EQ (screen->processedAudio(), nullptr);
    EXPECT_FALSE (waveform().hasSelection);
    EXPECT_FALSE (button ("SAVE").isEnabled());
    EXPECT_FALSE (button ("PROCESSED").isEnabled());

    // With no result again, a change waits for PROCESS.
    click ("STRONG");
    EXPECT_FALSE (screen->isBusy());
}

TEST_F (MainScreenFlowsTest, AJobThatFailsSaysWhyAndKeepsTheEarlierResult)
{
    // An engine that may use almost no memory.
    RestorationEngine::Limits tiny;
    // A 1 MiB memory limit, low enough that processing the 4-second stereo input fails.
    tiny.availableMemory = 1 << 20;
    makeScreen (tiny);
    screen->loadFile (input);
    click ("PROCESS");
    waitUntilIdle();
    // The failed job installs no result.
    EXPECT_FALSE (screen->hasResult());
    EXPECT_TRUE (message().startsWith ("Processing failed: ")) << message();
    EXPECT_EQ (messageColour(), palette::errorText);
    // After the failure the controls that start work are enabled again, while SAVE stays off
    // without a result.
    EXPECT_TRUE (button ("PROCESS").isEnabled());
    EXPECT_TRUE (button ("OPEN").isEnabled());
    EXPECT_FALSE (button ("SAVE").isEnabled());
}

TEST_F (MainScreenFlowsTest, ASlowReadGoesOnInTheBackgroundLikeAJob)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // The reader blocks until the test sets release, so the load stays in flight for as long as
    // the test needs.
    screen->setAudioReader (
        [&] (const juce::File& file)
        {
            std::unique_lock<std::mutex> lock (mutex);
            // The predicate wait ignores spurious wakeups and still returns if release was set
            // before the wait began.
            released.wait (lock, [&] { return release; });
            return loadAudioFile (file);
        });

    // loadFile returns while the reader is still blocked, showing the read runs off the message
    // thread.
    screen->loadFile (input);
    EXPECT_TRUE (screen->isBusy());
    EXPECT_EQ (message(), "Loading...");
    EXPECT_TRUE (progressShown());
    EXPECT_FALSE (button ("OPEN").isEnabled());
    EXPECT_FALSE (button ("NOISE FILE").isEnabled());

    // Drops and PROCESS wait for the load like they wait for a job.
    const auto other = folder.file ("other.wav");
    ASSERT_TRUE (writeAudioFile (other, FileKind::wav, recording (1.0, 5), rate, 16));
    // Both the drop and startProcessing are issued during the load; the checks after release show
    // both were ignored.
    screen->filesDropped ({ other.getFullPathName() }, 1, 1);
    screen->startProcessing();

    {
        // Set under the mutex the reader waits on, so the change is seen when it wakes.
        std::lock_guard<std::mutex> lock (mutex);
        release = true;
    }
    released.notify_all();
    waitUntilIdle();

    // The loaded file is take.wav, not the dropped one, and no job ran.
    EXPECT_TRUE (fileText().startsWith ("take.wav "));
    EXPECT_EQ (message(), "Loaded. Drag a noise region if you like, then PROCESS.");
    EXPECT_FALSE (progressShown());
    EXPECT_TRUE (button ("OPEN").isEnabled());
    EXPECT_TRUE (button ("PROCESS").isEnabled());
    EXPECT_FALSE (screen->hasResult());
}

TEST_F (MainScreenFlowsTest, SaveWritesTheBlendAtTheInputsShape)
{
    loadAndProcess();
    knob (5).setValue (50.0, juce::sendNotificationSync); // DRY / WET
    knob (6).setValue (-6.0, juce::sendNotificationSync); // OUTPUT

    const auto target = folder.file ("take_denoised.wav");
    // The chooser's callback, called directly so no dialog opens.
    screen->saveFileChosen (target);
    EXPECT_EQ (message(), "Saved: take_denoised.wav");

    const auto saved = loadAudioFile (target);
    ASSERT_TRUE (saved.succeeded());
    // The saved file keeps the input's sample rate and 16-bit depth.
    EXPECT_EQ (saved.audio.sampleRate, rate);
    EXPECT_EQ (saved.audio.bitDepth, 16);

    const auto original = loadAudioFile (input);
    juce::AudioBuffer<float> expected;
    // The expected blend comes from renderOutput with the original, the result, 50 for DRY / WET
    // and -6 for OUTPUT, the values set on the knobs.
    renderOutput (original.audio.buffer, screen->processedAudio(), 50.0, -6.0, expected);
    ASSERT_EQ (saved.audio.buffer.getNumSamples(), expected.getNumSamples());
    // 16-bit files hold the blend to within one step.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < expected.getNumSamples(); i += 97)
            ASSERT_NEAR (saved.audio.buffer.getSample (c, i), expected.getSample (c, i), 1.0 / 32768.0);

    // Saving twice writes the same file; a cancelled dialog writes nothing.
    const auto again = folder.file ("again.wav");
    screen->saveFileChosen (again);
    // Two saves with unchanged settings give byte-identical files.
    EXPECT_EQ (bytesOf (target), bytesOf (again));
    // An empty File is what a cancelled dialog gives; nothing is written and the message still
    // names the previous save.
    screen->saveFileChosen (juce::File());
    EXPECT_EQ (message(), "Saved: again.wav");

    // Into a folder that does not exist.
    screen->saveFileChosen (folder.file ("nowhere").getChildFile ("x.wav"));
    EXPECT_TRUE (message().startsWith ("Save failed: x.wav (")) << message();
    EXPECT_EQ (messageColour(), palette::errorText);
}

//==============================================================================
// The noise source

TEST_F (MainScreenFlowsTest, NoiseSourcePrecedenceAndStatusLine)
{
    const auto print = folder.file ("room.wav");
    // A one-second mono noise print.
    ASSERT_TRUE (writeAudioFile (print, FileKind::wav, noiseOnly (1.0, 1, 11), rate, 16));
    const auto shortPrint = folder.file ("blip.wav");
    // 0.01 s is 441 samples, short enough that the screen refuses it as a print.
    ASSERT_TRUE (writeAudioFile (shortPrint, FileKind::wav, noiseOnly (0.01, 1, 12), rate, 16));
    const auto autoText = juce::String ("Noise: auto (whole file) - drag a noise-only region, or load a Noise File");

    screen->loadFile (input);

    // A region dragged right to left reads in order, two decimals.
    waveform().hasSelection = true;
    waveform().selectionStart = 3.5;
    // The end lies before the start, as a right-to-left drag leaves it.
    waveform().selectionEnd = 1.25;
    waveform().onSelectionChanged();
    EXPECT_EQ (noiseText(), "Noise: selection 1.25s - 3.50s");

    // 1 ms or less is no region.
    waveform().selectionEnd = 3.5005;
    waveform().onSelectionChanged();
    EXPECT_EQ (noiseText(), autoText);

    // A noise print outranks a region dragged after it.
    screen->noiseFileChosen (print);
    // A usable print replaces the status message with its name.
    EXPECT_EQ (message(), "Noise print loaded: room.wav");
    waveform().selectionStart = 0.2;
    waveform().selectionEnd = 0.9;
    waveform().onSelectionChanged();
    // The region dragged after the print is not shown, because the print takes precedence.
    EXPECT_EQ (noiseText(), "Noise: file \"room.wav\"");

    // A print that cannot be used keeps the earlier one.
    for (const auto& bad : { shortPrint, folder.file ("missing.wav") })
    {
        // Both the too-short print and a missing file are refused, and room.wav stays the source.
        screen->noiseFileChosen (bad);
        EXPECT_EQ (message(), "Cannot read noise file: " + bad.getFileName());
        EXPECT_EQ (messageColour(), palette::errorText);
        EXPECT_EQ (noiseText(), "Noise: file \"room.wav\"");
    }

    // A new input keeps the print and drops the region.
    screen->loadFile (input);
    // The region is cleared on load while the noise print stays.
    EXPECT_FALSE (waveform().hasSelection);
    EXPECT_EQ (noiseText(), "Noise: file \"room.wav\"");

    // CLEAR with both: back to automatic.
    waveform().hasSelection = true;
    waveform().selectionStart = 0.2;
    waveform().selectionEnd = 0.9;
    // CLEAR removes the print and the region alike.
    click ("CLEAR");
    EXPECT_FALSE (waveform().hasSelection);
    EXPECT_EQ (noiseText(), autoText);
}

TEST_F (MainScreenFlowsTest, AJobLearnsTheNoiseFromTheSourceTheLineNames)
{
    const auto print = folder.file ("room.wav");
    ASSERT_TRUE (writeAudioFile (print, FileKind::wav, noiseOnly (1.5, 1, 11), rate, 16));
    // Loaded once here so the same print can be handed to directResult.
    const auto noise = loadAudioFile (print);

    screen->loadFile (input);
    waveform().hasSelection = true;
    waveform().selectionStart = 2.5;
    // Dragged right to left; the direct run receives the ordered range 0.5 to 2.5 s.
    waveform().selectionEnd = 0.5;
    waveform().onSelectionChanged();
    click ("PROCESS");
    waitUntilIdle();
    EXPECT_TRUE (samplesEqual (*screen->processedAudio(), directResult (input, 0.5, 2.5)));

    // The selection alone does not re-process; the next PROCESS takes the print.
    screen->noiseFileChosen (print);
    // Choosing a print after a result does not start a job.
    EXPECT_FALSE (screen->isBusy());
    click ("PROCESS");
    waitUntilIdle();
    // The result matches a direct run given both the range and the print, so the print is what the
    // job learned from.
    EXPECT_TRUE (samplesEqual (*screen->processedAudio(), directResult (input, 0.5, 2.5, &noise.audio)));
    // It also differs from the range-only run, so the print really changed the output.
    EXPECT_FALSE (samplesEqual (*screen->processedAudio(), directResult (input, 0.5, 2.5)));
}

TEST_F (MainScreenFlowsTest, TheWindowSavesWhatTheBatchToolWritesForEachNoiseSource)
{
    const auto print = folder.file ("room.wav");
    ASSERT_TRUE (writeAudioFile (print, FileKind::wav, noiseOnly (1.5, 1, 11), rate, 16));
    // The batch tool runs in the scratch folder, so the relative names take.wav and room.wav
    // resolve there.
    const auto folderPath = folder.path().getFullPathName().toStdString();

    struct Case
    {
        const char* name;
        bool usePrint, useRegion;
        std::vector<std::string> options;
    };
    // Each case lists the batch options that name its noise source; automatic needs none.
    const Case cases[] = {
        { "auto", false, false, {} },
        { "region", false, true, { "--noise-range", "0.5-2.5" } },
        { "print", true, false, { "--noise-file", "room.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh screen for each case, so a print chosen in one case does not carry into the
        // next.
        makeScreen();
        screen->loadFile (input);
        click ("DE-CLICK");
        // DE-CLICK on and AMOUNT at 70 on the screen match --declick and --amount 70 given to the
        // batch tool.
        knob (2).setValue (70.0, juce::sendNotificationSync);
        if (c.useRegion)
        {
            waveform().hasSelection = true;
            waveform().selectionStart = 2.5;
            waveform().selectionEnd = 0.5;
            waveform().onSelectionChanged();
        }
        if (c.usePrint)
            screen->noiseFileChosen (print);
        click ("PROCESS");
        waitUntilIdle();
        const auto fromWindow = folder.file (juce::String ("window-") + c.name + ".wav");
        screen->saveFileChosen (fromWindow);

        auto args = c.options;
        const auto fromBatch = juce::String ("batch-") + c.name + ".wav";
        for (const char* option : { "-q", "--declick", "--amount", "70", "-o" })
            args.push_back (option);
        args.push_back (fromBatch.toStdString());
        args.push_back ("take.wav");
        // ORVALIN_BATCH_TOOL is the path of the batch tool to run; its stderr is shown if it
        // fails.
        const auto run = runProgram (ORVALIN_BATCH_TOOL, args, folderPath);
        ASSERT_EQ (run.exitStatus, 0) << run.err;
        // The window's save must equal the batch tool's file byte for byte.
        EXPECT_EQ (bytesOf (fromWindow), bytesOf (folder.file (fromBatch)));
    }
}

//==============================================================================
// Listening

TEST_F (MainScreenFlowsTest, WithoutAnOutputDevicePlaySaysWhyAndStaysPlay)
{
    // Audio configured with no output card for the life of this object.
    AlsaConfiguration alsa (AlsaConfiguration::missingCard);
    makeScreen();
    screen->loadFile (input);
    // The time display shows position and length as m:ss; the 4-second input gives 0:04.
    EXPECT_EQ (label (3).getText(), "0:00 / 0:04");

    click ("PLAY");
    EXPECT_TRUE (message().startsWith ("No audio output: ")) << message();
    EXPECT_GT (message().length(), juce::String ("No audio output: ").length());
    EXPECT_EQ (messageColour(), palette::errorText);
    // Pumps 100 ms so a late state change would show; the button text must still be PLAY.
    pumpMessagesFor (100);
    EXPECT_EQ (button ("PLAY").getButtonText(), "PLAY");

    // Everything else goes on working.
    click ("PROCESS");
    waitUntilIdle();
    // Processing works without an output device.
    EXPECT_TRUE (screen->hasResult());
    screen = nullptr; // before ALSA's configuration goes
}

TEST_F (MainScreenFlowsTest, PlayFollowsTheTransportAndTheABChoiceFollowsTheResult)
{
    // Audio configured with an output device that plays into nothing.
    AlsaConfiguration alsa (AlsaConfiguration::nullDevice);
    makeScreen();
    screen->loadFile (input);
    auto& play = button ("PLAY"); // its text turns to STOP while playing

    // A click on the waveform before anything played opens the device and
    // moves the playhead without playing.
    waveform().onSeek (2.0);
    EXPECT_NEAR (waveform().playheadSeconds, 2.0, 1e-3);
    EXPECT_EQ (label (3).getText(), "0:02 / 0:04");
    EXPECT_EQ (play.getButtonText(), "PLAY");

    click (play);
    // While playing the button reads STOP, and the playhead moves on past 2.05 s from the seek
    // point.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return play.getButtonText() == "STOP"; }, 5000));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return waveform().playheadSeconds > 2.05; }, 5000));
    click (play);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return play.getButtonText() == "PLAY"; }, 5000));

    // A result switches to PROCESSED; ORIGINAL switches back; a new file
    // returns to ORIGINAL with PROCESSED unavailable.
    const auto highlighted = [&] (const char* text)
    { return button (text).findColour (juce::TextButton::textColourOffId) == palette::highlight; };
    EXPECT_TRUE (highlighted ("ORIGINAL"));
    click ("PROCESS");
    waitUntilIdle();
    // A new result switches listening to PROCESSED.
    EXPECT_TRUE (highlighted ("PROCESSED"));
    EXPECT_FALSE (highlighted ("ORIGINAL"));
    click ("ORIGINAL");
    EXPECT_TRUE (highlighted ("ORIGINAL"));
    click ("PROCESSED");
    EXPECT_TRUE (highlighted ("PROCESSED"));

    click (play);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return play.getButtonText() == "STOP"; }, 5000));
    screen->loadFile (input);
    // Loading a file while playing stops playback, resets the playhead to zero and returns to
    // ORIGINAL.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return play.getButtonText() == "PLAY"; }, 5000));
    EXPECT_TRUE (highlighted ("ORIGINAL"));
    EXPECT_FALSE (button ("PROCESSED").isEnabled());
    EXPECT_EQ (waveform().playheadSeconds, 0.0);
    screen = nullptr; // before ALSA's configuration goes
}

TEST_F (MainScreenFlowsTest, ARegionTooShortToLearnFromIsReplacedAndTheDoneMessageSaysSo)
{
    screen->loadFile (input);
    waveform().hasSelection = true;
    waveform().selectionStart = 0.5;
    waveform().selectionEnd = 0.51; // a region, but shorter than one analysis frame
    waveform().onSelectionChanged();
    // The line still shows the short region with two decimals.
    EXPECT_EQ (noiseText(), "Noise: selection 0.50s - 0.51s");

    click ("PROCESS");
    waitUntilIdle();
    EXPECT_TRUE (message().startsWith ("Done. Play to A/B against the original. (noise frames: ")) << message();
    // The done message notes that the region was too short.
    EXPECT_TRUE (message().contains ("too short")) << message();
    // The result equals the direct run with no range, so the short region was replaced by
    // automatic learning.
    EXPECT_TRUE (samplesEqual (*screen->processedAudio(), directResult (input)));
}
