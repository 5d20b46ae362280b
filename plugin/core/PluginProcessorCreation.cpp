/*
 * Turns the commands that make, fill and remove instruments into undoable edits of the plugin's
 * ValueTree. A new instrument is built or loaded as a GROUP outside the tree, adopted with an id
 * and a position, and then added in one step that can be refused. Only after that do the z-order
 * and quantizer calls run, using the id read back from the added group. Filling an existing
 * instrument works on its kit in place, one sound and one pad at a time. An empty id or false
 * tells the caller that the command changed no instrument.
 */
#include "PluginProcessor.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SampleDecoder.h>
#include <core/SoundIds.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentAdoption.h>
#include <model/InstrumentBuilding.h>
#include <model/InstrumentChokes.h>
#include <model/InstrumentColours.h>
#include <model/KitSounds.h>
#include <model/PlaygroundLayout.h>
#include <model/SampleNames.h>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    const juce::String newInstrumentName ("Instrument");

    /** Starts a named transaction and ends it however the command leaves */
    class CommandTransaction
    {
    public:
        CommandTransaction (juce::UndoManager& um, const juce::String& name) : undoManager (um)
        {
            undoManager.beginNewTransaction (name);
        }

        ~CommandTransaction()
        {
            // JUCE only marks a boundary here, so a command that returned early leaves no empty
            // undo step, while the next edit from elsewhere cannot join this one.
            undoManager.beginNewTransaction();
        }

    private:
        juce::UndoManager& undoManager;
    };

    // The tests run from left to right: juce::File expects an absolute path, so a relative or
    // empty one has to be turned away before a File is made from it.
    bool isUsableFile (const juce::String& path)
    {
        // Its length is read before it is taken: a named pipe would hold the command up until something wrote to it
        return path.isNotEmpty() && juce::File::isAbsolutePath (path) && SampleDecoder::isRegularFile (juce::File (path));
    }

    /** The direct GROUP child of the PLUGIN whose sound source has exactly that id; the last one when several do */
    juce::ValueTree findInstrumentGroup (const juce::ValueTree& plugin, const juce::String& instrumentId, bool last)
    {
        juce::ValueTree found;

        for (const auto& group : plugin)
        {
            if (! group.hasType (ids::GROUP))
                continue;

            if (const auto soundSource = findSoundSource (group);
                soundSource.hasProperty (ids::id) && soundSource.getProperty (ids::id).toString() == instrumentId)
            {
                found = group;

                // With two groups of the same id, A before B, last = false stops at A and last =
                // true goes on to return B. Importing asks for the last one and removing for the
                // first.
                if (! last)
                    break;
            }
        }

        return found;
    }

    /** Adds a child as an undo step that is recorded only when the child stays. The session takes back an
        addition that would make the room's map larger than peers accept, and a step recorded for it would remove,
        by its index, whatever stands there when it is undone: another instrument. */
    class AddChildThatStays final : public juce::UndoableAction
    {
    public:
        AddChildThatStays (juce::ValueTree parentToAddTo, juce::ValueTree childToAdd, int insertIndex)
            : parent (std::move (parentToAddTo)), child (std::move (childToAdd)), index (insertIndex)
        {
        }

        bool perform() override
        {
            // The null undo manager matters: this action is itself the undo record, and the tree
            // must not record the addition a second time. Listeners run inside addChild, so the
            // child may already be out again when it returns.
            parent.addChild (child, index, nullptr);
            // ValueTree's == compares identity, not content, so this is true only while the child
            // hangs under this very parent. The undo manager also calls perform for a redo, where
            // the same test applies.
            return child.getParent() == parent;
        }

        bool undo() override
        {
            // A child that has since left the parent makes the undo fail instead of touching a
            // sibling. JUCE's undo manager clears its history when an action reports that.
            if (child.getParent() != parent)
                return false;

            parent.removeChild (child, nullptr);
            return true;
        }

        int getSizeInUnits() override    { return 10; }

    private:
        juce::ValueTree parent, child;
        int index;
    };

    /** Puts a new instrument's GROUP into our PLUGIN at its canonical place; false when the session took it back
        (then no undo step of the addition is left) */
    bool addInstrumentGroup (juce::ValueTree plugin, juce::ValueTree group, juce::UndoManager& undoManager)
    {
        gd_touchfield::canonicalise (group, &undoManager);
        // The undo manager owns the action from here and drops it when perform returns false,
        // which is also the result passed on. The group is put in order first, and the index is
        // found while it is still outside the plugin.
        return undoManager.perform (new AddChildThatStays (plugin, group, gd_touchfield::findCanonicalIndex (plugin, group)));
    }

    juce::String kitFullText (int added, int count)
    {
        return "Added " + juce::String (added) + " of " + juce::String (count)
             + " samples: the instrument's kit is full (128 sounds)";
    }
}

