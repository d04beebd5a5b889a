#pragma once

#include "WaveformPeaks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace qarn::offline
{

/** The loaded original as a mono min/max overview, with the noise-region
    selection, click-to-seek, wheel zoom and scroll, and the playhead.

    It knows nothing of the rest of the program: it reports the two gestures
    through `onSelectionChanged` and `onSeek`, and its selection and playhead are
    plain state the owner reads and writes, followed by `repaint`. The selection
    is stored unordered (a right-to-left drag leaves selectionStart after
    selectionEnd); readers test `hasValidSelection` and take min and max.

    The trace comes from per-column minima and maxima that are rebuilt only when
    the view changes (new audio, zoom, scroll, resize), never for the playhead or
    a selection drag; a min/max summary of the mixdown keeps that rebuild cheap at
    any zoom, however long the file.

    Message thread only.
*/
class WaveformView : public juce::Component
{
public:
    WaveformView() = default;

    std::function<void()> onSelectionChanged;    // a drag ended, or new audio was set
    std::function<void (double seconds)> onSeek; // released without a drag, at this time
    double sampleRate = 48000.0;                 // of the shown audio
    int numSamples = 0;                          // 0 while nothing is loaded
    bool hasSelection = false;                   // a region was dragged and not cleared
    double selectionStart = 0.0;                 // seconds; where the drag began
    double selectionEnd = 0.0;                   // seconds; may lie before selectionStart
    double playheadSeconds = -1.0;               // playback position to draw; negative for none

    /** Shows `buffer` (its mixdown is taken; the buffer is not kept) at `rate`
        (zero or less counts as 48000): the whole file in view, no selection, then
        `onSelectionChanged`. The playhead is left as it was. Allocates. */
    void setAudio (const juce::AudioBuffer<float>& buffer, double rate);

    /** A selection longer than 1 ms on loaded audio: the test every reader of the
        selection applies before using min and max of its two times. */
    bool hasValidSelection() const;

    /** The text naming the visible range while part of the file is hidden, in
        seconds with two decimals: "1.25s \u2013 3.50s" (an en dash between spaces). */
    static juce::String zoomRangeText (double startSample, double lengthSamples, double rate);

    /** The visible range in samples: first sample (fractional) and count. */
    double getViewStart() const noexcept { return viewStart; }
    double getViewLength() const noexcept { return viewLength; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

private:
    double fractionAt (double x) const;
    double sampleAt (double x) const;
    double timeAt (double x) const;
    double pixelOf (double seconds) const;
    double limitedViewLength (double length) const;

    void paintSelection (juce::Graphics& g, juce::Rectangle<float> bounds) const;
    void paintTrace (juce::Graphics& g, juce::Rectangle<float> bounds) const;
    void paintPlayhead (juce::Graphics& g, juce::Rectangle<float> bounds) const;
    void paintZoomRange (juce::Graphics& g, juce::Rectangle<float> bounds) const;

    MonoSignal mono;                     // for each sample, the mean of the channels
    MinMaxSummary monoSummary;           // block extremes of `mono`, so columns need not scan it
    double viewStart = 0.0;              // first visible sample (fractional)
    double viewLength = 1.0;             // visible samples
    std::vector<float> peakMin, peakMax; // per pixel column; peakMin <= 0 <= peakMax
    bool peaksDirty = true;
    double dragAnchor = 0.0; // seconds under the mouse at the last mouse-down
    bool selecting = false;  // the current gesture has moved

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};

} // namespace qarn::offline
