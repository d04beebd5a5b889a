#include "MainLayout.h"

namespace qarn::offline
{

namespace layout
{
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromTop (juce::jlimit (0, area.getHeight(), amount));
}

juce::Rectangle<int> takeBottom (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromBottom (juce::jlimit (0, area.getHeight(), amount));
}

juce::Rectangle<int> takeLeft (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromLeft (juce::jlimit (0, area.getWidth(), amount));
}

juce::Rectangle<int> takeRight (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromRight (juce::jlimit (0, area.getWidth(), amount));
}

juce::Rectangle<int> centred (juce::Rectangle<int> area, int width, int height)
{
    width = juce::jmax (width, 0);
    height = juce::jmax (height, 0);
    return { area.getX() + (area.getWidth() - width) / 2, area.getY() + (area.getHeight() - height) / 2, width,
             height };
}
} // namespace layout

namespace
{
constexpr int panelHeight = 332;
constexpr int headingStrip = 16;

// The lower row's fixed sections (actions 240, starting points 120, NOISE SOURCE
// at least 280, three 16-pixel gaps) take this much; OUTPUT, two module units
// wide, gets the rest, which bounds the module unit.
constexpr int fixedLowerRowWidth = 688;

int moduleUnitFor (int contentWidth)
{
    return juce::jlimit (88, 160,
                         juce::jmin ((contentWidth - fixedLowerRowWidth) / 2, contentWidth / moduleUnitsInRow));
}

void layOutModuleRow (MainLayout& l, juce::Rectangle<int> row)
{
    for (size_t i = 0; i < moduleSections.size(); ++i)
        l.moduleColumns[i] = layout::takeLeft (row, moduleSections[i].units * l.moduleUnit);
}

// A block of `blockHeight` centred vertically below the heading strip of `area`.
juce::Rectangle<int> centredBlockBelowHeading (juce::Rectangle<int> area, int blockHeight)
{
    layout::takeTop (area, headingStrip);
    const auto rest = area.getHeight();
    layout::takeTop (area, juce::jlimit (0, rest, (rest - blockHeight) / 2));
    return layout::takeTop (area, blockHeight);
}

void layOutLowerRow (MainLayout& l, juce::Rectangle<int> row, int contentWidth)
{
    l.actionArea = layout::takeRight (row, juce::jmin (contentWidth, 240));
    layout::takeRight (row, 16);
    l.startArea = layout::takeRight (row, 120);
    layout::takeRight (row, 16);
    l.outputArea = layout::takeLeft (row, 2 * l.moduleUnit);
    layout::takeLeft (row, 16);
    // The noise line needs room to be read, so at narrow sizes NOISE SOURCE may
    // run under the starting-point column rather than shrink further.
    l.noiseArea = row.withWidth (juce::jmax (row.getWidth(), 280));

    auto noiseBlock = centredBlockBelowHeading (l.noiseArea, 62);
    l.noiseLabelRow = layout::takeTop (noiseBlock, 26);
    layout::takeTop (noiseBlock, 6);
    l.noiseButtonRow = layout::takeTop (noiseBlock, 30);

    // Three 26-high buttons with two 6-high gaps.
    l.startButtonBlock = centredBlockBelowHeading (l.startArea, 90);
}
} // namespace

MainLayout computeMainLayout (juce::Rectangle<int> bounds)
{
    MainLayout l;
    const auto contentWidth = juce::jmax (bounds.getWidth() - 32, 0);
    auto content = layout::takeBottom (bounds, panelHeight).reduced (16, 12);

    const auto moduleRow = layout::takeTop (content, 150);
    l.ruleY = moduleRow.getBottom() + 4;
    layout::takeTop (content, 8);
    const auto lowerRow = layout::takeTop (content, 150);

    l.moduleUnit = moduleUnitFor (contentWidth);
    layOutModuleRow (l, moduleRow);
    layOutLowerRow (l, lowerRow, contentWidth);
    return l;
}

} // namespace qarn::offline
