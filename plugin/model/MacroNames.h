#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The names of an instrument's macros as the user sees and edits them. `soundSource` is the instrument's
    SOUND_SOURCE, which holds its MACROS. Message thread; edits go through the undo manager given (it may be null). */
namespace PlaygroundModel
{
    /** The macro's name, or "Macro " and its number while it has none. */
    juce::String getMacroDisplayName (const juce::ValueTree& soundSource, int macro);

    /** Names macro 1 to 8 as the user typed it (one line, trimmed) and marks the name as the user's, so that the
        automatic naming leaves it alone; an empty text brings back the display name "Macro " and the number. */
    void renameMacroByUser (const juce::ValueTree& soundSource, int macro, const juce::String& text, juce::UndoManager* undo);
}
