/*
 * Drives a WaveformView through its mouse and wheel handlers and its public fields, then checks
 * state, callbacks and rendered pixels. The fixture sizes the view to 400 by 100 and records
 * `onSelectionChanged` and `onSeek` calls. `load` feeds it a stereo buffer at 1000 Hz and clears
 * what loading recorded, so each test counts only its own gestures. `gesture` replays a press,
 * drags and a release, and `wheel` repeats one wheel event. `snapshot` renders at scale 1, so
 * pixel columns map straight to positions in the view.
 */
#include "ui/WaveformView.h"
#include "GuiTestSupport.h"
#include "ui/Palette.h"

#include <functional>
#include <vector>

using namespace qarn::offline;
using namespace qarn::offline::test;

namespace
{
// The view is 400 x 100 and a loaded file runs at 1000 Hz, so with 4000 samples
// in view one pixel is 10 samples or 10 ms, and x = 100 is 1.0 s.
constexpr int viewWidth = 400, viewHeight = 100;
// At 1000 Hz, seconds times 1000 gives the sample index.
constexpr double rate = 1000.0;

// `x` is where the mouse sits, and `dx` and `dy` are the wheel deltas. `shift` holds Shift for the
// event, and `repeat` sends the same event that many times.
struct WheelStep
{
    float x, dx, dy;
    bool shift = false;
    int repeat = 1;
};

class WaveformViewTest : public GuiTest
{
protected:
    void SetUp() override
    {
        view.setBounds (0, 0, viewWidth, viewHeight);
        view.onSelectionChanged = [this] { ++selectionChanges; };
        view.onSeek = [this] (double seconds) { seeks.push_back (seconds); };
    }

    // Loads `numSamples` of silence, or of `fill` where it returns a value, on two
    // channels, and forgets the callbacks that loading made.
    void load (int numSamples, const std::function<float (int)>& fill = {})
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        if (fill)
            for (int k = 0; k < numSamples; ++k)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, k, fill (k));
        // `setAudio` itself reports a selection change, which is why the counts are cleared after
        // it.
        view.setAudio (buffer, rate);
        selectionChanges = 0;
        seeks.clear();
    }

    juce::MouseEvent mouseAt (float x, juce::ModifierKeys mods = {})
    {
        const auto now = juce::Time::getCurrentTime();
        // The y position stays at the vertical middle; only x varies between events.
        const juce::Point<float> position { x, 50.0f };
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &view, &view, now, position, now, 1, false);
    }

    // Press at `from`, move through `via`, release at the last point.
    void gesture (float from, std::vector<float> via)
    {
        view.mouseDown (mouseAt (from));
        for (const float x : via)
            view.mouseDrag (mouseAt (x));
        // The release comes at the last drag point, or at the press point for a plain click.
        view.mouseUp (mouseAt (via.empty() ? from : via.back()));
    }

    void wheel (const WheelStep& step)
    {
        // Wheel details with reversed, smooth and inertial all false.
        const juce::MouseWheelDetails details { step.dx, step.dy, false, false, false };
        const auto mods = step.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        for (int i = 0; i < step.repeat; ++i)
            view.mouseWheelMove (mouseAt (step.x, mods), details);
    }

    juce::Image snapshot() { return view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f); }

    WaveformView view;
    int selectionChanges = 0;
    std::vector<double> seeks;
};

bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursClose (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

// Where the zoom range text sits: the top right corner, inside the border.
const juce::Rectangle<int> zoomTextArea { 200, 3, 194, 16 };
} // namespace

TEST_F (WaveformViewTest, EmptyViewDrawsTheHintAndIgnoresTheMouse)
{
    const auto image = snapshot();
    EXPECT_TRUE (anyPixelNear (image, { 100, 40, 200, 20 }, palette::mutedText, 20)) << "hint text";
    EXPECT_FALSE (anyPixelNear (image, image.getBounds(), palette::accent, 20)) << "no trace";
    EXPECT_TRUE (coloursClose (image.getPixelAt (20, 80), palette::panel, 2));
    EXPECT_TRUE (coloursClose (image.getPixelAt (200, 0), palette::line, 2)) << "border";

    // A drag, a click, a wheel step and a shifted wheel step on an empty view must all be ignored.
    gesture (100.0f, { 300.0f });
    gesture (150.0f, {});
    wheel ({ 200.0f, 0.0f, 1.0f });
    wheel ({ 200.0f, 0.0f, 1.0f, true });
    EXPECT_FALSE (view.hasSelection);
    EXPECT_EQ (selectionChanges, 0);
    EXPECT_TRUE (seeks.empty());
    EXPECT_EQ (view.getViewStart(), 0.0);
    // An empty view shows a length of 1 from 0.
    EXPECT_EQ (view.getViewLength(), 1.0);
}

