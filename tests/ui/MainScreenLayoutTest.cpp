/*
 * Checks where the main screen places its children and how it behaves as it is resized. The checks
 * cover exact bounds at the start size and at 1000 by 680, the layout the component reports, that
 * no visible child overlaps another or leaves the window at sizes within the limits, and that tiny
 * sizes give no negative bounds and still paint. childrenByName turns the component's children
 * into readable names, using a button's text or a child's position among children of its type.
 * Every test therefore depends on the component creating its knobs and labels in a fixed order.
 * The fixture gives each test a fresh component at its default size.
 */
#include "GuiTestSupport.h"
#include "ui/OfflineMainComponent.h"

#include <map>
#include <memory>

using namespace qarn::offline;
using namespace qarn::offline::test;
using Rect = juce::Rectangle<int>;

namespace
{
// Names every child by what it shows, so that expectations read like the screen.
std::map<juce::String, juce::Component*> childrenByName (OfflineMainComponent& screen)
{
    // Buttons are keyed by their text; two buttons with the same text would keep only the last.
    std::map<juce::String, juce::Component*> named;
    for (auto* b : childrenOfType<juce::TextButton> (screen))
        named[b->getButtonText()] = b;

    // Knob names in the order the screen creates its knobs.
    const char* knobNames[] = { "sens", "cut", "amount", "smoothing", "deEssAmount", "dryWet", "output" };
    const auto knobs = childrenOfType<KelvaraKnob> (screen);
    const auto labels = childrenOfType<juce::Label> (screen);
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        named[knobNames[i]] = knobs[i];
        // Captions are the labels from index 4 on; knob i's caption is labels[4 + i].
        named[juce::String (knobNames[i]) + " caption"] = labels[4 + i];
    }
    const char* labelNames[] = { "fileLabel", "messageLabel", "noiseLabel", "timeLabel" };
    for (size_t i = 0; i < 4; ++i)
        named[labelNames[i]] = labels[i];
    named["waveform"] = childrenOfType<WaveformView> (screen).front();
    named["progressBar"] = childrenOfType<juce::ProgressBar> (screen).front();
    return named;
}

class MainScreenLayoutTest : public GuiTest
{
protected:
    // Built at its default size with default engine limits.
    std::unique_ptr<OfflineMainComponent> screen = std::make_unique<OfflineMainComponent>();
};
} // namespace

TEST_F (MainScreenLayoutTest, ChildrenAtTheStartSize)
{
    // Each rectangle is x, y, width, height at the size the component starts with.
    const std::pair<const char*, Rect> expected[] = {
        { "OPEN", { 16, 52, 120, 24 } },          { "fileLabel", { 148, 50, 936, 28 } },
        { "waveform", { 16, 92, 1068, 304 } },    { "PLAY", { 16, 412, 90, 28 } },
        { "timeLabel", { 118, 410, 120, 32 } },   { "ORIGINAL", { 844, 412, 115, 28 } },
        { "PROCESSED", { 969, 412, 115, 28 } },   { "DE-CLICK", { 48, 478, 96, 22 } },
        { "sens", { 51, 502, 90, 90 } },          { "sens caption", { 16, 592, 160, 18 } },
        { "DE-POP", { 208, 478, 96, 22 } },       { "cut", { 211, 502, 90, 90 } },
        { "amount", { 371, 502, 90, 90 } },       { "amount caption", { 336, 592, 160, 18 } },
        { "smoothing", { 531, 502, 90, 90 } },    { "smoothing caption", { 496, 592, 160, 18 } },
        { "DE-ESS", { 688, 478, 96, 22 } },       { "deEssAmount", { 691, 502, 90, 90 } },
        { "dryWet", { 51, 647, 90, 90 } },        { "dryWet caption", { 16, 737, 160, 18 } },
        { "output", { 211, 647, 90, 90 } },       { "output caption", { 176, 737, 160, 18 } },
        { "noiseLabel", { 352, 670, 340, 26 } },  { "NOISE FILE", { 352, 702, 120, 30 } },
        { "CLEAR", { 482, 702, 90, 30 } },        { "NATURAL", { 708, 656, 120, 26 } },
        { "STANDARD", { 708, 688, 120, 26 } },    { "STRONG", { 708, 720, 120, 26 } },
        { "PROCESS", { 844, 654, 114, 40 } },     { "SAVE", { 970, 654, 114, 40 } },
        { "progressBar", { 844, 702, 240, 18 } }, { "messageLabel", { 844, 726, 240, 22 } },
    };
    const auto named = childrenByName (*screen);
    for (const auto& [name, bounds] : expected)
        EXPECT_EQ (named.at (name)->getBounds(), bounds) << name;
}