juce::String PluginProcessor::createEmptyInstrument (juce::Point<float> position)
{
    auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return {};

    const CommandTransaction transaction (undoManager, "New instrument");

    const auto id = makeUniqueInstrumentId();
    // The colour is derived from the fresh id, not from the name, since every empty instrument
    // starts with the same name.
    const auto colour = PlaygroundModel::makeColourText (PlaygroundModel::nameColour (id));
    auto group = PlaygroundModel::buildInstrumentGroup ({}, newInstrumentName, colour);

    // The ids in use are gathered from the plugin before the new group joins it, so the group's
    // own ids are not among them.
    MapIdSets taken (plugin);
    PlaygroundModel::adoptInstrument (group, position, taken, id);

    if (! addInstrumentGroup (plugin, group, undoManager))
        return {};

    const auto addedId = findSoundSource (group).getProperty (ids::id).toString();
    placeInstrumentInZOrder (addedId);
    applyInstrumentQuantizers (addedId);

    // When every gesture note is taken the instrument stays without pads; the pad command told the user
    createPad (addedId, position);
    return addedId;
}

bool PluginProcessor::createInstrumentFromSamples (const juce::StringArray& files, juce::Point<float> position)
{
    auto plugin = getOwnPlugin();

    if (! plugin.isValid())
        return false;

    std::vector<PlaygroundModel::SampleEntry> accepted;

    // A file that fails is left out without stopping the rest: three paths with one relative among
    // them give an instrument of two sounds. The first file accepted, not the first one passed in,
    // later decides name, category and type.
    for (const auto& path : files)
        if (isUsableFile (path) && checkSampleLength (juce::File (path)))
            accepted.push_back ({ path, PlaygroundModel::sampleNameOf (juce::File (path)) });

    if (accepted.empty())
        return false;

    const juce::File first (accepted.front().samplePath);
    const auto firstName = accepted.front().name;
    const auto category = toSingleLine (guessSampleCategory (firstName, first.getParentDirectory().getFileName(), {}));

    // A kind with a colour of its own shows it as it is; any other name gets its name colour
    const auto typeColour = PlaygroundModel::getTypeColour (category);
    const auto colour = typeColour.has_value() ? *typeColour : PlaygroundModel::nameColour (firstName);
    auto group = PlaygroundModel::buildInstrumentGroup (accepted, firstName, PlaygroundModel::makeColourText (colour));

    auto soundSource = findSoundSource (group);

    // No undo manager is needed for changes to a group that is not yet in the tree; undoing the
    // addition takes the whole group away. A type already set by the builder is kept.
    if (const auto type = sampleTypes.getType (first).type; type.isNotEmpty() && ! soundSource.hasProperty (ids::type))
        soundSource.setProperty (ids::type, type, nullptr);

    // Checked before the transaction opens and before anything is adopted, so a refusal leaves
    // both the map and the history as they were.
    if (! checkGestureBudget (group, juce::String ((int) accepted.size()) + " samples as an instrument"))
        return false;

    const CommandTransaction transaction (undoManager, "Add samples");

    MapIdSets taken (plugin);
    PlaygroundModel::adoptInstrument (group, position, taken, makeUniqueInstrumentId());
    PlaygroundModel::markPlaced (group, std::nullopt, nullptr);

    if (! addInstrumentGroup (plugin, group, undoManager))
        return false;

    const auto addedId = findSoundSource (group).getProperty (ids::id).toString();
    placeInstrumentInZOrder (addedId);
    applyInstrumentQuantizers (addedId);
    return true;
}

bool PluginProcessor::importSamples (const juce::String& instrumentId, const juce::StringArray& files,
                                     juce::Point<float> position)
{
    const auto plugin = getOwnPlugin();
    const auto group = findInstrumentGroup (plugin, instrumentId, true);

    if (! plugin.isValid() || ! group.isValid())
        return false;

    // Only the path is tested here. Length is checked later, inside the loop, so the count used
    // for the grid includes files that are then skipped.
    juce::StringArray kept;

    for (const auto& path : files)
        if (isUsableFile (path))
            kept.add (path);

    if (kept.isEmpty())
        return false;

    // Set inside the lambda through a reference and read after the call, so performSessionEdit has
    // to run the lambda before it returns.
    bool added = false;

    performSessionEdit ("Import samples", [&]
    {
        auto soundSource = findSoundSource (group);
        auto kit = soundSource.getChildWithName (SoundIds::KIT);

        if (! kit.isValid())
        {
            kit = juce::ValueTree (SoundIds::KIT);
            gd_touchfield::addChildInCanonicalOrder (soundSource, kit, &undoManager);
        }

        const auto count = kit.isValid() ? kept.size() : 0;
        const auto firstPadIndex = pendingPadZIndex;

        for (int i = 0; i < count; ++i)
        {
            // Each pad's z-index is the hint plus the file's position in the list: a hint of 5
            // gives 5, 6, 7 for three files. A negative hint means there is none.
            if (firstPadIndex >= 0)
                pendingPadZIndex = firstPadIndex + i;

            const juce::File file (kept[i]);

            // The index still moves on for a skipped file, so its grid cell stays empty: with four
            // files and the second too long, pads take cells 0, 2 and 3.
            if (! checkSampleLength (file))
                continue;

            auto sound = PlaygroundModel::addSound (kit, &undoManager);

            if (! sound.isValid())
            {
                if (onUserMessage != nullptr)
                    onUserMessage (kitFullText (i, count));

                break;
            }

            sound.setProperty (SoundIds::name, PlaygroundModel::sampleNameOf (file), &undoManager);
            sound.setProperty (SoundIds::samplePath, kept[i], &undoManager);

            const auto padCentre = position + PlaygroundModel::gridCellOffset (i, count);

            // The sound must exist first because its pad is made for the note addSound gave it. A
            // negative result means no pad, so the sound goes again and the loop stops; pairs made
            // earlier stay.
            if (createPad (instrumentId, padCentre, (int) sound.getProperty (SoundIds::minNote)) < 0)
            {
                kit.removeChild (sound, &undoManager);
                break;
            }

            added = true;
        }

        // A hint the loop did not use up is not left for a later command
        if (firstPadIndex >= 0)
            pendingPadZIndex = -1;

        // An import that made no pad is refused whole: the kit and the sounds it put in go again, and the history
        // keeps the steps it had, the one to redo too
        if (! added)
            undoManager.undoCurrentTransactionOnly();
    });

    return added;
}

