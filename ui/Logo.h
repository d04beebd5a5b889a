#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qarn::offline
{

/** Parses SVG text (UTF-8, `size` bytes) into a drawable; empty when the text is
    not XML or not a drawable SVG document. Message thread only. */
std::unique_ptr<juce::Drawable> parseLogo (const char* svgText, int size);

/** The program's own logo, from the SVG embedded in the program. */
std::unique_ptr<juce::Drawable> loadEmbeddedLogo();

} // namespace qarn::offline
