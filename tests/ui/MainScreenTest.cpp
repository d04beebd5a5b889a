/*
 * Builds a fresh OfflineMainComponent for each test and checks its controls. Controls are found by
 * type and by button text: the count, order and enabled state of buttons, knob ranges and
 * captions, label texts and colours, toggle behaviour, the starting-point buttons, and how
 * `currentSettings` reads knobs, switches and the waveform selection. Expectations indexed by
 * position, including the `KnobIndex` enum, assume `childrenOfType` returns children in the same
 * order each time. `triggerClick` acts through the message loop, so those tests pump messages
 * until the expected state shows.
 */
#include "GuiTestSupport.h"
#include "ui/OfflineMainComponent.h"
#include "ui/Palette.h"

#include <memory>

using namespace qarn::offline;
using namespace qarn::offline::test;
using Rect = juce::Rectangle<int>;

namespace
{
class MainScreenTest : public GuiTest
{
protected:
    // A new screen per test keeps knob values and toggle states set by one test from reaching the
    // next.
    void SetUp() override { screen = std::make_unique<OfflineMainComponent>(); }

    juce::Component* button (const char* text) const
    {
        auto* found = findButton (*screen, text);
        EXPECT_NE (found, nullptr) << text;
        return found;
    }

    std::vector<KelvaraKnob*> knobs() const { return childrenOfType<KelvaraKnob> (*screen); }
    std::vector<juce::Label*> labels() const { return childrenOfType<juce::Label> (*screen); }
    // Takes the first WaveformView child of the screen.
    WaveformView& waveform() const { return *childrenOfType<WaveformView> (*screen).front(); }

    std::unique_ptr<OfflineMainComponent> screen;
};

// Positions in the order `knobs()` returns them. `deEssAmount` is the second knob captioned
// AMOUNT.
enum KnobIndex
{
    sens,
    cut,
    amount,
    smoothing,
    deEssAmount,
    dryWet,
    output
};
} // namespace

TEST_F (MainScreenTest, StartsAt1100By780WithEveryControl)
{
    EXPECT_EQ (screen->getWidth(), 1100);
    EXPECT_EQ (screen->getHeight(), 780);

    const char* texts[] = { "OPEN",      "PROCESS",  "SAVE",   "CLEAR",  "NOISE FILE", "PLAY",     "ORIGINAL",
                            "PROCESSED", "DE-CLICK", "DE-POP", "DE-ESS", "NATURAL",    "STANDARD", "STRONG" };
    const auto buttons = childrenOfType<juce::TextButton> (*screen);
    // Asserting the count first keeps the loop from reading past the `texts` array.
    ASSERT_EQ (buttons.size(), std::size (texts));
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        EXPECT_EQ (buttons[i]->getButtonText(), texts[i]);
        // Exactly these four start disabled; every other button must start enabled.
        const auto startsDisabled = juce::StringArray { "PROCESS", "SAVE", "PLAY", "PROCESSED" }.contains (texts[i]);
        EXPECT_EQ (buttons[i]->isEnabled(), ! startsDisabled) << texts[i];
        EXPECT_TRUE (buttons[i]->isVisible()) << texts[i];
    }

    // The progress bar appears only while a job runs.
    const auto bars = childrenOfType<juce::ProgressBar> (*screen);
    // The screen holds exactly one progress bar.
    ASSERT_EQ (bars.size(), 1u);
    EXPECT_FALSE (bars.front()->isVisible());
}

