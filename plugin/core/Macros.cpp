/*
 * Stores macros and their parameter mappings directly in the owner's value tree and caches
 * nothing, so each query walks the tree again. Lookups start at findMacro, and a macro that does
 * not exist comes back as an invalid tree that reads as defaults, which is why the getters need no
 * checks. New mappings go through setMacroMapping, which makes the macro on demand but does not
 * name it. Whoever adds mappings calls updateAutoMacroName afterwards, as copySoundMacroMappings
 * does, while removeMacroMapping calls it itself.
 */
#include "Macros.h"

#include <core/Identifiers.h>
#include <core/SoundParameterTable.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/LeadingInteger.h>

#include <cmath>

namespace
{
    const juce::String namedByUser ("user");
    const juce::String namedAutomatically ("auto");

    // A MACRO without an id reads as 0, which lies outside 1..numMacros, so no valid macro number
    // finds it.
    int macroIdOf (const juce::ValueTree& macro)
    {
        return (int) macro.getProperty (MacroIds::id, 0);
    }

    bool isMacroNumber (int macro)
    {
        return macro >= 1 && macro <= MacroLimits::numMacros;
    }

    // Compares parsed references, not the stored text. An unreadable mapping parses as {-1, ""}
    // and would match a default SoundParameterRef, so setMacroMapping refuses such a reference
    // before it searches.
    juce::ValueTree findMapping (const juce::ValueTree& owner, int macro, const SoundParameterRef& parameter)
    {
        for (const auto& mapping : getMacroMappings (owner, macro))
            if (getMappingParameter (mapping) == parameter)
                return mapping;

        return {};
    }

    juce::String labelOf (const SoundParameterRef& parameter)
    {
        // juce::Identifier must not be made from an empty string, so a mapping without a parameter
        // id has to leave here.
        if (parameter.parameterId.isEmpty())
            return {};

        if (const auto* spec = findSoundParameterSpec (juce::Identifier (parameter.parameterId)))
            return spec->shortId;

        return parameter.parameterId;
    }
}

juce::ValueTree findMacro (const juce::ValueTree& owner, int macro)
{
    for (const auto& child : owner.getChildWithName (MacroIds::MACROS))
        if (child.hasType (MacroIds::MACRO) && macroIdOf (child) == macro)
            return child;

    return {};
}

juce::ValueTree insertMacro (juce::ValueTree owner, juce::ValueTree made, juce::UndoManager* undoManager)
{
    auto macros = owner.getChildWithName (MacroIds::MACROS);

    if (! macros.isValid())
    {
        // The owner's first macro comes with its MACROS, in one insertion
        macros = juce::ValueTree (MacroIds::MACROS);
        // MACROS is still detached, so this append needs no undo step; undoing the insertion below
        // takes both nodes away.
        macros.appendChild (made, nullptr);
        gd_touchfield::addChildInCanonicalOrder (owner, macros, undoManager);
        return made;
    }

    const auto macro = macroIdOf (made);
    int index = 0;

    // Stops at the first macro whose id is not lower: among ids 1, 2 and 5, a new 4 goes to index
    // 2. A repeated id would land before the older node, and findMacro would then return the new
    // one.
    while (index < macros.getNumChildren() && macroIdOf (macros.getChild (index)) < macro)
        ++index;

    macros.addChild (made, index, undoManager);
    return made;
}

juce::ValueTree getOrCreateMacro (juce::ValueTree owner, int macro, juce::UndoManager* undoManager)
{
    if (auto found = findMacro (owner, macro); found.isValid())
        return found;

    juce::ValueTree made (MacroIds::MACRO);
    made.setProperty (MacroIds::id, macro, nullptr);
    return insertMacro (owner, made, undoManager);
}

juce::String getMacroName (const juce::ValueTree& owner, int macro)
{
    return findMacro (owner, macro).getProperty (MacroIds::name).toString();
}

