#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What the chrome around the play surface uses of the playground's edit overlay: its selection, a quiet pad
    selection, its lock (perform) or edit mode and its instrument restriction. The edit overlay implements it;
    the chrome holds a reference. Message thread only.
*/
class EditOverlayAccess
{
public:
    struct Selection
    {
        static constexpr int onePad = 2;

        int kind = 0;                   // 2: one pad
        juce::String instrumentId;
        int widgetId = -1;
        int numPads = 0;
    };

    virtual ~EditOverlayAccess() = default;

    virtual Selection selection() const = 0;

    /** Selects that one pad without telling the inspector, then repaints */
    virtual void selectPadQuietly (int widgetId, const juce::String& groupId) = 0;

    /** Edit (unlocked) or perform (locked): shows the grid box only in edit mode, repaints and calls the
        overlay's mode callback */
    virtual void setMode (bool edit) = 0;

    /** 1 in edit mode, 0 while locked */
    virtual int getMode() const = 0;

    /** The instrument (GROUP) the overlay's hit tests are restricted to, when there is one */
    virtual std::optional<juce::String> getRestriction() const = 0;
};
