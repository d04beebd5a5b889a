/*
 * Draws the loaded audio's mono mixdown as one min/max bar per pixel column, with the selection,
 * playhead and visible range on top, and turns mouse gestures into selection, seek, zoom and
 * scroll. setAudio fills `mono` and `monoSummary`. New audio, wheel moves and resizes set
 * `peaksDirty`, and paint then rebuilds `peakMin`/`peakMax` through computeColumnPeaks before
 * drawing. The coordinate helpers map between pixel x, fractional sample and seconds using
 * viewStart, viewLength and sampleRate. The mouse handlers share `dragAnchor` and `selecting`:
 * mouseDown resets them, mouseDrag turns them into a selection, and mouseUp reports either the
 * selection or a seek.
 */
#include "WaveformView.h"

#include "Palette.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{

namespace
{
constexpr float cornerSize = 4.0f;
constexpr double minimumViewLength = 128.0; // samples; zooming in stops here
constexpr double zoomInFactor = 0.8;
constexpr double zoomOutFactor = 1.25;
constexpr double scrollShare = 0.25; // of the visible length per wheel unit
constexpr double shortestSelectionSeconds = 0.001;
} // namespace

void WaveformView::setAudio (const juce::AudioBuffer<float>& buffer, double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    numSamples = buffer.getNumSamples();
    mixDownToMono (buffer, mono, monoSummary);

    viewStart = 0.0;
    // The 128-sample floor of limitedViewLength is not applied here, so a 100-sample file first
    // shows exactly 100 samples; the first wheel zoom raises the view to 128.
    viewLength = numSamples < 2 ? 1.0 : (double) numSamples;
    hasSelection = false;
    selectionStart = 0.0;
    selectionEnd = 0.0;
    repaint();
    if (onSelectionChanged)
        onSelectionChanged();
    peaksDirty = true;
    repaint();
}

bool WaveformView::hasValidSelection() const
{
    // The threshold is in seconds, so at 48000 Hz a selection must span more than 48 samples.
    return hasSelection && numSamples > 0 && numSamples / sampleRate > 0.0
           && std::abs (selectionEnd - selectionStart) > shortestSelectionSeconds;
}

double WaveformView::fractionAt (double x) const
{
    // Clamping makes a drag past either edge select up to the visible edge rather than beyond it;
    // the width floor of 1 avoids dividing by zero before layout.
    const double wx = juce::jmax (getWidth(), 1);
    return std::clamp (x / wx, 0.0, 1.0);
}

// Example: width 800, x 400, viewStart 1000, viewLength 2000 gives fraction 0.5 and sample 2000.
double WaveformView::sampleAt (double x) const { return fractionAt (x) * viewLength + viewStart; }

double WaveformView::timeAt (double x) const { return sampleAt (x) / sampleRate; }

double WaveformView::pixelOf (double seconds) const
{
    // The result is not clamped and can fall outside [0, width]; each painter tests or clamps it.
    return (seconds * sampleRate - viewStart) / juce::jmax (viewLength, 1.0) * getWidth();
}

double WaveformView::limitedViewLength (double length) const
{
    // At most the whole file, but never fewer than 128 samples, even when the
    // file is shorter: then the view is 128 samples with the file at its start.
    // (Taking the minimum first keeps this the same when applied twice.)
    return juce::jmax (minimumViewLength, juce::jmin (length, (double) juce::jmax (numSamples, 1)));
}

//==============================================================================
void WaveformView::mouseDown (const juce::MouseEvent& event)
{
    if (numSamples <= 0)
        return;
    // A new gesture counts as a click, and so as a seek, until mouseDrag sets `selecting`.
    selecting = false;
    dragAnchor = timeAt (event.position.x);
}

void WaveformView::mouseDrag (const juce::MouseEvent& event)
{
    if (numSamples <= 0)
        return;
    // The start is reset from the anchor on every drag event, so the selection always runs from
    // the mouse-down time to the current mouse time.
    selectionStart = dragAnchor;
    selecting = true;
    hasSelection = true;
    selectionEnd = timeAt (event.position.x);
    repaint();
}

