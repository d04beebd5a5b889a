#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// Helpers for tests that build real components: JUCE's GUI side initialised per
// test, a way to run the message loop for a while (asynchronous callbacks,
// deferred deletions, posted commands), and small lookups into a component tree.

namespace juce
{
// Dispatches one pending message; JUCE's own run loops are built on it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace qarn::offline::test
{

/** Runs the message loop until `done` holds or `timeoutMs` has passed. */
inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

/** Runs the message loop for `milliseconds`, for checks that nothing happens. */
inline void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}

/** A test with JUCE's GUI side (message manager, desktop, fonts) running. */
class GuiTest : public ::testing::Test
{
private:
    // JUCE's X11 layer treats a standalone application differently: it installs
    // error handlers that ignore protocol errors (which a display without a
    // window manager provokes) where a plug-in host would be stopped by them.
    // The program is a standalone application, so the tests run as one.
    struct RunAsStandaloneApplication
    {
        RunAsStandaloneApplication()
        {
            if (juce::JUCEApplicationBase::createInstance == nullptr)
                juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        }
    };

    RunAsStandaloneApplication standalone;
    juce::ScopedJuceInitialiser_GUI juceGui;
};

/** The direct children of `parent` that are of type T, in child order. */
template <typename T>
std::vector<T*> childrenOfType (const juce::Component& parent)
{
    std::vector<T*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*> (child))
            found.push_back (typed);
    return found;
}

/** The direct child button of `parent` showing `text`, or nullptr. */
inline juce::TextButton* findButton (const juce::Component& parent, const juce::String& text)
{
    for (auto* button : childrenOfType<juce::TextButton> (parent))
        if (button->getButtonText() == text)
            return button;
    return nullptr;
}

/** True when the two colours differ by at most `tolerance` in every channel. */
inline bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 8)
{
    const auto near = [tolerance] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= tolerance; };
    return near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue())
           && near (a.getAlpha(), b.getAlpha());
}

} // namespace qarn::offline::test