TEST_F (MainScreenTest, KnobsHaveTheirRangesStartValuesAndCaptions)
{
    struct Expected
    {
        double minimum, maximum, step, start;
        const char* caption;
        const char* text;
    };
    const Expected expected[] = {
        { 0, 100, 1, 90, "SENS", "90 %" },       { 40, 120, 1, 60, "CUT", "60 Hz" },
        { 0, 100, 1, 50, "AMOUNT", "50 %" },     { 0, 100, 1, 70, "SMOOTHING", "70 %" },
        { 0, 100, 1, 50, "AMOUNT", "50 %" },     { 0, 100, 1, 100, "DRY / WET", "100 %" },
        { -24, 24, 0.5, 0, "OUTPUT", "0.0 dB" },
    };
    const auto all = knobs();
    const auto captions = labels();
    ASSERT_EQ (all.size(), std::size (expected));
    // Seven knob captions follow four other labels, so knob i's caption is label 4 + i.
    ASSERT_EQ (captions.size(), 4 + std::size (expected));
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.caption);
        EXPECT_EQ (all[i]->getMinimum(), e.minimum);
        EXPECT_EQ (all[i]->getMaximum(), e.maximum);
        EXPECT_EQ (all[i]->getInterval(), e.step);
        EXPECT_EQ (all[i]->getValue(), e.start);
        // `valueText` adds the unit. OUTPUT, with its 0.5 step, shows one decimal place in dB.
        EXPECT_EQ (all[i]->valueText(), e.text);
        EXPECT_EQ (all[i]->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (captions[4 + i]->getText(), e.caption);
        EXPECT_EQ (captions[4 + i]->getJustificationType(), juce::Justification::centred);
    }
    // Only three knobs' accent colours are pinned to exact ARGB values.
    EXPECT_EQ (all[sens]->accentColour().getARGB(), 0xfff5a623u);
    EXPECT_EQ (all[cut]->accentColour().getARGB(), 0xff4a6070u);
    EXPECT_EQ (all[output]->accentColour().getARGB(), 0xff94a3b8u);
}

TEST_F (MainScreenTest, LabelsStartWithTheirTextsAndColours)
{
    struct Expected
    {
        const char* text;
        juce::Colour colour;
    };
    const Expected expected[] = {
        { "Drag an audio file here (WAV/MP3/FLAC/AIFF/OGG), or Open", palette::mutedText },
        { "", palette::secondaryText },
        { "Noise: auto (whole file) - drag a noise-only region, or load a Noise File", palette::secondaryText },
        { "0:00 / 0:00", palette::mutedText },
    };
    const auto all = labels();
    for (size_t i = 0; i < all.size(); ++i)
    {
        // Every label, not only the four listed, uses a 12-high plain font.
        EXPECT_EQ (all[i]->getFont().getHeight(), 12.0f) << i;
        EXPECT_FALSE (all[i]->getFont().isBold()) << i;
        // Labels past the first four, the knob captions, must use muted text.
        const auto colour = i < std::size (expected) ? expected[i].colour : palette::mutedText;
        EXPECT_EQ (all[i]->findColour (juce::Label::textColourId), colour) << i;
        if (i < std::size (expected))
        {
            EXPECT_EQ (all[i]->getText(), expected[i].text);
        }
    }
}

TEST_F (MainScreenTest, ButtonColoursByKind)
{
    using TB = juce::TextButton;
    for (auto* b : childrenOfType<TB> (*screen))
    {
        SCOPED_TRACE (b->getButtonText());
        EXPECT_EQ (b->findColour (TB::buttonColourId), palette::panel);
        EXPECT_EQ (b->findColour (juce::ComboBox::outlineColourId), palette::line);
    }
    for (const char* text : { "DE-CLICK", "DE-POP", "DE-ESS" })
    {
        auto* toggle = findButton (*screen, text);
        ASSERT_NE (toggle, nullptr);
        EXPECT_TRUE (toggle->getClickingTogglesState());
        EXPECT_FALSE (toggle->getToggleState());
        // Each module switch shows muted text when off and highlight when on, over the toggle-on
        // fill.
        EXPECT_EQ (toggle->findColour (TB::textColourOffId), palette::mutedText);
        EXPECT_EQ (toggle->findColour (TB::textColourOnId), palette::highlight);
        EXPECT_EQ (toggle->findColour (TB::buttonOnColourId), palette::toggleOn);
    }
    for (const char* text :
         { "OPEN", "PROCESS", "SAVE", "CLEAR", "NOISE FILE", "PLAY", "NATURAL", "STANDARD", "STRONG" })
        EXPECT_EQ (findButton (*screen, text)->findColour (TB::textColourOffId), palette::primaryText) << text;

    // Until a result exists the original is what is heard.
    EXPECT_EQ (findButton (*screen, "ORIGINAL")->findColour (TB::textColourOffId), palette::highlight);
    // PROCESSED stays muted until there is a result to hear.
    EXPECT_EQ (findButton (*screen, "PROCESSED")->findColour (TB::textColourOffId), palette::mutedText);
}

