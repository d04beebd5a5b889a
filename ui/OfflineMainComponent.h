#pragma once

#include "KelvaraKnob.h"
#include "MainLayout.h"
#include "WaveformView.h"
#include "engine/ControlMapping.h"
#include "engine/RestorationSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace qarn::offline
{

/** The program's one screen: header with logo, toolbar, waveform, transport row,
    the module columns with their switches and knobs, and the OUTPUT, NOISE SOURCE,
    STARTING POINT and action sections.

    Everything here runs on the message thread.
*/
class OfflineMainComponent : public juce::Component
{
public:
    OfflineMainComponent();
    ~OfflineMainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The bottom panel's layout at the current size; shared by paint and resized. */
    MainLayout computeLayout() const;

    /** The processing settings the controls describe right now. */
    RestorationSettings currentSettings() const;

    /** A switch, a processing knob or a starting point changed. Before the first
        result there is nothing to bring up to date, so it does nothing. */
    void settingsChanged();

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

    bool hasProcessed = false;
    bool listenProcessed = false;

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

    bool knobDragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineMainComponent)
};

} // namespace qarn::offline
