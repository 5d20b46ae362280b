/*
 * Runs the save dialog: it lists similar preset names under the text field, warns when a name is
 * taken and writes the preset on confirm. Each text change passes through
 * onSavePresetNameChanged() to PresetSaveExtras::update(), which rebuilds the matches and records
 * in overwriteShownFor the name the user has been warned about. The confirm callback compares that
 * record with the files present at that moment, so both must use the same trimmed name. The
 * matches come from a list taken when the dialog opens, while the warning looks at the disk each
 * time.
 */
#include "SavePresetDialog.h"

#include "../../model/PresetFile.h"
#include "../../model/PresetUiController.h"

#include <tavoui/FrameRef.h>
#include <tavoui/Fonts.h>
#include <tavoui/Layout.h>
#include <tavoui/Modal.h>
#include <tavoui/Theme.h>

#include <memory>

namespace save_preset_detail
{
    constexpr int matchesGapSlot = 0;   // 2 px
    constexpr int saveRole = 2;
    constexpr int overwriteRole = 5;
    constexpr int hoverColour = 6;
    constexpr int matchColour = 8;

    // A name that would leave the user presets folder, or name a folder of it, is no preset name
    bool isUsableName (const juce::String& name)
    {
        return name.isNotEmpty() && ! name.containsAnyOf ("/\\") && name != "." && name != "..";
    }

    /** A user preset of the name is there: the one a save of the name replaces */
    bool isUserPreset (PresetUiController& controller, const juce::String& name)
    {
        // The name is checked first, so no path is built from one that could point outside the
        // folder.
        return isUsableName (name) && controller.makePresetPath (name).existsAsFile();
    }
}

using namespace save_preset_detail;

namespace tavo
{
    PresetSaveExtras::Matches::Matches (PresetSaveExtras& extras) : owner (extras) {}

    void PresetSaveExtras::Matches::mouseMove (const juce::MouseEvent& event)
    {
        const int row = event.y / rowHeight;
        const int hovered = row >= 0 && row < matches.size() ? row : -1;

        // Moves within one row cost no repaint.
        if (hovered != hoverRow)
        {
            hoverRow = hovered;
            repaint();
        }
    }

    void PresetSaveExtras::Matches::mouseExit (const juce::MouseEvent&)
    {
        if (hoverRow != -1)
        {
            hoverRow = -1;
            repaint();
        }
    }

    void PresetSaveExtras::Matches::mouseDown (const juce::MouseEvent& event)
    {
        const int row = event.y / rowHeight;
        // The sign of y is tested itself, since integer division rounds toward zero: -5 / 22 is 0
        // and would pass as the first row.
        if (event.y < 0 || row >= matches.size() || ! owner.onPick)
            return;

        // A copy, because the handler gets a non-const reference and may change the name field.
        // That leads back to update(), which clears matches, and a reference into the array would
        // not survive it.
        auto picked = matches[row];
        owner.onPick (picked);
    }

    void PresetSaveExtras::Matches::paint (juce::Graphics& g)
    {
        g.setFont (tavoui::font (2, false));

        for (int i = 0; i < matches.size(); ++i)
        {
            g.setColour (tavoui::palette[(size_t) (i == hoverRow ? hoverColour : matchColour)]);
            g.drawText (matches[i], juce::Rectangle<int> (0, rowHeight * i, getWidth(), rowHeight),
                        juce::Justification::centred, true);
        }
    }

    PresetSaveExtras::PresetSaveExtras (PresetUiController& presetController) : controller (presetController)
    {
        // Read once: a preset saved elsewhere while the dialog is open is not among the matches,
        // though update() still finds its file for the warning.
        for (const auto& entry : controller.getPresets())
            presetNames.add (entry.file.getFileNameWithoutExtension());
        presetNames.sort (true);

        using namespace tavoui;
        frame (*this).column().gap (matchesGapSlot).flush (true).align (Align::start, Align::centre);
        // Room for all four rows, 4 * 22 = 88 px, is kept however many match, so the layout holds
        // still while the user types.
        place (*this, matches).width (fillSize).height (fixedSize (Matches::rowHeight * Matches::maximumMatches));
    }

    PresetSaveExtras::~PresetSaveExtras() = default;