TEST_F (MainScreenTest, ModuleSwitchesToggleWhenClicked)
{
    auto* toggle = findButton (*screen, "DE-POP");
    ASSERT_NE (toggle, nullptr);
    // `triggerClick` acts through the message loop, so the state is polled rather than read at
    // once.
    toggle->triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([toggle] { return toggle->getToggleState(); }));
    // `currentSettings` reads the switch's toggle state into `depopEnabled`.
    EXPECT_TRUE (screen->currentSettings().depopEnabled);
    toggle->triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([toggle] { return ! toggle->getToggleState(); }));
    EXPECT_FALSE (screen->currentSettings().depopEnabled);
}

namespace
{
// Counts value-change notifications. It shows that starting points move knobs without sending any.
struct ChangeCounter : public juce::Slider::Listener
{
    int changes = 0;
    void sliderValueChanged (juce::Slider*) override { ++changes; }
};
} // namespace

TEST_F (MainScreenTest, StartingPointsSetSensAndSmoothingOnly)
{
    struct Case
    {
        const char* button;
        double sens;
        float thresholdDb;
    };
    // Each starting point sets SENS to its own value and gives its own click threshold. In every
    // case smoothing goes back to 70, which maps to a denoise smoothing of 0.94.
    const Case cases[] = { { "NATURAL", 15, 16.5f }, { "STANDARD", 42, 13.8f }, { "STRONG", 76, 10.4f } };

    auto all = knobs();
    // Each value differs from its knob's start value, so a starting point that reset any other
    // knob would show.
    const double moved[] = { 33, 100, 20, 12, 10, 30, -6 };
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setValue (moved[i], juce::dontSendNotification);
    // DE-ESS is switched on first, so the test can see that starting points leave switches alone.
    findButton (*screen, "DE-ESS")->setToggleState (true, juce::dontSendNotification);

    ChangeCounter counter;
    // Listeners go only on the two knobs the starting points move.
    all[sens]->addListener (&counter);
    all[smoothing]->addListener (&counter);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        findButton (*screen, c.button)->triggerClick();
        // Waits for SENS to reach the preset value because the click is handled through the
        // message loop.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return all[sens]->getValue() == c.sens; }));
        EXPECT_EQ (all[smoothing]->getValue(), 70.0);
        for (auto i : { cut, amount, deEssAmount, dryWet, output })
            EXPECT_EQ (all[(size_t) i]->getValue(), moved[i]) << "knob " << i;
        EXPECT_TRUE (findButton (*screen, "DE-ESS")->getToggleState());

        const auto settings = screen->currentSettings();
        EXPECT_FLOAT_EQ (settings.click.thresholdDb, c.thresholdDb);
        EXPECT_FLOAT_EQ (settings.denoise.smoothing, 0.94f);
    }
    // Pumps a little longer so any late notification would be counted before the check.
    pumpMessagesFor (20);
    EXPECT_EQ (counter.changes, 0) << "starting points move the knobs without change notifications";
    all[sens]->removeListener (&counter);
    all[smoothing]->removeListener (&counter);
}

