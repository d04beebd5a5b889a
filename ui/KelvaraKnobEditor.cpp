#include "KelvaraKnob.h"

#include <cmath>
#include <memory>
#include <utility>

// The inline value editor: a TextEditor laid over the knob's centre in the knob's
// parent (so it can be wider than a small knob). It closes on Return, on losing
// focus or on a click anywhere else (all commit) and on Escape (cancels).

namespace
{
const juce::Colour editorBackground { 0xff1e1e28 };
const juce::Colour editorOutline { 0xff3a3a50 };

constexpr int minimumEditorWidth = 54;
constexpr int editorHeight = 20;

// Typed text to a value: whatever does not read as a number is 0; infinities
// clamp to the ends of the range like any other out-of-range number.
double typedValue (const juce::String& text, double minimum, double maximum)
{
    auto value = text.getDoubleValue();
    if (std::isnan (value))
        value = 0.0;
    return juce::jlimit (minimum, maximum, value);
}
} // namespace

KelvaraKnob::~KelvaraKnob()
{
    // An edit still open when the knob goes: drop the listener and the editor now,
    // since nothing would be left to close them later.
    if (auto* open = detachEditor())
        delete open;
}

void KelvaraKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    auto* parent = getParentComponent();
    if (editing || ! isEnabled() || parent == nullptr)
        return;

    editing = true;
    editor = createEditor();

    const auto knobBounds = getBounds();
    const auto width = juce::jmax (knobBounds.getWidth(), minimumEditorWidth);
    editor->setBounds (knobBounds.getX() + knobBounds.getWidth() / 2 - width / 2,
                       knobBounds.getY() + knobBounds.getHeight() / 2 - editorHeight / 2, width, editorHeight);
    parent->addAndMakeVisible (editor);
    editor->grabKeyboardFocus();

    clickListener.knob = this;
    clickListener.editor = editor;
    juce::Desktop::getInstance().addGlobalMouseListener (&clickListener);

    juce::Component::SafePointer<KelvaraKnob> knob (this);
    editor->onReturnKey = [knob]
    {
        if (knob != nullptr)
            knob->endTextEdit (true);
    };
    editor->onEscapeKey = [knob]
    {
        if (knob != nullptr)
            knob->endTextEdit (false);
    };
    editor->onFocusLost = [knob]
    {
        if (knob != nullptr)
            knob->endTextEdit (true);
    };
}

juce::TextEditor* KelvaraKnob::createEditor()
{
    auto* created = new juce::TextEditor();
    created->setFont (knobFont (12.0f));
    created->setJustification (juce::Justification::centred);
    created->setColour (juce::TextEditor::backgroundColourId, editorBackground);
    created->setColour (juce::TextEditor::textColourId, juce::Colours::white.withAlpha (0.9f));
    created->setColour (juce::TextEditor::outlineColourId, editorOutline);
    created->setColour (juce::TextEditor::focusedOutlineColourId, accentColour());
    created->setColour (juce::TextEditor::highlightColourId, editorOutline);

    // The number alone, without the unit, so that it can be edited as it stands.
    created->setText (formatValue (plainNumber, getValue(), getMinimum(), getMaximum()), false);
    created->selectAll();
    return created;
}

juce::TextEditor* KelvaraKnob::detachEditor()
{
    if (! editing)
        return nullptr;

    editing = false;
    juce::Desktop::getInstance().removeGlobalMouseListener (&clickListener);
    clickListener.knob = nullptr;
    clickListener.editor = nullptr;

    auto* closing = std::exchange (editor, nullptr);
    // Removing the editor from its parent takes its focus away; with the callbacks
    // cleared that cannot come back here.
    closing->onReturnKey = nullptr;
    closing->onEscapeKey = nullptr;
    closing->onFocusLost = nullptr;
    if (auto* parent = closing->getParentComponent())
        parent->removeChildComponent (closing);
    return closing;
}

void KelvaraKnob::endTextEdit (bool commit)
{
    if (! editing)
        return;

    const auto text = editor->getText();
    auto* closing = detachEditor();
    if (commit)
        setValue (typedValue (text, getMinimum(), getMaximum()), juce::sendNotificationAsync);

    // This usually runs inside one of the editor's own callbacks, so the editor is
    // deleted once they have returned. Holding it in the message means it is freed
    // even if the message is never delivered.
    std::shared_ptr<juce::TextEditor> deferred (closing);
    juce::MessageManager::callAsync ([deferred]() mutable { deferred.reset(); });
}

void KelvaraKnob::GlobalClickListener::mouseDown (const juce::MouseEvent& event)
{
    if (knob == nullptr || editor == nullptr)
        return;
    const auto* target = event.eventComponent;
    if (target != editor && ! editor->isParentOf (target))
        knob->endTextEdit (true);
}