float getMacroValue (const juce::ValueTree& owner, int macro)
{
    return (float) (double) findMacro (owner, macro).getProperty (MacroIds::value, 0.0);
}

// The vector is a snapshot of handles to the live nodes. Callers rely on this to append or remove
// mappings while they loop, which would disturb an iteration over the macro's own children.
std::vector<juce::ValueTree> getMacroMappings (const juce::ValueTree& owner, int macro)
{
    std::vector<juce::ValueTree> mappings;

    for (const auto& child : findMacro (owner, macro))
        if (child.hasType (MacroIds::MAPPING))
            mappings.push_back (child);

    return mappings;
}

float getMappingAmount (const juce::ValueTree& mapping)
{
    // An amount that is no number is none: it would make the value it maps no number, whatever the macro's value
    const auto amount = (float) (double) mapping.getProperty (MacroIds::amount, 0.0);
    return std::isnan (amount) ? 0.0f : juce::jlimit (-1.0f, 1.0f, amount);
}

SoundParameterRef getMappingParameter (const juce::ValueTree& mapping)
{
    const auto text = mapping.getProperty (MacroIds::parameter).toString();
    const auto slash = text.indexOfChar ('/');

    // Covers both a missing slash (-1) and a leading one (0). In "3/gainDecay" the slash is at 1,
    // leaving "3" as the id text.
    if (slash < 1)
        return {};

    const auto soundIdText = text.substring (0, slash);

    if (! soundIdText.containsOnly ("0123456789"))
        return {};

    // Saturated: a file's or a peer's long digit string wrapped round the int range onto the id of another sound
    return { gd_touchfield::readLeadingInt (soundIdText), text.substring (slash + 1) };
}

// Counts macros, not mappings: a parameter mapped twice under one macro counts once towards
// maxMacrosPerParameter.
std::vector<int> getMacrosOfParameter (const juce::ValueTree& owner, const SoundParameterRef& parameter)
{
    std::vector<int> macros;

    for (int macro = 1; macro <= MacroLimits::numMacros; ++macro)
        if (findMapping (owner, macro, parameter).isValid())
            macros.push_back (macro);

    return macros;
}

juce::ValueTree setMacroMapping (juce::ValueTree owner, int macro, const SoundParameterRef& parameter, float amount,
                                 juce::UndoManager* undoManager)
{
    if (parameter.soundId < 0 || parameter.parameterId.isEmpty() || ! isMacroNumber (macro))
        return {};

    // Comes before the limit check, so a parameter already driven by four macros still gets its
    // existing mapping back.
    if (auto existing = findMapping (owner, macro, parameter); existing.isValid())
        return existing;

    if ((int) getMacrosOfParameter (owner, parameter).size() >= MacroLimits::maxMacrosPerParameter)
        return {};

    juce::ValueTree mapping (MacroIds::MAPPING);
    mapping.setProperty (MacroIds::parameter, juce::String (parameter.soundId) + "/" + parameter.parameterId, nullptr);
    mapping.setProperty (MacroIds::amount, juce::jlimit (-1.0f, 1.0f, amount), nullptr);

    // The macro is made only after every refusal above, so a refused call leaves no empty MACRO
    // behind.
    getOrCreateMacro (owner, macro, undoManager).appendChild (mapping, undoManager);
    return mapping;
}

void removeMacroMapping (juce::ValueTree mapping, juce::UndoManager* undoManager)
{
    // Must be read before the removal, since a removed mapping no longer has a parent.
    auto macro = mapping.getParent();

    if (! macro.isValid())
        return;

    macro.removeChild (mapping, undoManager);

    if (auto owner = macro.getParent().getParent(); owner.isValid())
        updateAutoMacroName (owner, macroIdOf (macro), undoManager);
}

