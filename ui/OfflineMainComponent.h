#pragma once

#include "KelvaraKnob.h"
#include "MainLayout.h"
#include "SettingsStamp.h"
#include "WaveformView.h"
#include "engine/AudioFileLoading.h"
#include "engine/ControlMapping.h"
#include "engine/RestorationEngine.h"
#include "engine/RestorationSettings.h"
#include "playback/PlaybackChain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qarn::offline
{

/** The program's one screen: header with logo, toolbar, waveform, transport row,
    the module columns with their switches and knobs, and the OUTPUT, NOISE SOURCE,
    STARTING POINT and action sections.

    The behaviour is split by flow, one file each: loading (open, drop, the
    background read of a long file), jobs (PROCESS, automatic re-processing, the
    timer that collects a job), the noise source, playback and saving.

    Everything here runs on the message thread.
*/
class OfflineMainComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    /** The engine's limits are the machine's; tests pass smaller ones. */
    explicit OfflineMainComponent (const RestorationEngine::Limits& engineLimits = {});
    ~OfflineMainComponent() override;

    //==============================================================================
    // Loading (OfflineMainComponentLoading.cpp)

    /** OPEN: the open dialog. */
    void chooseInputFile();
    /** The open dialog's result; the empty File means it was cancelled. */
    void inputFileChosen (const juce::File& file);
    /** The one way a file becomes the input. Ignored while a job or another
        load runs. A quick read completes before this returns; a read that takes
        longer than `loadWaitMs` goes on in the background, shown as "Loading...",
        and the timer completes it. */
    void loadFile (const juce::File& file);

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Reads a whole file. The window reads through loadAudioFile; a test may
        put a slower reader here to see a background load. Called on a
        background thread. */
    using AudioReader = std::function<AudioLoadResult (const juce::File&)>;
    void setAudioReader (AudioReader reader);

    /** How long loadFile waits for a read before it leaves it to the background. */
    static constexpr int loadWaitMs = 1000;

    //==============================================================================
    // Jobs (OfflineMainComponentJobs.cpp)

    /** PROCESS: starts a job, or asks the running one to restart. */
    void startProcessing();

    /** A switch, a processing knob or a starting point changed. Before the first
        result there is nothing to bring up to date, so it does nothing; after
        it, a change that alters the result re-processes. */
    void settingsChanged();

    /** 30 Hz once started: collects a finished job or load, moves the progress
        bar, and keeps the playback display current. */
    void timerCallback() override;

    /** Enables or disables the controls that must not change while a job or a
        load runs. */
    void setProcessingState (bool processing);

    /** Shows one line in the status row, in the error colour when `isError`. */
    void showMessage (const juce::String& text, bool isError);

    /** A job or a background load is in flight. */
    bool isBusy() const noexcept { return worker != nullptr || loadJob != nullptr; }
    /** A result of the loaded file exists. */
    bool hasResult() const noexcept { return hasProcessed; }
    /** The last result, or nullptr. */
    const juce::AudioBuffer<float>* processedAudio() const noexcept { return processedBuffer.get(); }

    //==============================================================================
    // Noise source (OfflineMainComponentNoise.cpp)

    /** NOISE FILE: the open dialog for a noise-only recording. */
    void chooseNoiseFile();
    /** The noise dialog's result; the empty File means it was cancelled. */
    void noiseFileChosen (const juce::File& file);
    /** CLEAR: back to the automatic estimate. */
    void clearNoiseSource();
    /** The waveform's selection changed (end of a drag, new audio, CLEAR). */
    void noiseSelectionChanged();
    /** Names in the noise line the source the next job will use. */
    void refreshNoiseStatus();

    /** Reads a noise print into `buffer` at `rate` through the checked loader;
        false, touching nothing, for a file that cannot be read or that is
        shorter than one analysis frame at the working rate (nothing could be
        learnt from it). */
    static bool readNoisePrint (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate);

    //==============================================================================
    // Saving (OfflineMainComponentSaving.cpp)

    /** SAVE: the save dialog, proposing the input's name + "_denoised.wav". */
    void chooseSaveFile();
    /** The save dialog's result: writes the blend the user hears under PROCESSED. */
    void saveFileChosen (const juce::File& file);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The bottom panel's layout at the current size; shared by paint and resized. */
    MainLayout computeLayout() const;

    /** The processing settings the controls describe right now. */
    RestorationSettings currentSettings() const;

    /** Sets the A/B buttons' text colours from which side is heard. */
    void updateABColours();

    /** Draws one centred section heading (10-point bold) in the top 16 pixels of
        `area`, with a rule on each side where there is room for one. */
    static void drawSectionHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);

    /** Paints the header band of a screen with local bounds `bounds`: the logo,
        or the name as text when there is no logo, and the tagline. */
    static void paintHeader (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::Drawable* logo);