TEST_F (MainScreenTest, CurrentSettingsFollowTheControls)
{
    struct Case
    {
        bool declick, depop, deess;
        double sens, cut, amount, smoothing, deEssAmount;
    };
    // The first row is the start values, the second each knob's minimum, the third each maximum,
    // and the last a mixture.
    const Case cases[] = {
        { false, false, false, 90, 60, 50, 70, 50 },
        { true, false, true, 0, 40, 0, 0, 0 },
        { false, true, false, 100, 120, 100, 100, 100 },
        { true, true, true, 42, 87, 73, 15, 64 },
    };
    auto all = knobs();
    for (const auto& c : cases)
    {
        findButton (*screen, "DE-CLICK")->setToggleState (c.declick, juce::dontSendNotification);
        findButton (*screen, "DE-POP")->setToggleState (c.depop, juce::dontSendNotification);
        findButton (*screen, "DE-ESS")->setToggleState (c.deess, juce::dontSendNotification);
        const double values[] = { c.sens, c.cut, c.amount, c.smoothing, c.deEssAmount };
        // The first five knobs in `KnobIndex` order match the order of `values`.
        for (size_t i = 0; i < std::size (values); ++i)
            all[i]->setValue (values[i], juce::dontSendNotification);
        // Playback-only knobs are not processing settings.
        all[dryWet]->setValue (7, juce::dontSendNotification);
        all[output]->setValue (-12, juce::dontSendNotification);

        ControlPositions controls;
        controls.declickEnabled = c.declick;
        controls.depopEnabled = c.depop;
        controls.deessEnabled = c.deess;
        controls.sens = c.sens;
        controls.cut = c.cut;
        controls.denoiseAmount = c.amount;
        controls.smoothing = c.smoothing;
        controls.deessAmount = c.deEssAmount;
        // `settingsFromControls` is the reference mapping. The screen must give the same
        // per-module settings for the same control positions.
        const auto expected = settingsFromControls (controls);
        const auto actual = screen->currentSettings();

        SCOPED_TRACE (juce::String (c.sens) + " / " + juce::String (c.cut));
        EXPECT_EQ (actual.declickEnabled, c.declick);
        EXPECT_EQ (actual.depopEnabled, c.depop);
        EXPECT_EQ (actual.deessEnabled, c.deess);
        // Each module's settings block is compared through `hashFields`, not field by field.
        EXPECT_EQ (hashFields (actual.click), hashFields (expected.click));
        EXPECT_EQ (hashFields (actual.pop), hashFields (expected.pop));
        EXPECT_EQ (hashFields (actual.denoise), hashFields (expected.denoise));
        EXPECT_EQ (hashFields (actual.deess), hashFields (expected.deess));
        // With no waveform selection, the noise range stays at -1 on both ends.
        EXPECT_EQ (actual.noiseRangeStart, -1.0);
        EXPECT_EQ (actual.noiseRangeEnd, -1.0);
    }
}

TEST_F (MainScreenTest, NoiseRangeComesFromTheWaveformSelection)
{
    struct Case
    {
        int numSamples;
        bool hasSelection;
        double a, b;
        double start, end;
    };
    const Case cases[] = {
        { 96000, true, 0.25, 1.5, 0.25, 1.5 }, { 96000, true, 1.5, 0.25, 0.25, 1.5 }, // dragged right to left
        { 96000, true, 0.5, 0.5005, -1, -1 },                                         // 0.5 ms is no region
        { 96000, false, 0.25, 1.5, -1, -1 },                                          // cleared
        { 0, true, 0.25, 1.5, -1, -1 },                                               // nothing loaded
    };
    auto& view = waveform();
    for (const auto& c : cases)
    {
        // The view's fields are set directly, without `setAudio`, so only how `currentSettings`
        // reads them is under test.
        view.numSamples = c.numSamples;
        view.hasSelection = c.hasSelection;
        view.selectionStart = c.a;
        view.selectionEnd = c.b;
        const auto settings = screen->currentSettings();
        EXPECT_EQ (settings.noiseRangeStart, c.start) << c.a << " .. " << c.b;
        EXPECT_EQ (settings.noiseRangeEnd, c.end) << c.a << " .. " << c.b;
    }
}