TEST_F (MainScreenLayoutTest, ChildrenAtTheWindowMinimum)
{
    // The smallest window size, where the layout shrinks the waveform and tightens the module
    // columns.
    screen->setSize (1000, 680);
    const std::pair<const char*, Rect> expected[] = {
        { "waveform", { 16, 92, 968, 204 } }, // 680 - 44 - 40 - 332 - 44, less 16
        { "DE-CLICK", { 38, 378, 96, 22 } },    { "sens", { 41, 402, 90, 90 } },
        { "amount", { 321, 402, 90, 90 } }, // DE-NOISE splits at one 140-wide unit
        { "smoothing", { 461, 402, 90, 90 } },  { "dryWet", { 41, 547, 90, 90 } },
        { "output", { 181, 547, 90, 90 } },     { "NOISE FILE", { 312, 602, 120, 30 } },
        { "NATURAL", { 608, 556, 120, 26 } },   { "PROCESS", { 744, 554, 114, 40 } },
        { "PROCESSED", { 869, 312, 115, 28 } },
    };
    const auto named = childrenByName (*screen);
    for (const auto& [name, bounds] : expected)
        EXPECT_EQ (named.at (name)->getBounds(), bounds) << name;
}

TEST_F (MainScreenLayoutTest, ComputeLayoutDescribesTheCurrentSize)
{
    // The module unit is 160 wide at the start size and 140 at the minimum, the unit the previous
    // test's split uses.
    EXPECT_EQ (screen->computeLayout().moduleUnit, 160);
    screen->setSize (1000, 680);
    EXPECT_EQ (screen->computeLayout().moduleUnit, 140);
    // computeLayout agrees with the free computeMainLayout applied to the same bounds.
    EXPECT_EQ (screen->computeLayout().actionArea, computeMainLayout ({ 0, 0, 1000, 680 }).actionArea);
}

TEST_F (MainScreenLayoutTest, VisibleChildrenNeverOverlapWithinTheWindowLimits)
{
    // Sizes from the minimum to well beyond the start size.
    const std::pair<int, int> sizes[] = { { 1000, 680 }, { 1100, 780 }, { 1537, 1011 }, { 2200, 1400 } };
    for (const auto& [w, h] : sizes)
    {
        screen->setSize (w, h);
        std::vector<std::pair<juce::String, Rect>> visible;
        // Only visible children are checked, so hidden ones may sit anywhere.
        for (const auto& [name, child] : childrenByName (*screen))
            if (child->isVisible())
                visible.emplace_back (name, child->getBounds());

        for (size_t i = 0; i < visible.size(); ++i)
        {
            const auto& [name, bounds] = visible[i];
            // Each visible child must lie inside the window and have a non-zero area.
            EXPECT_TRUE (screen->getLocalBounds().contains (bounds)) << w << " x " << h << ": " << name;
            EXPECT_FALSE (bounds.isEmpty()) << w << " x " << h << ": " << name;
            // Starting at j = i + 1 checks each pair once.
            for (size_t j = i + 1; j < visible.size(); ++j)
                EXPECT_FALSE (bounds.intersects (visible[j].second))
                    << w << " x " << h << ": " << name << " overlaps " << visible[j].first;
        }
    }
}

TEST_F (MainScreenLayoutTest, DegenerateSizesGiveNoNegativeBounds)
{
    // Sizes below the minimum, down to zero, including very narrow and very flat ones.
    const std::pair<int, int> sizes[] = { { 0, 0 }, { 1, 1 }, { 30, 500 }, { 500, 30 }, { 200, 400 } };
    for (const auto& [w, h] : sizes)
    {
        screen->setSize (w, h);
        for (const auto& [name, child] : childrenByName (*screen))
        {
            EXPECT_GE (child->getWidth(), 0) << w << " x " << h << ": " << name;
            EXPECT_GE (child->getHeight(), 0) << w << " x " << h << ": " << name;
        }
        // Painting at such a size must not fail either.
        if (w > 0 && h > 0)
        {
            // Painting is tried only when both sides are positive; a snapshot at scale 1 must be
            // as wide as the component.
            EXPECT_EQ (screen->createComponentSnapshot (screen->getLocalBounds(), true, 1.0f).getWidth(), w);
        }
    }
}