int copySoundMacroMappings (juce::ValueTree owner, int sourceSoundId, int targetSoundId, juce::UndoManager* undoManager)
{
    int added = 0;

    for (int macro = 1; macro <= MacroLimits::numMacros; ++macro)
    {
        int addedHere = 0;

        for (const auto& mapping : getMacroMappings (owner, macro))
        {
            const auto source = getMappingParameter (mapping);
            const SoundParameterRef target { targetSoundId, source.parameterId };

            // setMacroMapping also returns a valid tree for a mapping that already exists, so
            // without this test such a mapping would be counted as added. It also makes copying a
            // sound onto itself add nothing.
            if (source.soundId != sourceSoundId || findMapping (owner, macro, target).isValid())
                continue;

            if (setMacroMapping (owner, macro, target, getMappingAmount (mapping), undoManager).isValid())
                ++addedHere;
        }

        if (addedHere > 0)
            updateAutoMacroName (owner, macro, undoManager);

        added += addedHere;
    }

    return added;
}

void removeSoundMacroMappings (juce::ValueTree owner, int soundId, juce::UndoManager* undoManager)
{
    for (int macro = 1; macro <= MacroLimits::numMacros; ++macro)
        for (const auto& mapping : getMacroMappings (owner, macro))
            if (getMappingParameter (mapping).soundId == soundId)
                removeMacroMapping (mapping, undoManager);
}

juce::String makeAutoMacroName (const juce::ValueTree& owner, int macro)
{
    juce::StringArray labels;

    for (const auto& mapping : getMacroMappings (owner, macro))
    {
        const auto label = labelOf (getMappingParameter (mapping));
        // The same label from several sounds counts once: "cutoff", "decay", "cutoff" give Cutoff
        // and Decay, hence "Cutoff +1".
        labels.addIfNotAlreadyThere (label.substring (0, 1).toUpperCase() + label.substring (1));
    }

    if (labels.isEmpty())
        return {};

    if (labels.size() == 1)
        return labels[0];

    return labels[0] + " +" + juce::String (labels.size() - 1);
}

juce::String makeUniqueMacroName (const juce::ValueTree& owner, const juce::String& name, int macro)
{
    juce::StringArray others;

    for (int other = 1; other <= MacroLimits::numMacros; ++other)
        if (other != macro)
            if (const auto otherName = getMacroName (owner, other); otherName.isNotEmpty())
                others.add (otherName);

    auto unique = name;

    // Each try starts from the plain name: with "Cutoff" and "Cutoff 2" taken, the result is
    // "Cutoff 3". The macro's own name is not among the others, so an automatic name does not gain
    // a suffix from itself.
    for (int suffix = 2; others.contains (unique); ++suffix)
        unique = name + " " + juce::String (suffix);

    return unique;
}

void updateAutoMacroName (juce::ValueTree owner, int macro, juce::UndoManager* undoManager)
{
    auto node = findMacro (owner, macro);

    if (! node.isValid())
        return;

    const auto nameBy = node.getProperty (MacroIds::nameBy).toString();
    const auto name = node.getProperty (MacroIds::name).toString();

    // A name the user typed, or one that automatic naming did not give, stays
    if (nameBy == namedByUser || (name.isNotEmpty() && nameBy != namedAutomatically))
        return;

    const auto autoName = makeAutoMacroName (owner, macro);

    if (autoName.isEmpty())
    {
        // Clearing both properties returns the macro to the unnamed state, from which a later
        // mapping can name it again.
        node.removeProperty (MacroIds::name, undoManager);
        node.removeProperty (MacroIds::nameBy, undoManager);
        return;
    }

    const auto unique = makeUniqueMacroName (owner, autoName, macro);

    if (unique != name)
        node.setProperty (MacroIds::name, unique, undoManager);

    // An unnamed macro gets its mark here. Without it, the next call would find a name that
    // automatic naming did not give and would never change it again.
    if (nameBy != namedAutomatically)
        node.setProperty (MacroIds::nameBy, namedAutomatically, undoManager);
}