void WaveformView::mouseUp (const juce::MouseEvent& event)
{
    if (numSamples <= 0)
        return;
    if (selecting)
    {
        // A drag of 1 ms or less (or one that came back to its start) removes the
        // selection; the owner is told either way, so it can fall back to the
        // automatic noise estimate.
        if (! hasValidSelection())
            hasSelection = false;
        if (onSelectionChanged)
            onSelectionChanged();
    }
    else if (onSeek)
    {
        onSeek (timeAt (event.position.x));
    }
    repaint();
}

void WaveformView::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (numSamples < 1)
        return;
    const double dx = wheel.deltaX, dy = wheel.deltaY;
    double newLength = viewLength, newStart = viewStart;
    if (event.mods.isShiftDown() || std::abs (dx) > std::abs (dy))
    {
        // Horizontal wheel motion is negated. With shift held and only vertical motion, dy scrolls
        // instead. Example: amount 1 with viewLength 10000 moves the start by 2500 samples.
        const double amount = dx != 0.0 ? -dx : dy;
        newStart = amount * viewLength * scrollShare + viewStart;
    }
    else
    {
        // Zoom around the mouse: the sample under it stays under it.
        const double anchorSample = sampleAt (event.position.x);
        const double anchorFraction = fractionAt (event.position.x);
        // Example: viewLength 10000, mouse at fraction 0.5 over sample 6000, wheel up: newLength
        // 8000 and newStart 6000 - 4000 = 2000, so sample 6000 stays under the mouse.
        newLength = limitedViewLength (viewLength * (dy > 0.0 ? zoomInFactor : zoomOutFactor));
        newStart = anchorSample - newLength * anchorFraction;
    }
    // Limiting again covers the scroll path and leaves a zoomed length unchanged. The upper clamp
    // bound is 0 when the view is longer than the file, pinning a short file to the left edge.
    viewLength = limitedViewLength (newLength);
    viewStart = std::clamp (newStart, 0.0, juce::jmax ((double) numSamples - viewLength, 0.0));
    peaksDirty = true;
    repaint();
}

// Only a flag is set; paint also rebuilds when the column count no longer matches the width.
void WaveformView::resized() { peaksDirty = true; }

//==============================================================================
void WaveformView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (palette::panel);
    g.fillRoundedRectangle (bounds, cornerSize);

    if (numSamples <= 0)
    {
        g.setColour (palette::mutedText);
        g.setFont (juce::Font (14.0f));
        g.drawText ("Open an audio file to begin", getLocalBounds(), juce::Justification::centred, true);
    }
    else
    {
        // The peaks depend only on view, width and audio, so playhead moves and selection drags
        // repaint without recomputing them.
        if (peaksDirty || peakMin.size() != (size_t) juce::jmax (getWidth(), 0))
        {
            computeColumnPeaks (mono.data(), (std::int64_t) mono.size(), monoSummary, viewStart, viewLength, getWidth(),
                                peakMin, peakMax);
            peaksDirty = false;
        }
        paintSelection (g, bounds);
        paintTrace (g, bounds);
        g.setColour (palette::line);
        // The centre line is drawn after the trace so that it stays visible across the bars.
        g.drawHorizontalLine ((int) (bounds.getY() + 0.5f * bounds.getHeight()), bounds.getX(), bounds.getRight());
        paintPlayhead (g, bounds);
        paintZoomRange (g, bounds);
    }

    // Half-pixel inset so the one-pixel border lands on whole pixels.
    g.setColour (palette::line);
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                            juce::jmax (bounds.getHeight() - 1.0f, 0.0f), cornerSize, 1.0f);
}

