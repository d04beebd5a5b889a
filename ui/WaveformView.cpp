#include "WaveformView.h"

#include "Palette.h"

namespace qarn::offline
{

void WaveformView::setAudio (const juce::AudioBuffer<float>& buffer, double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    numSamples = buffer.getNumSamples();
    hasSelection = false;
    selectionStart = selectionEnd = 0.0;
    if (onSelectionChanged)
        onSelectionChanged();
    repaint();
}

bool WaveformView::hasValidSelection() const
{
    return hasSelection && numSamples > 0 && numSamples / sampleRate > 0.0
           && std::abs (selectionEnd - selectionStart) > 0.001;
}

void WaveformView::paint (juce::Graphics& g)
{
    constexpr float cornerSize = 4.0f;
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (palette::panel);
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setColour (palette::mutedText);
    g.setFont (juce::Font (14.0f));
    g.drawText ("Open an audio file to begin", getLocalBounds(), juce::Justification::centred, true);

    // Half-pixel inset so the one-pixel border lands on whole pixels.
    g.setColour (palette::line);
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                            juce::jmax (bounds.getHeight() - 1.0f, 0.0f), cornerSize, 1.0f);
}

} // namespace qarn::offline
