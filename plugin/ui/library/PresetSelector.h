#pragma once

#include <tavoui/Measurable.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PresetUiController;

namespace tavoui
{
    class WindowManager;
}

/** The strip in the editor's header that names the loaded preset and steps through the preset list: the browse
    button with the preset's name, "<" and ">", and a "save" button in front of them that the owner may hide. It
    keeps no preset state: it repaints on every message of the controller and reads the name at paint time.
    Message thread only. */
class PresetSelector : public juce::Component,
                       public tavoui::Measurable,
                       public juce::ActionListener
{
public:
    PresetSelector (tavoui::WindowManager& windowManager, PresetUiController& controller);
    ~PresetSelector() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    juce::Point<int> measure (tavoui::SizeHint hint) override;
    void actionListenerCallback (const juce::String& message) override;

    /** What the browse button does; without it the button opens the preset browser window */
    std::function<void()> onBrowse;

    /** Whether the strip keeps room for its save button; an owner that clears it hides the button itself */
    bool showSave = true;

    /** The browse button's text for the controller's current selection */
    juce::String getBrowseText() const;

    juce::TextButton& getBrowseButton() noexcept   { return browseButton; }
    juce::TextButton& getSaveButton() noexcept     { return saveButton; }
    juce::TextButton& getPreviousButton() noexcept { return previousButton; }
    juce::TextButton& getNextButton() noexcept     { return nextButton; }

    static constexpr int height = 32;

private:
    /** Steps to the previous (-1) or next (1) preset of the list */
    void step (int direction);
    void goTo (const juce::File& file);

    tavoui::WindowManager& windowManager;
    PresetUiController& controller;
    juce::TextButton browseButton { "select preset" };
    juce::TextButton saveButton { "save" };
    juce::TextButton previousButton { "<" };
    juce::TextButton nextButton { ">" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSelector)
};
