#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qarn::offline
{

/** The waveform area of the main screen. For now it shows the empty state only:
    its panel, the hint to open a file, and its border.

    The selection fields are the plain state the owner reads when it builds the
    processing settings (a noise-only region in seconds, stored unordered).
    Message thread only.
*/
class WaveformView : public juce::Component
{
public:
    bool hasSelection = false;
    double selectionStart = 0.0; // seconds; where the drag began
    double selectionEnd = 0.0;   // seconds; may lie before selectionStart
    int numSamples = 0;          // length of the shown audio; 0 while nothing is loaded
    double sampleRate = 48000.0;
    double playheadSeconds = -1.0;

    std::function<void()> onSelectionChanged;
    std::function<void (double)> onSeek;

    void setAudio (const juce::AudioBuffer<float>& buffer, double rate);
    bool hasValidSelection() const;

    void paint (juce::Graphics& g) override;
};

} // namespace qarn::offline
