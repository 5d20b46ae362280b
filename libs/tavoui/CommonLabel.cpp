/*
 * Label whose in-place editor takes over the label's layout and reports typing. The constructor
 * fixes text, alignment and an empty border; each time an editor opens, editorShown copies those
 * settings to it and hooks its text changes to onEditorTextChange. While an editor exists, the
 * modal check lets events through to it.
 */
#include "CommonLabel.h"

namespace tavoui
{
    namespace common_label_detail
    {
        constexpr juce::uint32 editorAccent = 0xFF2563EB;
        constexpr juce::uint8 editorHighlightAlpha = 0x66;
    }

    using namespace common_label_detail;

    CommonLabel::CommonLabel (const juce::String& text, juce::Justification justification)
    {
        // No notification is sent, so creating the label does not count as an edit.
        setText (text, juce::dontSendNotification);
        setJustificationType (justification);
        setBorderSize ({});
    }

    void CommonLabel::editorShown (juce::TextEditor* editor)
    {
        if (editor == nullptr)
            return;

        editor->setJustification (getJustificationType());
        // The indents follow the label's border, which the constructor leaves at 0.
        editor->setIndents (getBorderSize().getLeft(), getBorderSize().getTop());
        editor->setBounds (getLocalBounds());

        editor->setColour (juce::TextEditor::textColourId, juce::Colours::white);
        editor->setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
        editor->setColour (juce::TextEditor::highlightColourId, juce::Colour (editorAccent).withAlpha (editorHighlightAlpha));
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colour (editorAccent));
        editor->setColour (juce::TextEditor::shadowColourId, juce::Colour (0xFF008000));
        // The colour ids do not recolour text already in the editor, so that text is recoloured
        // here.
        editor->applyColourToAllText (juce::Colours::white, true);

        editor->onTextChange = [this, editor]
        {
            // Tested on each edit, so the callback may be set or cleared while the editor is open.
            if (onEditorTextChange)
                onEditorTextChange (editor->getText());
        };
    }

    bool CommonLabel::canModalEventBeSentToComponent (const juce::Component* target)
    {
        // A label inside a dialog can still be edited
        auto* editor = getCurrentTextEditor();
        return editor != nullptr && target != nullptr && (target == editor || editor->isParentOf (target));
    }
}
