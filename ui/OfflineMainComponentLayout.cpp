/*
 * Places every child of the main screen on each resize. `resized` cuts fixed strips from the local
 * bounds: the painted header (44) and the toolbar (40) from the top, then the bottom panel (332)
 * and the transport row (44) from the bottom. The waveform fills the rest, inset by 16 and 8.
 * Within the bottom panel, the section rectangles come from `computeLayout`, and each `place...`
 * method fills one section. For example, at 1100 x 780 the waveform's area is 780 - 44 - 40 - 332
 * - 44 = 320 tall, or 304 after the inset.
 */
#include "OfflineMainComponent.h"

// Where every child of the main screen sits. The bottom panel's sections come
// from computeLayout(); the strips above it are cut here from the top and bottom.

namespace qarn::offline
{

namespace
{
constexpr int headerHeight = 44;
constexpr int toolbarHeight = 40;
constexpr int bottomPanelHeight = 332;
constexpr int transportHeight = 44;
constexpr int headingStrip = 16;
constexpr int captionHeight = 18;
// Caps every knob's side, and sets the height of the OUTPUT block (90 + 18 for its caption).
constexpr int largestKnob = 90;

// The width is at most 96 and 6 less than the column, and never below 0. The height is at most 22.
// The result is centred in the row. Example: a 200-wide column gives 96; an 80-wide column gives
// 74; a 4-wide column gives 0.
juce::Rectangle<int> toggleBounds (juce::Rectangle<int> row, int columnWidth)
{
    const auto width = juce::jmin (columnWidth - 6, 96);
    const auto height = juce::jmin (22, row.getHeight());
    return { row.getX() + (row.getWidth() - juce::jmax (width, 0)) / 2, row.getY() + (row.getHeight() - height) / 2,
             juce::jmax (width, 0), height };
}

// The side is the smallest of the space's height, its width and 90, so the square always fits and
// is centred.
juce::Rectangle<int> knobSquare (juce::Rectangle<int> space)
{
    const auto side = juce::jmin (space.getHeight(), space.getWidth(), largestKnob);
    return layout::centred (space, side, side);
}

// One module column: heading strip (painted), a row for the module's switch,
// the caption at the bottom and the knob in between.
void placeModuleColumn (juce::Rectangle<int> column, juce::Component* toggle, juce::Component& knob,
                        juce::Component& caption)
{
    // Leaves room for the heading that paint draws in the same top 16 pixels.
    layout::takeTop (column, headingStrip);
    // The 26-pixel row is taken even when there is no switch, so the two DE-NOISE knobs line up
    // with the knobs of the other columns.
    const auto toggleRow = layout::takeTop (column, 26);
    if (toggle != nullptr)
        toggle->setBounds (toggleBounds (toggleRow, column.getWidth()));
    // The caption is cut before the knob, so the knob gets only what lies between the switch row
    // and the caption.
    caption.setBounds (layout::takeBottom (column, captionHeight));
    knob.setBounds (knobSquare (column));
}
} // namespace

void OfflineMainComponent::resized()
{
    auto area = getLocalBounds();
    layout::takeTop (area, headerHeight);
    placeToolbar (layout::takeTop (area, toolbarHeight));
    // Only discarded here; `computeLayout` derives the panel's sections from the full bounds on
    // its own, and removing it keeps the transport row just above the panel.
    layout::takeBottom (area, bottomPanelHeight);
    placeTransportRow (layout::takeBottom (area, transportHeight));
    waveform.setBounds (area.reduced (16, 8));

    const auto l = computeLayout();
    placeModuleRow (l);
    placeOutputArea (l);
    placeNoiseArea (l);
    placeStartArea (l);
    placeActionArea (l);
}

void OfflineMainComponent::placeToolbar (juce::Rectangle<int> row)
{
    row = row.reduced (16, 6);
    openButton.setBounds (layout::takeLeft (row, 120).reduced (0, 2));
    layout::takeLeft (row, 12);
    fileLabel.setBounds (row);
}

void OfflineMainComponent::placeTransportRow (juce::Rectangle<int> row)
{
    row = row.reduced (16, 6);
    playButton.setBounds (layout::takeLeft (row, 90).reduced (0, 2));
    layout::takeLeft (row, 12);
    timeLabel.setBounds (layout::takeLeft (row, 120));

    // A 240-wide group at the right edge: ORIGINAL 115, a gap of 10, then PROCESSED in the
    // remaining 115.
    auto group = layout::takeRight (row, 240);
    originalButton.setBounds (layout::takeLeft (group, 115).reduced (0, 2));
    layout::takeLeft (group, 10);
    processedButton.setBounds (group.reduced (0, 2));
}

void OfflineMainComponent::placeModuleRow (const MainLayout& l)
{
    placeModuleColumn (l.moduleColumns[0], &deClickToggle, sensKnob, knobCaptions[0]);
    placeModuleColumn (l.moduleColumns[1], &dePopToggle, cutKnob, knobCaptions[1]);

    // DE-NOISE always runs, so its column has no switch; it holds two knobs.
    auto denoise = l.moduleColumns[2];
    // The left `moduleUnit` of the column holds AMOUNT; SMOOTHING gets whatever width remains.
    placeModuleColumn (layout::takeLeft (denoise, l.moduleUnit), nullptr, amountKnob, knobCaptions[2]);
    placeModuleColumn (denoise, nullptr, smoothingKnob, knobCaptions[3]);

    placeModuleColumn (l.moduleColumns[3], &deEssToggle, deEssAmountKnob, knobCaptions[4]);
}

void OfflineMainComponent::placeOutputArea (const MainLayout& l)
{
    constexpr int blockHeight = largestKnob + captionHeight;
    auto area = l.outputArea;
    layout::takeTop (area, headingStrip);
    const auto rest = area.getHeight();
    // Centres the 108-tall block vertically, with the offset clamped to between 0 and the height
    // that remains. Example: 200 remaining gives a 46-pixel top gap; 80 remaining gives 0, so the
    // block starts at the top.
    layout::takeTop (area, juce::jlimit (0, rest, (rest - blockHeight) / 2));
    auto knobStrip = layout::takeTop (area, blockHeight);
    auto captionStrip = layout::takeBottom (knobStrip, captionHeight);

    // DRY / WET and its caption take the left `moduleUnit`; OUTPUT takes the rest of both strips.
    const auto leftWidth = l.moduleUnit;
    dryWetKnob.setBounds (knobSquare (layout::takeLeft (knobStrip, leftWidth)));
    knobCaptions[5].setBounds (layout::takeLeft (captionStrip, leftWidth));
    outputKnob.setBounds (knobSquare (knobStrip));
    knobCaptions[6].setBounds (captionStrip);
}

void OfflineMainComponent::placeNoiseArea (const MainLayout& l)
{
    noiseLabel.setBounds (l.noiseLabelRow);
    auto row = l.noiseButtonRow;
    noiseFileButton.setBounds (layout::takeLeft (row, 120));
    layout::takeLeft (row, 10);
    clearButton.setBounds (layout::takeLeft (row, 90));
}

void OfflineMainComponent::placeStartArea (const MainLayout& l)
{
    auto block = l.startButtonBlock;
    naturalButton.setBounds (layout::takeTop (block, 26));
    layout::takeTop (block, 6);
    standardButton.setBounds (layout::takeTop (block, 26));
    layout::takeTop (block, 6);
    strongButton.setBounds (layout::takeTop (block, 26));
}

void OfflineMainComponent::placeActionArea (const MainLayout& l)
{
    // Button row 40, gap 8, progress bar 18, gap 6, status line 22.
    constexpr int blockHeight = 94;
    auto area = l.actionArea;
    const auto width = area.getWidth();
    layout::takeTop (area, headingStrip);
    const auto rest = area.getHeight();
    // Centres the 94-tall action block the same way as the OUTPUT block, never above its heading
    // strip.
    layout::takeTop (area, juce::jmin (juce::jmax ((rest - blockHeight) / 2, 0), rest));

    auto buttonRow = layout::takeTop (area, 40);
    // PROCESS takes half the width less 6, then a gap of 12, and SAVE takes the rest. Example: at
    // 300 wide, each button gets 144.
    processButton.setBounds (layout::takeLeft (buttonRow, juce::jmin (width, width / 2 - 6)));
    layout::takeLeft (buttonRow, 12);
    saveButton.setBounds (buttonRow);

    layout::takeTop (area, 8);
    progressBar.setBounds (layout::takeTop (area, 18));
    layout::takeTop (area, 6);
    messageLabel.setBounds (layout::takeTop (area, 22));
}

} // namespace qarn::offline
