/*
 * Shows the loaded preset's name in a header strip and turns clicks into browsing, saving or
 * stepping through the list. Clicks go out to the controller, the browser window or the save
 * dialog; changes come back as action messages, which cause a repaint, and paint() then pulls the
 * text from the controller. The controller and the window manager are held by reference and must
 * outlive the strip.
 */
#include "PresetSelector.h"

#include "PresetBrowser.h"
#include "SavePresetDialog.h"

#include "../../model/PresetUiController.h"

#include <tavoui/FrameRef.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/Theme.h>

namespace preset_selector_detail
{
    const juce::String noPresetText { "select preset" };

    // With the save button: 56 + 192 up to the end of browse, a gap of 8, then two steps of 24
    // make 304. Without it the leading 56 drop out, which leaves 248.
    constexpr int widthWithSave = 304;
    constexpr int widthWithoutSave = 248;
    constexpr int saveWidth = 48;
    constexpr int browseLeftWithSave = 56;
    constexpr int browseWidth = 192;
    constexpr int stepWidth = 24;
    constexpr float browseCornerSize = 6.0f;
    constexpr float chevronInset = 12.0f;

    constexpr int browseRole = 4;
    constexpr int stripButtonRole = 3;
}

using namespace preset_selector_detail;

PresetSelector::PresetSelector (tavoui::WindowManager& manager, PresetUiController& presetController)
    : windowManager (manager), controller (presetController)
{
    browseButton.setTooltip (juce::translate ("tooltip-header-browse-presets-button"));
    browseButton.getProperties().set ("type", "BROWSE");
    tavoui::FrameRef (&browseButton).role (browseRole);
    addAndMakeVisible (browseButton);

    saveButton.setTooltip (juce::translate ("tooltip-header-save-preset-button"));
    previousButton.setTooltip (juce::translate ("tooltip-header-previous-preset-button"));
    nextButton.setTooltip (juce::translate ("tooltip-header-next-preset-button"));
    for (auto* button : { &saveButton, &previousButton, &nextButton })
    {
        addAndMakeVisible (button);
        tavoui::FrameRef (button).role (stripButtonRole);
    }

    tavoui::setChevron (previousButton, -1);
    tavoui::setChevron (nextButton, 1);

    browseButton.onClick = [this]
    {
        // Tested at each click, so an owner may set onBrowse after construction.
        if (onBrowse)
            onBrowse();
        else
            openPresetBrowserWindow (windowManager, controller);
    };
    saveButton.onClick = [this] { showSavePresetDialog (*this, controller); };
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };

    repaint();
    // Registered last, once the children and click handlers are in place. The destructor undoes
    // it, as the controller would otherwise keep a pointer to a destroyed strip.
    controller.addActionListener (this);
}

PresetSelector::~PresetSelector()
{
    controller.removeActionListener (this);
}

void PresetSelector::step (int direction)
{
    // A lambda because the neighbour is asked for twice: the second call, after the refresh, has
    // to work from the new list.
    const auto stepped = [this, direction]
    {
        return direction < 0 ? controller.getPreviousPreset() : controller.getNextPreset();
    };

    auto file = stepped();

    if (file == juce::File() || file.isDirectory())
        return;

    // A file that is gone and a file that selectPreset() turns down both lead on to the rescan
    // below.
    if (file.existsAsFile() && controller.selectPreset (file))
        return;

    // The list is the one last scanned: another instance of the library may have renamed, deleted or rewritten
    // presets since, and a step onto one that is gone, or is no preset any more, selects nothing. The folders are
    // listed again and the step taken anew
    controller.refreshPresetList();
    controller.sendActionMessage (PresetUiController::presetListChangedMessage);
    // There is one retry: goTo() ignores the result of the selection, so a second failure ends the
    // step quietly.
    goTo (stepped());
}

void PresetSelector::goTo (const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return;

    controller.selectPreset (file);
}

juce::String PresetSelector::getBrowseText() const
{
    if (const auto selected = controller.selectedPreset.get())
    {
        // The absolute path test comes before the juce::File is built, which expects a full path.
        // A selection that is set but unusable gives the placeholder and does not fall back to the
        // suggested name.
        if (selected->isEmpty() || ! juce::File::isAbsolutePath (*selected) || juce::File (*selected).isDirectory())
            return noPresetText;

        return juce::File (*selected).getFileNameWithoutExtension() + (controller.isDirty() ? "*" : "");
    }

    // Nothing is selected, so the name belongs to no file yet and gets its star whatever isDirty()
    // says: "Lead" shows as "Lead*".
    const auto pending = controller.suggestedName.getOrEmpty();
    return pending.isNotEmpty() ? pending + "*" : noPresetText;
}

void PresetSelector::paint (juce::Graphics& g)
{
    // A parent paints before its children, so the button draws the new text in this same pass.
    // setButtonText() asks for another repaint only when the text differs, so this does not loop.
    browseButton.setButtonText (getBrowseText());

    g.setColour (tavoui::palette[0]);
    g.fillRoundedRectangle (browseButton.getBounds().toFloat(), browseCornerSize);
}

void PresetSelector::paintOverChildren (juce::Graphics& g)
{
    // A down chevron at the browse button's right end: it reads as a drop-down
    const auto bounds = browseButton.getBounds().toFloat();
    // The x of the chevron's tip, not of its right end: with browse ending at 248 the tip is at
    // 236 and the arms reach from 232.5 to 239.5.
    const float right = bounds.getRight() - chevronInset;
    const float centre = bounds.getCentreY();

    juce::Path chevron;
    chevron.startNewSubPath (right - 3.5f, centre - 1.75f);
    chevron.lineTo (right, centre + 1.75f);
    chevron.lineTo (right + 3.5f, centre - 1.75f);

    g.setColour (tavoui::palette[7]);
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void PresetSelector::resized()
{
    const int w = getWidth();
    const int h = juce::jmax (0, getHeight());

    saveButton.setBounds (0, 0, saveWidth, h);
    browseButton.setBounds (showSave ? browseLeftWithSave : 0, 0, browseWidth, h);
    // Both steps hang from the right edge on an 8 px grid. At width 304, 304 / 8 = 38 puts them at
    // 256 and 280; a width of 310 gives the same places, as the division drops the rest.
    previousButton.setBounds ((w / 8 - 6) * 8, 0, stepWidth, h);
    nextButton.setBounds ((w / 8 - 3) * 8, 0, stepWidth, h);
}

juce::Point<int> PresetSelector::measure (tavoui::SizeHint)
{
    return { showSave ? widthWithSave : widthWithoutSave, height };
}

void PresetSelector::actionListenerCallback (const juce::String&)
{
    repaint();
}
