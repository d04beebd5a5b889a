/*
 * Builds every control of the main screen and ties each one to the flow that handles it. The knob
 * table (`knobSetups`) and the button table in `setUpButtons` each drive one loop that styles and
 * adds every entry. The knob table's order is also the order of `knobCaptions`, so caption i
 * always belongs to knob i. `currentSettings` turns the switches, the five processing knobs and
 * the waveform's noise selection into the settings a job runs with. The destructor stops playback
 * first, then the worker, then any background read, before it clears the engine's cache.
 */
#include "OfflineMainComponent.h"
#include "OfflineMainComponentThreads.h"

#include "Logo.h"
#include "Palette.h"

namespace qarn::offline
{

// Holds references, so each array `knobSetups` returns is bound to this component's own knobs and
// is valid only while the component lives.
struct OfflineMainComponent::KnobSetup
{
    KelvaraKnob& knob;
    const KnobRange& range;
    const char* caption;
};

struct OfflineMainComponent::ButtonSetup
{
    enum class Kind
    {
        push,   // an action
        abSide, // ORIGINAL / PROCESSED: text colour follows which side is heard
        toggle  // a module switch
    };

    juce::TextButton& button;
    const char* text;
    Kind kind;
};

namespace
{
juce::Font labelFont() { return juce::Font (12.0f); }
} // namespace

// `readAudio` starts as the real file loader, and `setAudioReader` may replace it later.
OfflineMainComponent::OfflineMainComponent (const RestorationEngine::Limits& engineLimits)
    : engine (engineLimits),
      readAudio ([] (const juce::File& file) { return loadAudioFile (file); }),
      playback (std::make_unique<PlaybackChain>())
{
    // Without a readable logo the header writes the program's name instead.
    logo = loadEmbeddedLogo();

    // The waveform reports a finished selection drag and a click-to-seek back here.
    waveform.onSelectionChanged = [this] { noiseSelectionChanged(); };
    waveform.onSeek = [this] (double seconds) { seekTo (seconds); };
    addAndMakeVisible (waveform);
    setUpKnobs();
    // `setUpKnobs` sets the DRY / WET and OUTPUT values without notification, so no
    // `onValueChange` has run yet; this call pushes their initial values to playback.
    updatePlaybackGains();
    setUpButtons();
    setUpLabels();

    progressBar.setColour (juce::ProgressBar::backgroundColourId, palette::panel);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, palette::accent);
    // `addChildComponent` adds the bar hidden; `startProcessing` shows it.
    addChildComponent (progressBar); // shown only while a job runs

    // `listenProcessed` starts false, so ORIGINAL starts highlighted and PROCESSED muted.
    updateABColours();
    setSize (1100, 780);
}

OfflineMainComponent::~OfflineMainComponent()
{
    // Runs first so that the audio device no longer reads the buffers freed below.
    shutDownPlayback();

    if (worker != nullptr)
    {
        // Setting the flag lets the engine return at its next check; `stopThread` then waits up to
        // 4 seconds. Any result the worker had already stored is dropped.
        cancelRequested = true;
        worker->stopThread (4000);
        pendingResult = nullptr;
        worker = nullptr;
    }
    // A read cannot be interrupted; it ends on its own once the file is read.
    if (loadJob != nullptr)
        loadJob->waitForThreadToExit (-1);
    loadJob = nullptr;

    // Runs only after both threads are gone, so neither can still be using the cache.
    engine.clearCache();
    chooser = nullptr;
}

// The order matters beyond setup: `setUpLabels` gives caption i to knob i, and the layout places
// `knobCaptions[i]` beside the matching knob. The two AMOUNT entries are the DE-NOISE and DE-ESS
// knobs.
std::array<OfflineMainComponent::KnobSetup, 7> OfflineMainComponent::knobSetups()
{
    return { {
        { sensKnob, knobs::sens, "SENS" },
        { cutKnob, knobs::cut, "CUT" },
        { amountKnob, knobs::denoiseAmount, "AMOUNT" },
        { smoothingKnob, knobs::smoothing, "SMOOTHING" },
        { deEssAmountKnob, knobs::deessAmount, "AMOUNT" },
        { dryWetKnob, knobs::dryWet, "DRY / WET" },
        { outputKnob, knobs::outputDb, "OUTPUT" },
    } };
}

