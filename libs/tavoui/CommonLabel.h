#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavoui
{
    // The editable label used for names: its in-place editor matches the label's layout and works inside dialogs
    class CommonLabel : public juce::Label
    {
    public:
        CommonLabel (const juce::String& text, juce::Justification justification);

        // Every edit in the label's editor, with the editor's text
        std::function<void (const juce::String&)> onEditorTextChange;

    protected:
        void editorShown (juce::TextEditor* editor) override;
        bool canModalEventBeSentToComponent (const juce::Component* target) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommonLabel)
    };
}
