#pragma once

#include "chrome/EditOverlayAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The layer over the play surface that holds the playground's selection and its lock (perform) or edit mode.
    It lets every pointer event through to the play surface and paints nothing: the pads play in either mode.
    Message thread only.
*/
class EditOverlay final : public juce::Component,
                          public EditOverlayAccess
{
public:
    EditOverlay();

    Selection selection() const override                            { return current; }
    void selectPadQuietly (int widgetId, const juce::String& groupId) override;
    void setMode (bool edit) override;
    int getMode() const override                                    { return mode; }
    std::optional<juce::String> getRestriction() const override     { return {}; }

    /** Empties the selection without telling anyone but a repaint */
    void clearSelectionQuietly();

    /** Puts a kept selection back, quietly */
    void restoreSelection (const Selection& kept);

    /** Called after every change of the mode */
    std::function<void()> onModeChanged;

    bool hitTest (int, int) override                                { return false; }

private:
    Selection current;
    int mode = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditOverlay)
};
