// Prints where each button of the main screen sits at its start size, one
// "TEXT x y" line per button (the centre, in the screen's own coordinates), so
// that a script can click the real program without hard-coding its layout.

#include "ui/OfflineMainComponent.h"

#include <cstdio>

int main()
{
    // JUCE's X11 layer expects an application object's factory when it runs
    // as a standalone program; this one only lays out a component.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;

    qarn::offline::OfflineMainComponent screen;
    for (auto* child : screen.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            const auto centre = button->getBounds().getCentre();
            std::printf ("%s %d %d\n", button->getButtonText().replaceCharacter (' ', '_').toRawUTF8(), centre.x,
                         centre.y);
        }
    return 0;
}