juce::String PluginProcessor::addInstrumentFromFile (const juce::File& file, juce::Point<float> position, bool autoPlace,
                                                     float scaleX, float scaleY)
{
    const CommandTransaction transaction (undoManager, "Add instrument");
    return insertInstrumentFromFile (file, position, autoPlace, scaleX, scaleY);
}

// Opens no transaction of its own, so a caller can join it with other edits in one undo step;
// addInstrumentFromFile is the plain wrapper that opens one.
juce::String PluginProcessor::insertInstrumentFromFile (const juce::File& file, juce::Point<float> position,
                                                        bool autoPlace, float scaleX, float scaleY)
{
    const auto info = PlaygroundModel::loadInstrumentInfo (file);
    auto plugin = getOwnPlugin();

    if (! info.valid || ! info.group.isValid() || ! plugin.isValid())
        return {};

    if (! checkGestureBudget (info.group, PlaygroundModel::instrumentFileNameOf (file)))
        return {};

    // A ValueTree is a handle to shared data, so without the copy the origin, scaling and new ids
    // would be written into the loaded info as well.
    auto group = info.group.createCopy();

    // isAChildOf also matches files in subfolders, and only the file's name goes into the origin,
    // not its folder.
    if (file.isAChildOf (getFactoryInstrumentsFolder()))
        findSoundSource (group).setProperty (KitPadIds::libraryOrigin, "factory:" + PlaygroundModel::instrumentFileNameOf (file), nullptr);

    // Scaling comes before the search for a free spot, because that search measures the pads at
    // the size they will have.
    PlaygroundModel::scalePads (group, scaleX, scaleY);

    MapIdSets taken (plugin);
    const auto offset = autoPlace ? PlaygroundModel::findFreeSpot (PlaygroundModel::getPadRects (plugin), position,
                                                                   PlaygroundModel::getPadBounds (group, PlaygroundModel::newInstrumentPadSize))
                                  : position;

    PlaygroundModel::adoptInstrument (group, offset, taken, makeUniqueInstrumentId());
    PlaygroundModel::markPlaced (group, std::nullopt, nullptr);

    if (! addInstrumentGroup (plugin, group, undoManager))
        return {};

    const auto addedId = findSoundSource (group).getProperty (ids::id).toString();
    placeInstrumentInZOrder (addedId);
    applyInstrumentQuantizers (addedId);
    rememberInstrumentFingerprint (addedId, file);
    return addedId;
}

bool PluginProcessor::removeInstrument (const juce::String& instrumentId)
{
    const CommandTransaction transaction (undoManager, "Remove instrument");
    return removeInstrumentGroup (instrumentId);
}

// Leaves the transaction to its caller, as insertInstrumentFromFile does. Chokes that point at the
// instrument are removed along with it, so none is left naming an id that is gone.
bool PluginProcessor::removeInstrumentGroup (const juce::String& instrumentId)
{
    const auto plugin = getOwnPlugin();
    auto group = findInstrumentGroup (plugin, instrumentId, false);

    if (! plugin.isValid() || ! group.isValid())
        return false;

    PlaygroundModel::removeChokesTo (plugin, instrumentId, &undoManager);
    removeGroup (group);
    return true;
}

// Walks the whole map, not just our own PLUGIN, and finds sound sources at any depth. The set
// keeps an id once even when several nodes carry it.
std::set<juce::String> PluginProcessor::collectMapSoundSourceIds() const
{
    std::set<juce::String> found;

    // A std::function, because a lambda held in auto cannot call itself by name; it captures
    // itself by reference and is used only within this method.
    std::function<void (const juce::ValueTree&)> visit = [&] (const juce::ValueTree& node)
    {
        if (node.hasType (ids::SOUND_SOURCE) && node.hasProperty (ids::id))
            found.insert (node.getProperty (ids::id).toString());

        for (const auto& child : node)
            visit (child);
    };

    visit (const_cast<PluginProcessor*> (this)->getMap());
    return found;
}