    bool PresetSaveExtras::update (const juce::String& name)
    {
        matches.matches.clear();

        // An empty text lists nothing. Otherwise the first four hits in the sorted order are kept:
        // "pad" finds "Pad One" and "Soft Pad" alike.
        if (name.isNotEmpty())
            for (const auto& preset : presetNames)
                if (preset.containsIgnoreCase (name) && matches.matches.size() < Matches::maximumMatches)
                    matches.matches.add (preset);

        // Keeps the highlight inside the shorter list: row 3 with two matches left becomes 1, and
        // with none left -1, the value for no hover.
        matches.hoverRow = juce::jmin (matches.hoverRow, matches.matches.size() - 1);
        matches.repaint();

        // The name the dialog saves is the text trimmed: that is the preset a confirm would replace
        const auto saved = name.trim();
        // Empty can stand for "no warning shown" because isUserPreset() refuses an empty name.
        overwriteShownFor = isUserPreset (controller, saved) ? saved : juce::String();
        return overwriteShownFor.isNotEmpty();
    }
}

void onSavePresetNameChanged (tavoui::Modal& modal, tavo::PresetSaveExtras& extras, const juce::String& name)
{
    // The update comes first: its answer picks both the button's text and its role, which have to
    // change together.
    const bool exists = extras.update (name);

    auto& confirm = modal.getConfirmButton();
    confirm.setButtonText (exists ? "OVERWRITE" : "SAVE");
    tavoui::FrameRef (&confirm).role (exists ? overwriteRole : saveRole);
    confirm.repaint();
}

void showSavePresetDialog (juce::Component& from, PresetUiController& controller)
{
    auto* modal = tavoui::Modal::find (*from.getTopLevelComponent());
    if (modal == nullptr)
        return;

    // The new preset carries the tags of the one it was made from
    juce::StringArray tags;
    if (const auto selected = controller.getSelectedPreset())
        tags = PresetFile::readPresetTags (PresetFile::loadPresetTree (*selected));

    // Shared between the dialog request and the confirm callback, which reads overwriteShownFor at
    // the end. The text callback holds it weakly and so does not prolong its life.
    auto extras = std::make_shared<tavo::PresetSaveExtras> (controller);
    const std::weak_ptr<tavo::PresetSaveExtras> weakExtras = extras;
    juce::Component::SafePointer<tavoui::Modal> safeModal (modal);

    extras->onPick = [safeModal] (juce::String& picked)
    {
        if (safeModal == nullptr)
            return;

        auto& field = safeModal->getTextField();
        // The second argument asks the field to announce the change, so a picked name refreshes
        // the matches and the button just as typing does.
        field.setText (picked, true);
        field.grabKeyboardFocus();
        field.moveCaretToEnd();
    };

    tavoui::Modal::Request request;
    request.title = "Save preset";
    request.body = "Give it a name.";
    request.confirmText = "SAVE";
    request.cancelText = "CANCEL";
    request.showTextField = true;
    request.text = controller.getPresetName();
    request.placeholder = "preset name";
    request.extraContent = extras;
    request.onTextChange = [safeModal, weakExtras] (const juce::String& name)
    {
        if (auto held = weakExtras.lock(); held != nullptr && safeModal != nullptr)
            onSavePresetNameChanged (*safeModal, *held, name);
    };

    juce::Component::SafePointer<juce::Component> origin (&from);
    // The controller is captured by reference and must outlive the open dialog. The component that
    // asked may be gone by then, so it is held by a SafePointer and gets an alert only if it still
    // exists.
    modal->open (request, [&controller, tags, origin, extras] (bool confirmed, juce::String name)
    {
        if (! confirmed || name.isEmpty())
            return;

        // Another instance of the library may have saved a preset of this name since the dialog said SAVE: a
        // preset the user was not warned of is never replaced
        if (isUserPreset (controller, name) && extras->overwriteShownFor != name)
        {
            // Reached when, say, "Lead" was free while typed, which left overwriteShownFor empty,
            // but its file is there now. Entering the name in a new dialog finds the file and
            // shows OVERWRITE.
            if (origin != nullptr)
                tavoui::Modal::alert (*origin, "Save preset", "A preset named \"" + name + "\" was saved meanwhile and "
                                                              "was left as it is. Save again to replace it.");
            return;
        }

        // An unusable name such as "a/b" skips the save and ends in the same alert as a save that
        // failed.
        if (isUsableName (name) && controller.savePreset (controller.makePresetPath (name), tags))
            return;

        if (origin != nullptr)
            tavoui::Modal::alert (*origin, "Save preset", "\"" + name + "\" could not be saved as a preset.");
    });

    // Run once by hand for the prefilled name. If that preset already exists, the button says
    // OVERWRITE at once and the name is recorded, so a confirm without any typing is accepted.
    onSavePresetNameChanged (*modal, *extras, request.text);
}