private:
    struct KnobSetup;
    struct ButtonSetup;

    std::array<KnobSetup, 7> knobSetups();
    std::array<KelvaraKnob*, 5> processingKnobs();
    void setUpKnobs();
    void setUpButtons();
    void setUpLabels();
    void applyStartingPoint (StartingPoint point);

    void placeToolbar (juce::Rectangle<int> row);
    void placeTransportRow (juce::Rectangle<int> row);
    void placeModuleRow (const MainLayout& l);
    void placeOutputArea (const MainLayout& l);
    void placeNoiseArea (const MainLayout& l);
    void placeStartArea (const MainLayout& l);
    void placeActionArea (const MainLayout& l);

    class Worker;
    class LoadJob;

    void finishLoading (const juce::File& file, AudioLoadResult& result);
    void collectFinishedLoad();
    void collectFinishedJob();
    SettingsStamp currentStamp() const;

    // Playback (OfflineMainComponentPlayback.cpp)
    void publishSnapshot();
    void ensureAudioReady();
    void pruneRetiredSnapshots();
    void refreshPlaybackDisplay();
    void updateTimeLabel();
    void updatePlaybackGains();
    void startPlaybackOfNewInput();
    void playClicked();
    void listenToOriginal();
    void listenToProcessed();
    void seekTo (double seconds);
    void shutDownPlayback();

    // The input and its result. Shared with playback, which may still read a
    // replaced buffer for a moment.
    std::shared_ptr<juce::AudioBuffer<float>> originalBuffer;
    std::shared_ptr<juce::AudioBuffer<float>> processedBuffer;
    juce::File loadedFile;
    double sampleRate = 48000.0;
    int inputBitDepth = 24;
    bool hasProcessed = false;
    bool listenProcessed = false;

    // The noise print: every channel, at its own rate.
    juce::AudioBuffer<float> noiseFileAudio;
    double noiseFileRate = 0.0;
    bool hasNoiseFile = false;
    juce::String noiseFileName;

    // Jobs. The worker writes its outcome fields before it sets jobFinished;
    // the timer reads them only after seeing it.
    RestorationEngine engine;
    std::unique_ptr<Worker> worker;
    std::unique_ptr<juce::AudioBuffer<float>> pendingResult;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> jobFinished { false };
    std::atomic<float> progressFraction { 0.0f };
    bool jobCancelled = false;
    int resultNoiseFrames = 0;
    bool resultFallback = false;
    std::string resultNoiseWarning;
    std::string jobFailure;
    std::int64_t sourceGeneration = 0;
    bool restartPending = false;
    bool clearCacheAfterJob = false;
    SettingsStamp jobStamp, resultStamp;

    // Loading
    AudioReader readAudio;
    std::unique_ptr<LoadJob> loadJob;

    std::unique_ptr<juce::FileChooser> chooser; // OPEN, NOISE FILE and SAVE share it

    // The device chain; reset first on destruction, so that the device stops
    // calling back before anything it reads goes.
    std::unique_ptr<PlaybackChain> playback;

    std::unique_ptr<juce::Drawable> logo;
    WaveformView waveform;

    KelvaraKnob sensKnob { KelvaraKnob::amber, KelvaraKnob::percent };
    KelvaraKnob cutKnob { KelvaraKnob::steel, KelvaraKnob::hertz };
    KelvaraKnob amountKnob { KelvaraKnob::cyan, KelvaraKnob::percent };
    KelvaraKnob smoothingKnob { KelvaraKnob::violet, KelvaraKnob::percent };
    KelvaraKnob deEssAmountKnob { KelvaraKnob::teal, KelvaraKnob::percent };
    KelvaraKnob dryWetKnob { KelvaraKnob::lime, KelvaraKnob::percent };
    KelvaraKnob outputKnob { KelvaraKnob::slate, KelvaraKnob::decibels };

    juce::TextButton openButton, processButton, saveButton, clearButton, noiseFileButton, playButton;
    juce::TextButton originalButton, processedButton;
    juce::TextButton deClickToggle, dePopToggle, deEssToggle;
    juce::TextButton naturalButton, standardButton, strongButton;

    juce::Label fileLabel, messageLabel, noiseLabel, timeLabel;
    std::array<juce::Label, 7> knobCaptions; // in knob order

    double progressValue = 0.0;
    juce::ProgressBar progressBar { progressValue };

    // The status line is narrow; a message too long for it is shown whole when
    // the mouse rests on it.
    juce::TooltipWindow tooltips { this, 400 };

    bool knobDragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineMainComponent)
};

} // namespace qarn::offline
