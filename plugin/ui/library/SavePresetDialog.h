#pragma once

#include <tavoui/Frame.h>

#include <functional>

class PresetUiController;

namespace tavoui
{
    class Modal;
}

namespace tavo
{
    /** What the save-preset dialog shows under its name field: up to four listed presets whose names contain the
        typed text, in name order; a click on one takes its name. */
    class PresetSaveExtras : public tavoui::Frame
    {
    public:
        class Matches : public juce::Component
        {
        public:
            explicit Matches (PresetSaveExtras& owner);

            void mouseMove (const juce::MouseEvent&) override;
            void mouseExit (const juce::MouseEvent&) override;
            void mouseDown (const juce::MouseEvent&) override;
            void paint (juce::Graphics&) override;

            juce::StringArray matches;
            int hoverRow = -1;

            static constexpr int rowHeight = 22;
            static constexpr int maximumMatches = 4;

        private:
            PresetSaveExtras& owner;
        };

        explicit PresetSaveExtras (PresetUiController& controller);
        ~PresetSaveExtras() override;

        /** Lists the matches of the name; true when a user preset of the name trimmed, the one a confirm saves,
            exists */
        bool update (const juce::String& name);

        /** The trimmed name whose user preset the last update found, for which the dialog warns that it is
            overwritten; empty when it found none */
        juce::String overwriteShownFor;

        /** Called with a match the user clicked */
        std::function<void (juce::String&)> onPick;

        /** The names of every listed preset, sorted without regard to case */
        juce::StringArray presetNames;

        Matches& getMatches() noexcept { return matches; }

    private:
        PresetUiController& controller;
        Matches matches { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSaveExtras)
    };
}

/** Asks for a name in the editor's dialog and saves the current state as a user preset of that name, with the tags
    of the preset selected when it opened. Nothing happens when no dialog is in reach of the component. */
void showSavePresetDialog (juce::Component& from, PresetUiController& controller);

/** The dialog's answer to a changed name: the matches, and "OVERWRITE" in the danger style on the confirm button
    while a user preset of that name exists, else "SAVE" */
void onSavePresetNameChanged (tavoui::Modal& modal, tavo::PresetSaveExtras& extras, const juce::String& name);