// Only these five knobs feed `currentSettings`; DRY / WET and OUTPUT are left out because they
// never require a re-process.
std::array<KelvaraKnob*, 5> OfflineMainComponent::processingKnobs()
{
    return { &sensKnob, &cutKnob, &amountKnob, &smoothingKnob, &deEssAmountKnob };
}

void OfflineMainComponent::setUpKnobs()
{
    for (auto& setup : knobSetups())
    {
        setup.knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        setup.knob.setRange (setup.range.minimum, setup.range.maximum, setup.range.step);
        // Silent, so that construction never triggers `settingsChanged` or a gain update.
        setup.knob.setValue (setup.range.initial, juce::dontSendNotification);
        setup.knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        addAndMakeVisible (setup.knob);
    }

    // DRY / WET and OUTPUT only blend and scale what is heard and saved: they
    // act at once and never re-process.
    dryWetKnob.onValueChange = [this] { updatePlaybackGains(); };
    outputKnob.onValueChange = [this] { updatePlaybackGains(); };

    // A drag (or a wheel turn, which the slider wraps in a drag) asks for new
    // settings once, when it ends; a change without a gesture, such as a typed
    // value, asks at once.
    for (auto* knob : processingKnobs())
    {
        knob->onDragStart = [this] { knobDragging = true; };
        knob->onDragEnd = [this]
        {
            knobDragging = false;
            settingsChanged();
        };
        // During a drag from 50 to 70, every intermediate value arrives here with `knobDragging`
        // true and is ignored. `onDragEnd` then reports the change once. A typed value arrives
        // with `knobDragging` false and is reported at once.
        knob->onValueChange = [this]
        {
            if (! knobDragging)
                settingsChanged();
        };
    }
}

void OfflineMainComponent::setUpButtons()
{
    using Kind = ButtonSetup::Kind;
    // The `Kind` of an entry decides only its styling; the actions are attached after the loop.
    const ButtonSetup buttons[] = {
        { openButton, "OPEN", Kind::push },
        { processButton, "PROCESS", Kind::push },
        { saveButton, "SAVE", Kind::push },
        { clearButton, "CLEAR", Kind::push },
        { noiseFileButton, "NOISE FILE", Kind::push },
        { playButton, "PLAY", Kind::push },
        { originalButton, "ORIGINAL", Kind::abSide },
        { processedButton, "PROCESSED", Kind::abSide },
        { deClickToggle, "DE-CLICK", Kind::toggle },
        { dePopToggle, "DE-POP", Kind::toggle },
        { deEssToggle, "DE-ESS", Kind::toggle },
        { naturalButton, "NATURAL", Kind::push },
        { standardButton, "STANDARD", Kind::push },
        { strongButton, "STRONG", Kind::push },
    };

    for (const auto& setup : buttons)
    {
        auto& button = setup.button;
        button.setButtonText (setup.text);
        // Only the module switches keep a toggle state. Their click goes to `settingsChanged`,
        // which does nothing before the first result exists.
        if (setup.kind == Kind::toggle)
        {
            button.setClickingTogglesState (true);
            button.setToggleState (false, juce::dontSendNotification);
            button.setColour (juce::TextButton::buttonOnColourId, palette::toggleOn);
            button.setColour (juce::TextButton::textColourOnId, palette::highlight);
            button.onClick = [this] { settingsChanged(); };
        }
        button.setColour (juce::TextButton::buttonColourId, palette::panel);
        button.setColour (juce::ComboBox::outlineColourId, palette::line); // the outline buttons are drawn with
        // The A/B buttons' text colour is left to `updateABColours`, which the constructor calls
        // once this setup is done.
        if (setup.kind != Kind::abSide)
            button.setColour (juce::TextButton::textColourOffId,
                              setup.kind == Kind::toggle ? palette::mutedText : palette::primaryText);
    }

    // Push and A/B buttons get their actions here; the switches keep the handler set in the loop.
    openButton.onClick = [this] { chooseInputFile(); };
    processButton.onClick = [this] { startProcessing(); };
    saveButton.onClick = [this] { chooseSaveFile(); };
    noiseFileButton.onClick = [this] { chooseNoiseFile(); };
    clearButton.onClick = [this] { clearNoiseSource(); };
    playButton.onClick = [this] { playClicked(); };
    originalButton.onClick = [this] { listenToOriginal(); };
    processedButton.onClick = [this] { listenToProcessed(); };
    naturalButton.onClick = [this] { applyStartingPoint (StartingPoint::natural); };
    standardButton.onClick = [this] { applyStartingPoint (StartingPoint::standard); };
    strongButton.onClick = [this] { applyStartingPoint (StartingPoint::strong); };

    // Nothing to process, save, play or compare until a file is loaded and processed.
    for (auto* button : { &processButton, &saveButton, &playButton, &processedButton })
        button->setEnabled (false);

    for (const auto& setup : buttons)
        addAndMakeVisible (setup.button);
}

