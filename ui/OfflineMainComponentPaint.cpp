/*
 * The main screen's own painting runs in one fixed order: fill the window, then the header and the
 * bottom panel from their pixel heights, then the headings and rules at places taken from
 * computeLayout(). The bottom panel and the transport rule each work out the panel's top from
 * bottomPanelHeight on their own, so both stay in step only through that constant.
 */
#include "OfflineMainComponent.h"

#include "Palette.h"

// What the main screen paints itself: the background, the header band with the
// logo and tagline, the bottom panel, the section headings and the hair lines.
// Everything else is drawn by the children.

namespace qarn::offline
{

namespace
{
// Heights in pixels. Each is capped at the component's height, so a short window never draws
// outside its bounds.
constexpr int headerHeight = 44;
constexpr int bottomPanelHeight = 332;
constexpr int transportHeight = 44;

void drawRuleIfLongEnough (juce::Graphics& g, int y, float left, float right)
{
    // Stubs shorter than this read as specks rather than rules.
    if (right - left >= 4.0f)
        g.drawHorizontalLine (y, left, right);
}

void paintBottomPanel (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    // removeFromBottom trims the local copy of bounds, but its width is unchanged, so the line
    // still spans the full width. Example: a window 300 high gets a panel 300 high.
    const auto panel = bounds.removeFromBottom (juce::jmin (bounds.getHeight(), bottomPanelHeight));
    g.setColour (palette::panel);
    g.fillRect (panel);
    g.setColour (palette::line);
    g.drawHorizontalLine (panel.getY(), 0.0f, (float) bounds.getWidth());
}

void paintTransportRule (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    const auto aboveBottomPanel = bounds.getHeight() - juce::jmin (bounds.getHeight(), bottomPanelHeight);
    // The rule sits transportHeight above the panel's top and never above the window's top. Height
    // 600 gives 268 - 44 = 224; height 350 gives 18 - 18 = 0.
    const auto y = bounds.getY() + aboveBottomPanel - juce::jmin (aboveBottomPanel, transportHeight);
    g.setColour (palette::line);
    g.drawHorizontalLine (y, 0.0f, (float) bounds.getWidth());
}
} // namespace

void OfflineMainComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    g.fillAll (palette::window);
    paintHeader (g, bounds, logo.get());
    paintBottomPanel (g, bounds);

    const auto l = computeLayout();
    // l.moduleColumns is indexed by section, so it needs at least one column for each entry in
    // moduleSections.
    for (size_t i = 0; i < moduleSections.size(); ++i)
        drawSectionHeader (g, l.moduleColumns[i], moduleSections[i].heading);

    g.setColour (palette::line);
    g.drawHorizontalLine (l.ruleY, (float) bounds.getX() + 16.0f, (float) bounds.getRight() - 16.0f);

    drawSectionHeader (g, l.outputArea, "OUTPUT");
    drawSectionHeader (g, l.noiseArea, "NOISE SOURCE");
    drawSectionHeader (g, l.startArea, "STARTING POINT");

    paintTransportRule (g, bounds);
}

void OfflineMainComponent::paintHeader (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::Drawable* logo)
{
    const auto header = bounds.withHeight (juce::jmin (bounds.getHeight(), headerHeight));
    g.setColour (palette::panel);
    g.fillRect (header);
    g.setColour (palette::line);
    g.drawHorizontalLine (header.getBottom() - 1, 0.0f, (float) bounds.getWidth());

    const auto width = bounds.getWidth();
    if (logo != nullptr)
    {
        // The logo box runs from x 16 to 204. onlyReduceInSize lets a large logo shrink to fit but
        // never scales a small one up.
        logo->drawWithin (g, { 16.0f, 4.0f, 188.0f, 36.0f },
                          juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid
                              | juce::RectanglePlacement::onlyReduceInSize,
                          1.0f);
    }
    else
    {
        g.setColour (palette::primaryText);
        g.setFont (juce::Font (20.0f, juce::Font::bold));
        g.drawText ("ORVALIN", header.getX() + 16, header.getY(), juce::jmin (juce::jmax (width - 32, 0), 150),
                    header.getHeight(), juce::Justification::centredLeft, true);
    }

    g.setColour (palette::accent);
    g.setFont (juce::Font (12.0f));
    // The tagline starts at x 216, past the logo box. Its width is min(width - 432, 240) and never
    // below 0, so a 600-wide window gives 168.
    g.drawText ("VOCAL RESTORATION", header.getX() + 216, header.getY(), juce::jmin (juce::jmax (width - 432, 0), 240),
                header.getHeight(), juce::Justification::centredLeft, true);
}

void OfflineMainComponent::drawSectionHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    const juce::Font font (10.0f, juce::Font::bold);
    const auto strip = juce::jmin (area.getHeight(), 16);
    const auto textWidth = font.getStringWidthFloat (text);
    const auto centre = area.getX() + area.getWidth() / 2;
    // Example: an area at x 0 that is 200 wide, with text 60 wide, gives a centre of 100 and
    // textLeft 70. The left rule then runs 4..64 and the right rule 136..196.
    const auto textLeft = (float) centre - textWidth / 2.0f;

    g.setFont (font);
    g.setColour (palette::secondaryText);
    g.drawText (text, juce::Rectangle<float> (textLeft, (float) area.getY(), textWidth, (float) strip),
                juce::Justification::centred, true);

    g.setColour (palette::line);
    const auto ruleY = area.getY() + strip / 2;
    drawRuleIfLongEnough (g, ruleY, (float) area.getX() + 4.0f, textLeft - 6.0f);
    drawRuleIfLongEnough (g, ruleY, (float) centre + textWidth / 2.0f + 6.0f, (float) area.getRight() - 4.0f);
}

} // namespace qarn::offline