void WaveformView::paintSelection (juce::Graphics& g, juce::Rectangle<float> bounds) const
{
    if (! hasValidSelection())
        return;
    const double w = bounds.getWidth();
    const double x1 = pixelOf (juce::jmin (selectionStart, selectionEnd));
    const double x2 = pixelOf (juce::jmax (selectionStart, selectionEnd));
    const double left = std::clamp (juce::jmin (x1, x2), 0.0, w);
    const double right = std::clamp (juce::jmax (x1, x2), 0.0, w);
    // A selection lying wholly off screen clamps to a zero-width span and draws nothing.
    if (! (left < right))
        return;

    g.setColour (palette::selectionFill);
    g.fillRect (juce::Rectangle<float> ((float) left, bounds.getY(), (float) (right - left), bounds.getHeight()));
    g.setColour (palette::primaryText);
    // An edge is marked only when it lies within the view, so a selection extending past the view
    // shows no edge line there.
    for (const double edge : { x1, x2 })
        if (edge >= 0.0 && edge <= w)
            g.drawVerticalLine ((int) edge, bounds.getY(), bounds.getBottom());
}

void WaveformView::paintTrace (juce::Graphics& g, juce::Rectangle<float> bounds) const
{
    const float centre = bounds.getY() + 0.5f * bounds.getHeight();
    const float scale = 0.45f * bounds.getHeight();
    // Samples beyond full scale (or infinite ones from a float file) would give
    // coordinates far outside the view; keeping them just outside draws the same
    // pixels without handing the renderer huge or infinite numbers.
    const float ceiling = bounds.getY() - 1.0f, floor = bounds.getBottom() + 1.0f;
    g.setColour (palette::accent);
    // Taking the smaller count keeps the loop inside the peak vectors even if the width differs
    // from the one they were computed for.
    const int columns = juce::jmin (getWidth(), (int) peakMax.size());
    for (int i = 0; i < columns; ++i)
    {
        // Screen y grows downward, so a positive peak lies above the centre; the 0.45 factor
        // leaves a margin of one tenth of the height.
        const float top = centre - scale * peakMax[(size_t) i];
        const float bottom = centre - scale * peakMin[(size_t) i];
        const float from = std::clamp (juce::jmin (top, bottom), ceiling, floor);
        // The extra pixel makes a silent column, where top equals bottom, still draw a one-pixel
        // line.
        const float to = std::clamp (juce::jmax (top, bottom) + 1.0f, ceiling, floor);
        g.drawVerticalLine (i, from, to);
    }
}

void WaveformView::paintPlayhead (juce::Graphics& g, juce::Rectangle<float> bounds) const
{
    if (playheadSeconds < 0.0)
        return;
    const double p = pixelOf (playheadSeconds);
    if (p >= 0.0 && p <= bounds.getWidth())
    {
        g.setColour (palette::highlight);
        g.drawVerticalLine ((int) p, bounds.getY(), bounds.getBottom());
    }
}

juce::String WaveformView::zoomRangeText (double startSample, double lengthSamples, double rate)
{
    // Example: start 60000, length 108000 at rate 48000 gives 1.25 and 3.50 seconds.
    return juce::String (startSample / rate, 2) + juce::String::fromUTF8 ("s \xe2\x80\x93 ")
           + juce::String ((startSample + lengthSamples) / rate, 2) + "s";
}

void WaveformView::paintZoomRange (juce::Graphics& g, juce::Rectangle<float> bounds) const
{
    // Within one sample of the whole file counts as showing all of it.
    if (! (viewLength < numSamples - 1.0))
        return;
    const auto text = zoomRangeText (viewStart, viewLength, sampleRate);
    const int x = (int) bounds.getX(), y = (int) bounds.getY();
    const int w = (int) bounds.getWidth(), h = (int) bounds.getHeight();
    g.setColour (palette::mutedText);
    g.setFont (juce::Font (11.0f));
    // The text is inset 6 pixels from the sides and 4 from the top and bottom; jmax keeps the box
    // from taking a negative size in a tiny component.
    g.drawText (text, juce::Rectangle<int> (x + 6, y + 4, juce::jmax (w - 12, 0), juce::jmax (h - 8, 0)),
                juce::Justification::topRight, true);
}

} // namespace qarn::offline
