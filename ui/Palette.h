#pragma once

#include <juce_graphics/juce_graphics.h>

// The main screen's colours. Every colour the main screen and the waveform view
// paint is one of these; the knob keeps its own (KelvaraKnob.cpp).

namespace qarn::offline::palette
{

inline const juce::Colour window { 0xff07090f };        // behind everything
inline const juce::Colour panel { 0xff0a0d18 };         // header, bottom panel, buttons, waveform
inline const juce::Colour line { 0xff1e2a40 };          // hair lines, rules, button outlines
inline const juce::Colour primaryText { 0xffc8d4f0 };   // push-button text, fallback title
inline const juce::Colour accent { 0xff378add };        // tagline, waveform trace, progress fill
inline const juce::Colour secondaryText { 0xff8898c0 }; // section headings, status lines
inline const juce::Colour mutedText { 0xff4a5070 };     // hints, captions, switched-off toggles
inline const juce::Colour highlight { 0xffc5f636 };     // switched-on toggles, the active A/B side
inline const juce::Colour toggleOn { 0xff14213a };      // background of a switched-on toggle
inline const juce::Colour errorText { 0xffe06060 };     // status line of a failure
inline const juce::Colour selectionFill { 0x33c8d4f0 }; // waveform selection: primary text, one fifth opaque

} // namespace qarn::offline::palette
