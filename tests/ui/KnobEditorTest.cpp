/*
 * Drives the knob's double-click value editor through real desktop components. The fixture places
 * a knob and a component that never takes focus in a parent on the desktop, then opens the editor
 * by calling mouseDoubleClick directly. It finds the editor as a TextEditor child of the parent
 * and feeds it text, key presses and peer-level mouse clicks. Tests then pump the message loop
 * until the editor has gone and check the knob's value and how many times onValueChange fired.
 */
#include "GuiTestSupport.h"
#include "ui/KelvaraKnob.h"

#include <memory>

using namespace qarn::offline::test;

namespace
{
// A window-like parent on the desktop holding a knob and a plain component to
// click on, so that focus and real mouse events work as in the program.
class KnobEditorTest : public GuiTest
{
protected:
    void SetUp() override
    {
        // Range 40 to 120 in steps of 1 with value 60 is the baseline: cancel tests expect 60
        // back, and typed values are clamped to this range.
        knob = std::make_unique<KelvaraKnob> (KelvaraKnob::steel, KelvaraKnob::hertz);
        knob->setRange (40.0, 120.0, 1.0);
        knob->setValue (60.0, juce::dontSendNotification);
        knob->setBounds (100, 50, 90, 90);
        // Counting notifications lets tests check that a commit fires exactly once and a cancel
        // never fires.
        knob->onValueChange = [this] { ++valueChanges; };

        elsewhere.setBounds (300, 50, 100, 100);
        // Clicking here must not take the focus, so that only the click itself
        // can end the edit.
        elsewhere.setWantsKeyboardFocus (false);
        elsewhere.setMouseClickGrabsKeyboardFocus (false);

        parent.setBounds (0, 0, 500, 300);
        parent.addAndMakeVisible (*knob);
        parent.addAndMakeVisible (elsewhere);
        // Putting the parent on the desktop gives it a peer, which clickInParentAt and the focus
        // test need; the 50 ms pump lets the window come up first.
        parent.addToDesktop (0);
        parent.setVisible (true);
        pumpMessagesFor (50);
    }

    void TearDown() override
    {
        // The knob is destroyed while the parent is still on the desktop, and the short pump then
        // runs any messages the test left queued.
        knob = nullptr;
        parent.removeFromDesktop();
        pumpMessagesFor (20);
    }

    void doubleClickKnob()
    {
        const auto now = juce::Time::getCurrentTime();
        // Builds a two-click event at (45, 45), the centre of the 90 x 90 knob, with the knob as
        // both event and origin component. Calling mouseDoubleClick directly avoids relying on the
        // timing of real double clicks.
        const juce::MouseEvent event (
            juce::Desktop::getInstance().getMainMouseSource(), { 45.0f, 45.0f }, {},
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY, knob.get(), knob.get(), now, { 45.0f, 45.0f }, now, 2, false);
        knob->mouseDoubleClick (event);
    }

    juce::TextEditor* openEditor() const
    {
        const auto editors = childrenOfType<juce::TextEditor> (parent);
        // The first TextEditor child of the parent, or nullptr when no editor is open.
        return editors.empty() ? nullptr : editors.front();
    }

    void type (const juce::String& text) const
    {
        auto* editor = openEditor();
        // ASSERT_NE in a void helper returns only from this helper, not from the calling test.
        ASSERT_NE (editor, nullptr);
        editor->insertTextAtCaret (text); // replaces the selected text, as typing does
    }

    void press (int keyCode) const
    {
        auto* editor = openEditor();
        ASSERT_NE (editor, nullptr);
        // Calling keyPressed directly does not depend on the editor holding keyboard focus.
        editor->keyPressed (juce::KeyPress (keyCode));
    }

    void clickInParentAt (juce::Point<float> position)
    {
        auto* peer = parent.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto time = juce::Time::currentTimeMillis();
        // A left-button press followed 5 ms later by a release with no buttons, sent through the
        // peer so that JUCE routes both to the component under the position, as with a real click.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time + 5);
    }

    bool editorGone() const { return openEditor() == nullptr; }

    juce::Component parent, elsewhere;
    std::unique_ptr<KelvaraKnob> knob;
    int valueChanges = 0;
};
} // namespace

TEST_F (KnobEditorTest, OpensOverTheKnobWithTheNumberSelected)
{
    knob->setValue (61.0, juce::dontSendNotification);
    doubleClickKnob();
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "61"); // without the unit
    // Range (0, 2) selects both digits of "61", so typed text replaces the whole number.
    EXPECT_EQ (editor->getHighlightedRegion(), juce::Range<int> (0, 2));
    // For a 90 x 90 knob at (100, 50), the editor takes the full width and is 20 high, centred
    // vertically at 50 + (90 - 20) / 2 = 85.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (100, 85, 90, 20));
    EXPECT_TRUE (editor->isVisible());
}

TEST_F (KnobEditorTest, EditorOfASmallKnobIs54WideAndCentred)
{
    knob->setBounds (100, 50, 30, 30);
    doubleClickKnob();
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    // A 30-wide knob at x 100 gets a 54-wide editor centred on its middle at 115, so x is 115 - 27
    // = 88; y is 50 + (30 - 20) / 2 = 55.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (88, 55, 54, 20));
}

TEST_F (KnobEditorTest, ReturnCommitsTheTypedValue)
{
    doubleClickKnob();
    type ("75");
    press (juce::KeyPress::returnKey);
    // Both the notification and the editor's removal are waited for, since either may arrive
    // through the message loop.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return valueChanges > 0 && editorGone(); }));
    EXPECT_EQ (knob->getValue(), 75.0);
    EXPECT_EQ (valueChanges, 1);
}

