/*
 * Paints the main screen and some of its parts into images and checks colours at chosen pixels
 * against the palette. `snapshot` builds a fresh OfflineMainComponent and renders it at scale 1,
 * so a probe's pixel coordinates are layout coordinates. `paintHeader` and `drawSectionHeader` are
 * called as static painters on small images, which tests their drawing without a whole screen.
 * `anyPixelNear` searches a rectangle for a pixel within a tolerance. It is used wherever
 * antialiased text or artwork means no single pixel can be named in advance.
 */
#include "GuiTestSupport.h"
#include "ui/Logo.h"
#include "ui/OfflineMainComponent.h"
#include "ui/Palette.h"

#include <memory>

using namespace qarn::offline;
using namespace qarn::offline::test;

namespace
{
// Its presence inside the logo area shows that the logo was drawn. The header test expects none of
// it when no logo is passed.
const juce::Colour logoFrameFill { 0xff0d1218 };

// Does any pixel of `area` come within `tolerance` of `colour`?
bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    // Scans row by row and returns at the first match. An empty area returns false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursClose (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

juce::Image paintHeaderAlone (const juce::Drawable* logo)
{
    // Only the 44-pixel header band is kept. The image starts cleared, so anything the header
    // leaves unpainted stays transparent.
    juce::Image image (juce::Image::ARGB, 1100, 44, true);
    juce::Graphics g (image);
    // The painter gets the full 1100 by 780 screen bounds, so it places things as on the real
    // screen. Whatever it draws below y 44 falls outside the image.
    OfflineMainComponent::paintHeader (g, { 0, 0, 1100, 780 }, logo);
    return image;
}

class MainScreenPaintTest : public GuiTest
{
protected:
    juce::Image snapshot()
    {
        screen = std::make_unique<OfflineMainComponent>();
        // Scale 1.0 keeps one image pixel per layout unit, which the probe coordinates in the
        // tests rely on.
        return screen->createComponentSnapshot (screen->getLocalBounds(), true, 1.0f);
    }

    std::unique_ptr<OfflineMainComponent> screen;
};
} // namespace

TEST_F (MainScreenPaintTest, BandsAndHairLinesInTheProgramsColours)
{
    const auto image = snapshot();
    struct Probe
    {
        int x, y;
        juce::Colour colour;
        const char* what;
    };
    // x 1095 lies in the right margin, clear of every control.
    const Probe probes[] = {
        { 1095, 20, palette::panel, "header band" },
        { 1095, 43, palette::line, "line under the header" },
        { 1095, 60, palette::window, "toolbar background" },
        { 1095, 404, palette::line, "line over the transport row" },
        { 1095, 420, palette::window, "transport row background" },
        { 1095, 448, palette::line, "line over the bottom panel" },
        { 1095, 500, palette::panel, "bottom panel" },
        { 1000, 614, palette::line, "rule between module row and lower row" },
        { 8, 614, palette::panel, "the rule stops 16 from the edge" },
        { 22, 468, palette::line, "DE-CLICK heading, left rule" },
        { 170, 468, palette::line, "DE-CLICK heading, right rule" },
        { 16, 240, palette::line, "waveform border" },
        { 100, 120, palette::panel, "waveform background" },
    };
    // A tolerance of 2 absorbs rounding in blending. Each failure message prints the colour
    // actually found.
    for (const auto& p : probes)
        EXPECT_TRUE (coloursClose (image.getPixelAt (p.x, p.y), p.colour, 2))
            << p.what << " at (" << p.x << ", " << p.y << "): " << image.getPixelAt (p.x, p.y).toDisplayString (true);

    // Text and logo are antialiased, so these checks ask only that some pixel in the region comes
    // close to the colour.
    EXPECT_TRUE (anyPixelNear (image, { 60, 460, 72, 16 }, palette::secondaryText)) << "DE-CLICK heading text";
    EXPECT_TRUE (anyPixelNear (image, { 216, 10, 130, 24 }, palette::accent)) << "tagline";
    EXPECT_TRUE (anyPixelNear (image, { 16, 4, 50, 36 }, logoFrameFill, 2)) << "logo";
}

TEST_F (MainScreenPaintTest, EmbeddedLogoParsesAndBrokenSvgGivesNone)
{
    const auto logo = loadEmbeddedLogo();
    ASSERT_NE (logo, nullptr);
    const auto bounds = logo->getDrawableBounds();
    EXPECT_FALSE (bounds.isEmpty());
    // The parsed logo must fit in a 190 by 46 box that starts one unit before the origin.
    EXPECT_TRUE (juce::Rectangle<float> (-1.0f, -1.0f, 190.0f, 46.0f).contains (bounds)) << bounds.toString();

    // The three inputs are an empty buffer, text that is not XML, and XML that is not SVG. Each
    // must give null rather than a drawable.
    const char* broken[] = { "", "not xml at all", "<html><body/></html>" };
    for (const auto* text : broken)
        EXPECT_EQ (parseLogo (text, (int) std::strlen (text)), nullptr) << '"' << text << '"';
    // A null pointer with a non-zero length must also give null.
    EXPECT_EQ (parseLogo (nullptr, 10), nullptr);
}