void OfflineMainComponent::setUpLabels()
{
    // Gives every label the same font and adds it; `messageLabel`'s colour is later changed by
    // `showMessage`.
    const auto setUp = [this] (juce::Label& label, const juce::String& text, juce::Colour colour)
    {
        label.setText (text, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, colour);
        label.setFont (labelFont());
        addAndMakeVisible (label);
    };

    setUp (fileLabel, "Drag an audio file here (WAV/MP3/FLAC/AIFF/OGG), or Open", palette::mutedText);
    setUp (messageLabel, {}, palette::secondaryText);
    messageLabel.setMinimumHorizontalScale (0.75f); // squeeze a little before cutting a message short
    setUp (noiseLabel, "Noise: auto (whole file) - drag a noise-only region, or load a Noise File",
           palette::secondaryText);
    setUp (timeLabel, "0:00 / 0:00", palette::mutedText);

    const auto setups = knobSetups();
    // Both arrays have seven entries, so index i covers every knob exactly once.
    for (size_t i = 0; i < knobCaptions.size(); ++i)
    {
        setUp (knobCaptions[i], setups[i].caption, palette::mutedText);
        knobCaptions[i].setJustificationType (juce::Justification::centred);
    }
}

MainLayout OfflineMainComponent::computeLayout() const { return computeMainLayout (getLocalBounds()); }

// Reads the switches and the processing knobs, then maps them to settings with
// `settingsFromControls`.
RestorationSettings OfflineMainComponent::currentSettings() const
{
    ControlPositions controls;
    controls.declickEnabled = deClickToggle.getToggleState();
    controls.depopEnabled = dePopToggle.getToggleState();
    controls.deessEnabled = deEssToggle.getToggleState();
    controls.sens = sensKnob.getValue();
    controls.cut = cutKnob.getValue();
    controls.denoiseAmount = amountKnob.getValue();
    controls.smoothing = smoothingKnob.getValue();
    controls.deessAmount = deEssAmountKnob.getValue();

    auto settings = settingsFromControls (controls);
    // `applyNoiseSelection` receives the waveform's selection together with its sample count and
    // rate, so the selected span becomes the noise range a job learns from.
    applyNoiseSelection (settings, waveform.hasSelection, waveform.selectionStart, waveform.selectionEnd,
                         waveform.numSamples, waveform.sampleRate);
    return settings;
}

// Only SENS and SMOOTHING move; every other knob and switch keeps its position.
void OfflineMainComponent::applyStartingPoint (StartingPoint point)
{
    // Both knobs move silently so that the change is reported once, below.
    const auto positions = positionsFor (point);
    sensKnob.setValue (positions.sens, juce::dontSendNotification);
    smoothingKnob.setValue (positions.smoothing, juce::dontSendNotification);
    // Before a result exists this does nothing. After one, it re-processes only if the new
    // positions give a different settings stamp.
    settingsChanged();
}

// PROCESSED is highlighted only when a result exists and is being heard. ORIGINAL is highlighted
// whenever the processed side is not heard. So with `listenProcessed` true but no result, both
// buttons are muted.
void OfflineMainComponent::updateABColours()
{
    originalButton.setColour (juce::TextButton::textColourOffId,
                              listenProcessed ? palette::mutedText : palette::highlight);
    processedButton.setColour (juce::TextButton::textColourOffId,
                               hasProcessed && listenProcessed ? palette::highlight : palette::mutedText);
}

} // namespace qarn::offline