TEST_F (WaveformViewTest, SetAudioShowsTheWholeFileAndClearsTheSelection)
{
    struct Case
    {
        int numSamples;
        double rate, expectedRate, expectedLength;
    };
    // A rate of zero or below falls back to 48000. No samples at all still gives a view length of
    // 1.
    const Case cases[] = {
        { 4000, 1000.0, 1000.0, 4000.0 }, { 1, 44100.0, 44100.0, 1.0 },  { 0, 44100.0, 44100.0, 1.0 },
        { 500, 0.0, 48000.0, 500.0 },     { 500, -5.0, 48000.0, 500.0 },
    };
    for (const auto& c : cases)
    {
        load (4000);
        wheel ({ 100.0f, 0.0f, 1.0f, false, 3 }); // zoomed in, away from the start
        gesture (100.0f, { 200.0f });
        view.playheadSeconds = 1.5;
        // The count is reset here, so only the change reported by the following `setAudio` is
        // counted.
        selectionChanges = 0;

        juce::AudioBuffer<float> buffer (2, c.numSamples);
        buffer.clear();
        view.setAudio (buffer, c.rate);
        EXPECT_EQ (view.numSamples, c.numSamples);
        EXPECT_EQ (view.sampleRate, c.expectedRate);
        EXPECT_EQ (view.getViewStart(), 0.0);
        EXPECT_EQ (view.getViewLength(), c.expectedLength);
        EXPECT_FALSE (view.hasSelection);
        EXPECT_EQ (view.selectionStart, 0.0);
        EXPECT_EQ (view.selectionEnd, 0.0);
        EXPECT_EQ (selectionChanges, 1) << "the owner hears that the selection is gone";
        EXPECT_EQ (view.playheadSeconds, 1.5) << "the owner moves the playhead";
    }
}

TEST_F (WaveformViewTest, DragsSelectAndClicksSeek)
{
    struct Case
    {
        const char* what;
        float from;
        std::vector<float> via;
        bool selected;
        double start, end;
        int changes;
        std::vector<double> seeks;
    };
    // Every case begins with a selection of 0.5 s to 1.0 s already in place.
    const Case cases[] = {
        { "drag left to right", 100.0f, { 150.0f, 300.0f }, true, 1.0, 3.0, 1, {} },
        { "drag right to left keeps the anchor first", 300.0f, { 100.0f }, true, 3.0, 1.0, 1, {} },
        { "drag past the right edge stops at the end", 200.0f, { 450.0f }, true, 2.0, 4.0, 1, {} },
        { "drag past the left edge stops at the start", 200.0f, { -30.0f }, true, 2.0, 0.0, 1, {} },
        { "drag of half a millisecond clears", 100.0f, { 100.05f }, false, 1.0, 1.0005, 1, {} },
        { "drag back to its start clears", 100.0f, { 250.0f, 100.0f }, false, 1.0, 1.0, 1, {} },
        { "click keeps the selection and seeks", 250.0f, {}, true, 0.5, 1.0, 0, { 2.5 } },
        { "click beyond the edge seeks to the end", 420.0f, {}, true, 0.5, 1.0, 0, { 4.0 } },
    };
    // At 10 ms per pixel, x 100 is 1.0 s and x 400 is 4.0 s. A half-millisecond drag still records
    // its two ends but leaves no selection.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        load (4000);
        // The starting selection is set directly, so no change is reported for it.
        view.hasSelection = true;
        view.selectionStart = 0.5;
        view.selectionEnd = 1.0;

        gesture (c.from, c.via);
        EXPECT_EQ (view.hasSelection, c.selected);
        // `hasValidSelection` must agree with `hasSelection` in every case.
        EXPECT_EQ (view.hasValidSelection(), c.selected);
        EXPECT_NEAR (view.selectionStart, c.start, 1e-6);
        EXPECT_NEAR (view.selectionEnd, c.end, 1e-6);
        EXPECT_EQ (selectionChanges, c.changes);
        ASSERT_EQ (seeks.size(), c.seeks.size());
        for (size_t i = 0; i < seeks.size(); ++i)
            EXPECT_NEAR (seeks[i], c.seeks[i], 1e-9);
    }
}