TEST_F (KnobEditorTest, AClickElsewhereCommitsTheTypedValue)
{
    doubleClickKnob();
    type ("75");
    // (350, 100) lies inside elsewhere, which takes no focus, so only the click itself can end the
    // edit.
    clickInParentAt ({ 350.0f, 100.0f });
    ASSERT_TRUE (pumpMessagesUntil ([this] { return valueChanges > 0 && editorGone(); }));
    EXPECT_EQ (knob->getValue(), 75.0);
    EXPECT_EQ (valueChanges, 1);
}

TEST_F (KnobEditorTest, AClickInsideTheEditorKeepsItOpen)
{
    doubleClickKnob();
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    clickInParentAt (editor->getBounds().getCentre().toFloat());
    pumpMessagesFor (50);
    EXPECT_EQ (openEditor(), editor);
    EXPECT_EQ (valueChanges, 0);
}

TEST_F (KnobEditorTest, EscapeCancels)
{
    doubleClickKnob();
    type ("75");
    press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return editorGone(); }));
    // The extra pump gives any late commit time to appear before the value is checked.
    pumpMessagesFor (50);
    EXPECT_EQ (knob->getValue(), 60.0);
    EXPECT_EQ (valueChanges, 0);
    // A click after the edit has ended changes nothing either.
    clickInParentAt ({ 350.0f, 100.0f });
    pumpMessagesFor (50);
    EXPECT_EQ (valueChanges, 0);
}

TEST_F (KnobEditorTest, LosingFocusCommits)
{
    juce::Component other; // something else that takes the keyboard focus
    other.setWantsKeyboardFocus (true);
    other.setBounds (300, 200, 100, 24);
    parent.addAndMakeVisible (other);

    // The peer needs OS focus before the editor can get keyboard focus; on a display that gives
    // none, the test is skipped rather than failed.
    parent.getPeer()->grabFocus();
    pumpMessagesUntil ([this] { return parent.getPeer()->isFocused(); }, 500);
    doubleClickKnob();
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    if (! editor->hasKeyboardFocus (false))
        GTEST_SKIP() << "the virtual display gives no keyboard focus to the test window";
    type ("75");
    // Moving focus to another component is the only trigger here; no click or key is sent.
    other.grabKeyboardFocus();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return valueChanges > 0 && editorGone(); }));
    EXPECT_EQ (knob->getValue(), 75.0);
}

TEST_F (KnobEditorTest, TypedTextIsReadAsANumberAndClamped)
{
    struct Case
    {
        double minimum, maximum, step;
        const char* typed;
        double expected;
    };
    // The expectations encode the parsing rules. A leading number is read and the rest ignored, so
    // "75abc" gives 75. Text with no number, "nan" and empty text read like 0 and are clamped: 40
    // in [40, 120], 0 in [-24, 24]. Infinities clamp to the ends. Results snap to the step, so
    // "80.4" gives 80 and "6.3" gives 6.5.
    const Case cases[] = {
        { 40, 120, 1, "500", 120 },  { 40, 120, 1, "-5", 40 },     { 40, 120, 1, "abc", 40 },
        { 40, 120, 1, "75abc", 75 }, { 40, 120, 1, "80.4", 80 },   { 40, 120, 1, "inf", 120 },
        { 40, 120, 1, "-inf", 40 },  { 40, 120, 1, "nan", 40 },    { 40, 120, 1, "", 40 },
        { -24, 24, 0.5, "abc", 0 },  { -24, 24, 0.5, "6.3", 6.5 }, { -24, 24, 0.5, "-100", -24 },
    };
    for (const auto& c : cases)
    {
        knob->setRange (c.minimum, c.maximum, c.step);
        // Each case starts from a value inside its range that differs from every expected result,
        // so an edit that changes nothing shows up as a failure.
        knob->setValue (c.minimum == 40 ? 60.0 : 3.0, juce::dontSendNotification);
        doubleClickKnob();
        type (c.typed);
        press (juce::KeyPress::returnKey);
        ASSERT_TRUE (pumpMessagesUntil ([this] { return editorGone(); })) << c.typed;
        // The short pump lets the closed editor finish going before the next case double-clicks
        // again.
        pumpMessagesFor (10);
        EXPECT_EQ (knob->getValue(), c.expected)
            << "typed \"" << c.typed << "\" into [" << c.minimum << ", " << c.maximum << "]";
    }
}

TEST_F (KnobEditorTest, DisabledKnobOpensNothing)
{
    knob->setEnabled (false);
    doubleClickKnob();
    EXPECT_EQ (openEditor(), nullptr);
}

TEST_F (KnobEditorTest, KnobWithoutParentOpensNothing)
{
    parent.removeChildComponent (knob.get());
    doubleClickKnob();
    EXPECT_EQ (openEditor(), nullptr);
}

TEST_F (KnobEditorTest, SecondDoubleClickWhileEditingKeepsTheOneEditor)
{
    doubleClickKnob();
    type ("75");
    auto* editor = openEditor();
    doubleClickKnob();
    // A second double-click reuses the open editor and keeps the typed text instead of reopening
    // with the knob's value.
    EXPECT_EQ (childrenOfType<juce::TextEditor> (parent).size(), 1u);
    EXPECT_EQ (openEditor(), editor);
    EXPECT_EQ (editor->getText(), "75");
}

TEST_F (KnobEditorTest, DestroyingTheKnobMidEditLeavesNoEditorBehind)
{
    doubleClickKnob();
    ASSERT_NE (openEditor(), nullptr);
    // Destroying the knob while its editor is open must remove the editor from the parent at once,
    // with no pump in between.
    knob = nullptr;
    EXPECT_TRUE (editorGone());
    // Nothing left listening: a click must not reach the destroyed knob.
    clickInParentAt ({ 350.0f, 100.0f });
    pumpMessagesFor (50);
}