TEST_F (MainScreenPaintTest, HeaderWritesTheNameWhenThereIsNoLogo)
{
    const auto logo = loadEmbeddedLogo();
    const auto withLogo = paintHeaderAlone (logo.get());
    const auto withoutLogo = paintHeaderAlone (nullptr);

    EXPECT_TRUE (anyPixelNear (withLogo, { 16, 4, 50, 36 }, logoFrameFill, 2));
    EXPECT_FALSE (anyPixelNear (withoutLogo, { 16, 4, 50, 36 }, logoFrameFill, 2));
    // Without a logo, the title is drawn in primary text instead. The loose tolerance of 30 allows
    // for antialiased glyph edges.
    EXPECT_TRUE (anyPixelNear (withoutLogo, { 16, 8, 100, 28 }, palette::primaryText, 30)) << "title text";
    // The tagline keeps its place either way.
    for (const auto* image : { &withLogo, &withoutLogo })
    {
        EXPECT_TRUE (anyPixelNear (*image, { 216, 10, 130, 24 }, palette::accent));
        // The strip from x 206 to 214 holds no accent even at tolerance 40, so the tagline starts
        // at or after x 216 in both images.
        EXPECT_FALSE (anyPixelNear (*image, { 206, 0, 9, 44 }, palette::accent, 40));
    }
}

TEST_F (MainScreenPaintTest, SectionHeadingRulesNeedRoomBesideTheText)
{
    const juce::Font headingFont (10.0f, juce::Font::bold);
    const auto width = [&] (const char* text) { return (int) headingFont.getStringWidthFloat (text); };
    struct Case
    {
        const char* text;
        int areaWidth;
        bool rules;
    };
    // A rule runs from 4 inside the area to 6 before the text, so a text t wide
    // leaves (areaWidth - t) / 2 - 10 for each rule; under 4 it is left out.
    const Case cases[] = {
        { "OUTPUT", 320, true },
        { "OUTPUT", width ("OUTPUT") + 34, true },  // about 7 each side
        { "OUTPUT", width ("OUTPUT") + 24, false }, // about 2 each side
        { "STARTING POINT", 40, false },            // the text fills the area
    };
    for (const auto& c : cases)
    {
        // The image is 20 wider than the area, and the area sits at x 10, leaving 10 blank pixels
        // on each side.
        juce::Image image (juce::Image::ARGB, c.areaWidth + 20, 30, true);
        {
            juce::Graphics g (image);
            OfflineMainComponent::drawSectionHeader (g, { 10, 4, c.areaWidth, 20 }, c.text);
        }
        const juce::Rectangle<int> ruleRow (0, 12, image.getWidth(), 1); // y + 16 / 2
        // Each end probe covers the first or last 6 pixels of the area. A rule that starts 4
        // inside the area reaches into it.
        const juce::Rectangle<int> leftEnd (10, 12, 6, 1), rightEnd (10 + c.areaWidth - 6, 12, 6, 1);
        EXPECT_EQ (anyPixelNear (image, leftEnd, palette::line, 2), c.rules) << c.text << " in " << c.areaWidth;
        EXPECT_EQ (anyPixelNear (image, rightEnd, palette::line, 2), c.rules) << c.text << " in " << c.areaWidth;
        // When no rules are expected, the whole row must be free of line colour, not just its
        // ends.
        if (! c.rules)
        {
            EXPECT_FALSE (anyPixelNear (image, ruleRow, palette::line, 2)) << c.text << " in " << c.areaWidth;
        }
        // The heading text must appear in every case, including when it is too wide for rules.
        EXPECT_TRUE (anyPixelNear (image, { 0, 4, image.getWidth(), 16 }, palette::secondaryText, 40)) << c.text;
    }
}

TEST_F (MainScreenPaintTest, DeNoiseColumnHasNoSwitch)
{
    screen = std::make_unique<OfflineMainComponent>();
    // Index 2 of the module columns is the de-noise column.
    const auto denoise = screen->computeLayout().moduleColumns[2];
    // This is the 26-high row starting 16 below the column's top. No child component of the screen
    // may overlap it.
    const juce::Rectangle<int> toggleRow (denoise.getX(), denoise.getY() + 16, denoise.getWidth(), 26);
    for (auto* child : screen->getChildren())
        EXPECT_FALSE (child->getBounds().intersects (toggleRow)) << child->getName();
}
