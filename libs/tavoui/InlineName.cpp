/*
 * Draws a name and lets the user edit it in place. A double-click lays the child editor over the
 * text; Return hides it and passes the typed text to onCommit, while Escape or a loss of focus
 * hides it and drops the text. The editor's visibility is the only editing state.
 */
#include "InlineName.h"

#include "Fonts.h"
#include "Theme.h"

namespace
{
    constexpr int editorMaxHeight = 22;
}

InlineName::InlineName()
{
    setMouseCursor (juce::MouseCursor::IBeamCursor);
    editor.setFont (tavoui::font (textSize, false));
    editor.addListener (this);
    addChildComponent (editor);
}

InlineName::~InlineName()
{
    editor.removeListener (this);
}

void InlineName::paint (juce::Graphics& g)
{
    if (editor.isVisible() || ! getText)
        return;

    g.setColour (tavoui::palette[(size_t) juce::jlimit (0, tavoui::paletteSize - 1, colourIndex)]);
    g.setFont (tavoui::font (textSize, false));
    g.drawText (getText(), getLocalBounds(), juce::Justification (justification), true);
}

void InlineName::resized()
{
    // Centres the editor and caps its height: a 30 px component gives 22 px at y = 4, a 16 px one
    // is filled.
    const auto height = std::min (getHeight(), editorMaxHeight);
    editor.setBounds (0, (getHeight() - height) / 2, getWidth(), height);
}

void InlineName::mouseDoubleClick (const juce::MouseEvent&)
{
    startEditing();
}

void InlineName::startEditing()
{
    // A disabled editor takes no focus and no keys: shown, it would cover the name until something else hid it
    if (! isEnabled())
        return;

    editor.setFont (tavoui::font (textSize, false));
    // getEditText wins over getText, so the text offered for editing may differ from the painted
    // one.
    editor.setText (getEditText ? getEditText() : getText ? getText() : juce::String(), false);
    editor.setVisible (true);
    editor.grabKeyboardFocus();
    editor.selectAll();
    repaint();
}

void InlineName::commitEdit()
{
    const auto text = editor.getText();
    editor.setVisible (false);
    repaint();
    // Runs last, so the callback finds isEditing() already false.
    onCommit (text);
}

void InlineName::cancelEdit()
{
    editor.setVisible (false);
    repaint();
}

void InlineName::textEditorReturnKeyPressed (juce::TextEditor&) { commitEdit(); }
void InlineName::textEditorEscapeKeyPressed (juce::TextEditor&) { cancelEdit(); }
void InlineName::textEditorFocusLost (juce::TextEditor&)        { cancelEdit(); }
