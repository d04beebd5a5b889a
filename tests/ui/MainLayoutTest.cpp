/*
 * Checks computeMainLayout, which turns the component's bounds into the rectangles of every
 * section. It is compared with exact rectangles at four sizes and checked for the centring of the
 * noise rows and start block, for following the origin, and for degenerate sizes. No GUI is
 * started because only rectangles are computed.
 */
#include "ui/MainLayout.h"

#include <gtest/gtest.h>

using namespace qarn::offline;
using Rect = juce::Rectangle<int>;

namespace
{
// The expected layout for one size: the module unit, the four module columns in moduleSections
// order, the four lower-row areas, and the y of the rule between the rows.
struct LayoutCase
{
    int width, height;
    int moduleUnit;
    std::array<Rect, 4> columns;
    Rect output, noise, start, action;
    int ruleY;
};

// The start size, the window's minimum, its maximum, and a width below the
// window's minimum where the module unit hits its floor and NOISE SOURCE keeps
// its 280 pixels by running under the starting-point column.
const LayoutCase layoutCases[] = {
    { 1100,
      780,
      160,
      { Rect (16, 460, 160, 150), Rect (176, 460, 160, 150), Rect (336, 460, 320, 150), Rect (656, 460, 160, 150) },
      Rect (16, 618, 320, 150),
      Rect (352, 618, 340, 150),
      Rect (708, 618, 120, 150),
      Rect (844, 618, 240, 150),
      614 },
    { 1000,
      680,
      140,
      { Rect (16, 360, 140, 150), Rect (156, 360, 140, 150), Rect (296, 360, 280, 150), Rect (576, 360, 140, 150) },
      Rect (16, 518, 280, 150),
      Rect (312, 518, 280, 150),
      Rect (608, 518, 120, 150),
      Rect (744, 518, 240, 150),
      514 },
    { 2200,
      1400,
      160,
      { Rect (16, 1080, 160, 150), Rect (176, 1080, 160, 150), Rect (336, 1080, 320, 150), Rect (656, 1080, 160, 150) },
      Rect (16, 1238, 320, 150),
      Rect (352, 1238, 1440, 150),
      Rect (1808, 1238, 120, 150),
      Rect (1944, 1238, 240, 150),
      1234 },
    { 600,
      680,
      88,
      { Rect (16, 360, 88, 150), Rect (104, 360, 88, 150), Rect (192, 360, 176, 150), Rect (368, 360, 88, 150) },
      Rect (16, 518, 176, 150),
      Rect (192, 518, 280, 150),
      Rect (208, 518, 120, 150),
      Rect (344, 518, 240, 150),
      514 },
};
} // namespace

// At 1100 x 780 the columns sit at y 460, end at 610, the rule is at 614 and the lower row starts
// at 618. Columns are one, one, two and one units wide from x 16. At 600 wide the unit hits its
// floor of 88, and NOISE SOURCE keeps 280 pixels, overlapping start from x 208.
TEST (MainLayout, SectionsAtKnownSizes)
{
    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // At 1100 wide the lower row runs: 16 margin, output 320 (two units), 16 gap, noise taking
        // the remaining 340, 16 gap, start 120, 16 gap, action 240, ending at 1084, 16 from the
        // right edge.
        const auto l = computeMainLayout ({ 0, 0, c.width, c.height });
        EXPECT_EQ (l.moduleUnit, c.moduleUnit);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (l.moduleColumns[i], c.columns[i]) << moduleSections[i].heading;
        EXPECT_EQ (l.outputArea, c.output);
        EXPECT_EQ (l.noiseArea, c.noise);
        EXPECT_EQ (l.startArea, c.start);
        EXPECT_EQ (l.actionArea, c.action);
        EXPECT_EQ (l.ruleY, c.ruleY);
    }
}

TEST (MainLayout, NoiseRowsAndStartBlockAreCentredBelowTheirHeadings)
{
    const auto l = computeMainLayout ({ 0, 0, 1100, 780 });
    // 150 high, less the 16 heading: a 62-high block 36 below the heading ...
    EXPECT_EQ (l.noiseLabelRow, Rect (352, 670, 340, 26));
    // A 26-high label row, a 6 gap and a 30-high button row make the 62 block: 670 = 618 + 16 + 36
    // and 702 = 670 + 26 + 6, with 36 = (134 - 62) / 2.
    EXPECT_EQ (l.noiseButtonRow, Rect (352, 702, 340, 30));
    // ... and a 90-high block 22 below it.
    EXPECT_EQ (l.startButtonBlock, Rect (708, 656, 120, 90));
}

TEST (MainLayout, SectionsFollowTheComponentsOrigin)
{
    const auto atOrigin = computeMainLayout ({ 0, 0, 1100, 780 });
    const auto moved = computeMainLayout ({ 30, 40, 1100, 780 });
    // Moving the bounds' origin moves the sections and the rule by the same offset.
    EXPECT_EQ (moved.outputArea, atOrigin.outputArea.translated (30, 40));
    EXPECT_EQ (moved.moduleColumns[3], atOrigin.moduleColumns[3].translated (30, 40));
    EXPECT_EQ (moved.ruleY, atOrigin.ruleY + 40);
}

TEST (MainLayout, DegenerateSizesGiveNoNegativeRectangles)
{
    // Sizes range from empty up to just below the window's minimum, including heights too small
    // for two 150-high rows.
    const std::pair<int, int> sizes[] = { { 0, 0 }, { 1, 1 }, { 31, 23 }, { 40, 200 }, { 300, 40 }, { 700, 340 } };
    for (const auto& [w, h] : sizes)
    {
        const auto l = computeMainLayout ({ 0, 0, w, h });
        std::vector<Rect> all (l.moduleColumns.begin(), l.moduleColumns.end());
        all.insert (all.end(), { l.outputArea, l.noiseArea, l.startArea, l.actionArea, l.noiseLabelRow,
                                 l.noiseButtonRow, l.startButtonBlock });
        for (const auto& r : all)
        {
            EXPECT_GE (r.getWidth(), 0) << w << " x " << h << ": " << r.toString();
            EXPECT_GE (r.getHeight(), 0) << w << " x " << h << ": " << r.toString();
        }
        // The module unit stays within 88 to 160 even at zero size.
        EXPECT_GE (l.moduleUnit, 88);
        EXPECT_LE (l.moduleUnit, 160);
    }
}
