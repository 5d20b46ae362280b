/*
 * Gives macros a display name and stores the names that users type, changing the MACRO node if
 * there is one and inserting a new one otherwise.
 */
#include "MacroNames.h"

#include <core/Identifiers.h>
#include <core/Macros.h>

namespace PlaygroundModel
{
namespace
{
    const juce::String userNamed ("user");
}

juce::String getMacroDisplayName (const juce::ValueTree& soundSource, int macro)
{
    const auto name = getMacroName (soundSource, macro);
    return name.isNotEmpty() ? name : "Macro " + juce::String (macro);
}

void renameMacroByUser (const juce::ValueTree& soundSource, int macro, const juce::String& text, juce::UndoManager* undo)
{
    if (! soundSource.isValid() || macro < 1 || macro > MacroLimits::numMacros)
        return;

    const auto cleaned = text.replaceCharacters ("\r\n\t", "   ").trim();

    if (auto existing = findMacro (soundSource, macro); existing.isValid())
    {
        // The mark is set for an empty text too, so a cleared name still counts as the user's
        // choice.
        existing.setProperty (MacroIds::nameBy, userNamed, undo);

        if (cleaned.isNotEmpty())
            existing.setProperty (MacroIds::name, cleaned, undo);
        else
            existing.removeProperty (MacroIds::name, undo);

        return;
    }

    // The node is filled without undo while detached, so that undoing the insertion removes it
    // whole.
    juce::ValueTree made (MacroIds::MACRO);
    made.setProperty (MacroIds::id, macro, nullptr);
    made.setProperty (MacroIds::nameBy, userNamed, nullptr);

    if (cleaned.isNotEmpty())
        made.setProperty (MacroIds::name, cleaned, nullptr);

    insertMacro (soundSource, made, undo);
}
}