TEST_F (WaveformViewTest, RightToLeftSelectionShadesLikeLeftToRight)
{
    load (4000);
    gesture (100.0f, { 300.0f });
    const auto leftToRight = snapshot();
    load (4000);
    gesture (300.0f, { 100.0f });
    const auto rightToLeft = snapshot();

    // Both drags must render identically, pixel for pixel.
    for (int y = 0; y < viewHeight; ++y)
        for (int x = 0; x < viewWidth; ++x)
            ASSERT_EQ (leftToRight.getPixelAt (x, y), rightToLeft.getPixelAt (x, y)) << x << ", " << y;

    // Inside a selection, the selection fill is laid over the panel background.
    const auto shade = palette::panel.overlaidWith (palette::selectionFill);
    EXPECT_TRUE (coloursClose (leftToRight.getPixelAt (200, 20), shade, 2));
    EXPECT_TRUE (coloursClose (leftToRight.getPixelAt (50, 20), palette::panel, 2));
    // Selection edges are drawn in primary text at x 100 and x 300.
    EXPECT_TRUE (coloursClose (leftToRight.getPixelAt (100, 20), palette::primaryText, 2)) << "edge at 1.0 s";
    EXPECT_TRUE (coloursClose (leftToRight.getPixelAt (300, 20), palette::primaryText, 2)) << "edge at 3.0 s";
}

TEST_F (WaveformViewTest, LayersAreDrawnInOrder)
{
    // Full scale from 1.0 s to 2.0 s (columns 100 to 199 reach from y 5 to 95),
    // silence elsewhere; a selection from 1.5 s to 3.0 s; the playhead at 1.75 s.
    load (4000, [] (int k) { return k >= 1000 && k < 2000 ? (k % 2 == 0 ? 1.0f : -1.0f) : 0.0f; });
    // Selects 1.5 s to 3.0 s, which is x 150 to x 300; a playhead at 1.75 s falls at x 175.
    gesture (150.0f, { 300.0f });
    view.playheadSeconds = 1.75;
    const auto image = snapshot();

    const auto shade = palette::panel.overlaidWith (palette::selectionFill);
    struct Probe
    {
        int x, y;
        juce::Colour colour;
        const char* what;
    };
    // Read bottom to top, the probes require: selection shade, then the trace over the shade and
    // its edges, then the centre line, then the playhead. The trace spans 0.45 of the height
    // either side of the centre, from y 5 to y 95.
    const Probe probes[] = {
        { 120, 20, palette::accent, "trace" },
        { 120, 5, palette::accent, "trace reaches 0.45 of the height above the centre" },
        { 120, 95, palette::accent, "and below it" },
        { 120, 4, palette::panel, "nothing above full scale" },
        { 120, 96, palette::panel, "nothing below it" },
        { 160, 20, palette::accent, "trace over the selection" },
        { 150, 80, palette::accent, "trace over the selection's edge" },
        { 250, 20, shade, "selection" },
        { 300, 80, palette::primaryText, "selection's end" },
        { 50, 20, palette::panel, "background" },
        { 120, 50, palette::line, "centre line over the trace" },
        { 250, 50, palette::line, "centre line over the selection" },
        { 175, 20, palette::highlight, "playhead over the trace" },
        { 175, 50, palette::highlight, "playhead over the centre line" },
        { 0, 20, palette::line, "left border" },
        { 399, 20, palette::line, "right border" },
        { 200, 0, palette::line, "top border" },
    };
    for (const auto& p : probes)
        EXPECT_TRUE (coloursClose (image.getPixelAt (p.x, p.y), p.colour, 2))
            << p.what << " at (" << p.x << ", " << p.y << "): " << image.getPixelAt (p.x, p.y).toDisplayString (true);
    // With the whole file in view, no zoom range text is drawn.
    EXPECT_FALSE (anyPixelNear (image, zoomTextArea, palette::mutedText, 20)) << "the whole file is in view";
}

