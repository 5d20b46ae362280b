/*
 * Shows a text it does not store: the owner supplies it through getText and keeps whatever
 * onCommit hands over. The child editor is hidden except during an edit, and the public start,
 * commit and cancel calls do what the mouse and keys do.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A text that turns into an inline editor on double-click and reports the text typed on Return
class InlineName : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::TextEditor::Listener
{
public:
    InlineName();
    ~InlineName() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;

    void startEditing();
    void commitEdit();
    void cancelEdit();
    bool isEditing() const { return editor.isVisible(); }
    juce::TextEditor& getEditor() noexcept { return editor; }

    std::function<juce::String()> getText;
    std::function<juce::String()> getEditText;
    // Called without an empty check, so replace it only with a callable function.
    std::function<void (const juce::String&)> onCommit = [] (const juce::String&) {};
    int textSize = 2;
    int colourIndex = 6;
    int justification = juce::Justification::centredLeft;

private:
    juce::TextEditor editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InlineName)
};