TEST_F (WaveformViewTest, WheelZoomsAroundTheMouseAndScrolls)
{
    struct Case
    {
        const char* what;
        int numSamples;
        std::vector<WheelStep> steps;
        double length, start;
    };
    // Each step in zooms by 1.25 and keeps the sample under the mouse in place. At x 200 over 4000
    // samples, sample 2000 stays at the middle, so the length 3200 starts at 400. Two steps at x 0
    // give 2560 from 0. A scroll moves by a quarter of the view, 640, and three scrolls stop at
    // 4000 - 2560 = 1440. A wheel event with no movement zooms out by 1.25.
    const Case cases[] = {
        { "zooming in stops at 128 samples", 4000, { { 0, 0, 1, false, 40 } }, 128, 0 },
        { "zooming in at the right edge keeps the end", 4000, { { 400, 0, 1, false, 40 } }, 128, 3872 },
        { "the sample under the mouse stays under it", 4000, { { 200, 0, 1 } }, 3200, 400 },
        { "zooming out stops at the whole file",
          4000,
          { { 200, 0, 1, false, 3 }, { 100, 0, -1, false, 20 } },
          4000,
          0 },
        { "no movement at all zooms out by 1.25", 4000, { { 200, 0, 1, false, 2 }, { 200, 0, 0 } }, 3200, 400 },
        { "shift and wheel down scrolls a quarter later",
          4000,
          { { 0, 0, 1, false, 2 }, { 200, 0, 1, true } },
          2560,
          640 },
        { "scrolling stops at the end", 4000, { { 0, 0, 1, false, 2 }, { 200, 0, 1, true, 3 } }, 2560, 1440 },
        { "and at the start", 4000, { { 400, 0, 1, false, 2 }, { 200, 0, -1, true, 5 } }, 2560, 0 },
        { "a sideways wheel scrolls against its delta", 4000, { { 0, 0, 1, false, 2 }, { 200, -1, 0.5f } }, 2560, 640 },
        { "a file shorter than 128 shows 128 when zoomed in", 50, { { 25, 0, 1 } }, 128, 0 },
        { "and when zoomed out", 50, { { 25, 0, -1 } }, 128, 0 },
        { "and when scrolled", 50, { { 25, 0, 1, true } }, 128, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        load (c.numSamples);
        for (const auto& step : c.steps)
            wheel (step);
        // `EXPECT_DOUBLE_EQ` allows a few units of rounding after repeated scaling by 1.25.
        EXPECT_DOUBLE_EQ (view.getViewLength(), c.length);
        EXPECT_DOUBLE_EQ (view.getViewStart(), c.start);
    }
}

TEST_F (WaveformViewTest, ZoomRangeTextOnlyWhilePartOfTheFileIsHidden)
{
    struct Case
    {
        const char* what;
        int numSamples;
        std::vector<WheelStep> steps;
        bool shown;
    };
    const Case cases[] = {
        { "whole file", 4000, {}, false },
        { "zoomed in", 4000, { { 200, 0, 1 } }, true },
        { "zoomed in, then all the way out", 4000, { { 200, 0, 1 }, { 200, 0, -1, false, 2 } }, false },
        { "one sample hidden counts as the whole file", 129, { { 200, 0, 1 } }, false },
        { "two samples hidden", 130, { { 200, 0, 1 } }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A file of 129 zoomed in still shows 128 with one sample hidden, which counts as the
        // whole file. A file of 130 hides two.
        load (c.numSamples);
        for (const auto& step : c.steps)
            wheel (step);
        EXPECT_EQ (anyPixelNear (snapshot(), zoomTextArea, palette::mutedText, 20), c.shown);
    }

    // The arguments are start sample, length in samples and rate. The text shows the start and end
    // in seconds to two decimals: 55125 / 44100 = 1.25 and (55125 + 99225) / 44100 = 3.50.
    EXPECT_EQ (WaveformView::zoomRangeText (55125.0, 99225.0, 44100.0),
               juce::String::fromUTF8 ("1.25s \xe2\x80\x93 3.50s"));
    EXPECT_EQ (WaveformView::zoomRangeText (400.0, 3200.0, 1000.0),
               juce::String::fromUTF8 ("0.40s \xe2\x80\x93 3.60s"));
}

TEST_F (WaveformViewTest, PlayheadOnlyInsideTheView)
{
    struct Case
    {
        const char* what;
        std::vector<WheelStep> steps;
        double seconds;
        int expectedX; // -1: not drawn
    };
    // Two steps in at the left edge show 0 s to 2.56 s; a scroll by a quarter
    // then shows 0.64 s to 3.2 s.
    const Case cases[] = {
        { "none", {}, -1.0, -1 },
        { "negative", {}, -0.2, -1 },
        { "whole file", {}, 2.0, 200 },
        { "whole file, near the start", {}, 0.5, 50 },
        { "zoomed: after the view", { { 0, 0, 1, false, 2 } }, 3.0, -1 },
        { "zoomed and scrolled: before the view", { { 0, 0, 1, false, 2 }, { 0, 0, 1, true } }, 0.5, -1 },
        { "zoomed and scrolled: inside", { { 0, 0, 1, false, 2 }, { 0, 0, 1, true } }, 1.28, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        load (4000);
        for (const auto& step : c.steps)
            wheel (step);
        view.playheadSeconds = c.seconds;
        const auto image = snapshot();
        // Row 80 is scanned inside the borders. Only the expected column may be
        // highlight-coloured, and no column when the playhead is out of view. At 1.28 s in the
        // scrolled view, (1280 - 640) / 2560 * 400 = 100.
        for (int x = 1; x < viewWidth - 1; ++x)
            EXPECT_EQ (coloursClose (image.getPixelAt (x, 80), palette::highlight, 2), x == c.expectedX) << "x " << x;
    }
}
