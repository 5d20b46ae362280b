#include "NBSamplerEngine.h"

#include "ApplicationFolders.h"
#include "ChokeMessage.h"
#include "Identifiers.h"
#include "KitLoader.h"
#include "SetSamplerMacroMessage.h"
#include "SoundDefaults.h"
#include "SoundIds.h"
#include "SoundParameterTable.h"

#include <gd_networking/TreeHash.h>
#include <gd_touchfield/LeadingInteger.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace
{
    using Parameter = NBSamplerSound::Parameter;

    // Bytes of one MIDI event in a juce::MidiBuffer: its time, its size and up to three data bytes.
    constexpr int bytesPerShortEvent = 4 + 2 + 3;
    constexpr int engineMidiEvents = NBSamplerEngine::maxMidiEventsPerRender + NBSamplerEngine::maxQueuedNotesPerRender;

    // Note meters: counts fade over 50 ms; the level rises within 5 ms and falls within 70 ms on a 48 dB scale.
    constexpr double meterCountSeconds = 0.05;
    constexpr double meterAttackSeconds = 0.005;
    constexpr double meterReleaseSeconds = 0.07;
    constexpr double meterRangeDb = 48.0;
    constexpr float meterFloor = 0.0001f;

    float meterTarget (double meanSquare)
    {
        return (float) juce::jlimit (0.0, 1.0, (10.0 * std::log10 (meanSquare + 1.0e-12) + meterRangeDb) / meterRangeDb);
    }

    const std::set<juce::Identifier>& inPlaceProperties()
    {
        using namespace SoundIds;

        static const std::set<juce::Identifier> ids {
            sampleStart, loopEnabled, playbackRootNote, gainEnvTrigger, gainAttack, gainDecay, gainSustain, gainHold,
            gainRelease, gainAttackCurve, gainDecayCurve, gainReleaseCurve, gainHoldTilt, chokeGroup, chokeReleaseTime,
            pitchEnvTrigger, pitchAttack, pitchDecay, pitchSustain, pitchHold, pitchRelease, pitchAttackCurve,
            pitchDecayCurve, pitchReleaseCurve, pitchHoldTilt, pitchEnvAmount, pitchFinetune, filterType, filterCutoff,
            filterResonance, filterEnabled, filterEnvTrigger, filterAttack, filterDecay, filterSustain, filterHold,
            filterRelease, filterAttackCurve, filterDecayCurve, filterReleaseCurve, filterHoldTilt, filterEnvAmount,
            filterKeyTracking, gainDb, sampleGainDb, samplePitch, playStart, pan, sampleLengthRatio
        };

        return ids;
    }

    // A double that is no number, which a peer's map can hold, is unequal to itself as the framework compares:
    // a kit holding one was taken for a changed kit at every edit of the map, loaded again, and its notes ended.
    // Whatever the digest of the map takes as the same value is the same here too.
    bool isSameValue (const juce::var& a, const juce::var& b)
    {
        return a == b || gd_networking::haveSameValue (a, b);
    }

    bool isSameTree (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return a.isEquivalentTo (b) || gd_networking::haveSameContent (a, b);
    }

    /** The first node's properties that the second lacks or holds with another value, then the second's that
        the first lacks.
    */
    std::vector<juce::Identifier> propertyDifference (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        std::vector<juce::Identifier> names;

        for (int i = 0; i < a.getNumProperties(); ++i)
        {
            const auto name = a.getPropertyName (i);

            if (! b.hasProperty (name) || ! isSameValue (b[name], a[name]))
                names.push_back (name);
        }

        for (int i = 0; i < b.getNumProperties(); ++i)
            if (! a.hasProperty (b.getPropertyName (i)))
                names.push_back (b.getPropertyName (i));

        return names;
    }

}

//==============================================================================
struct NBSamplerEngine::Kit
{
    NBSynthesiser synthesiser;
    std::vector<NBSamplerSound::Ptr> soundsByChild;

    // Message thread only: the kit with every default written in, the base of the macro modulation.
    juce::ValueTree processedKit;

    // The rebuild or clear that asked for this kit
    juce::uint32 generation = 0;
};

struct NBSamplerEngine::ModulationEntry
{
    NBSamplerSound::Ptr sound;
    int soundIndex = 0;
    juce::Identifier parameterId;
    Parameter parameter = Parameter::numParameters;
    const SoundParameterSpec* spec = nullptr;
    float baseValue = 0.0f;
    std::array<float, numMacros> amounts {};
};

struct NBSamplerEngine::Modulations
{
    struct Restore
    {
        NBSamplerSound::Ptr sound;
        Parameter parameter;
        float value;
    };

    // Every parameter a macro has moved since the kit was built goes back to its base value first, so that a
    // mapping removed between two renders leaves no offset behind.
    std::vector<Restore> restores;
    std::vector<ModulationEntry> entries;
};

//==============================================================================
NBSamplerEngine::NBSamplerEngine (const SampleTimeline* timelineToUse)
    : loadedKitSlot (std::make_shared<LoadedKitSlot>()),
      timeline (timelineToUse != nullptr ? *timelineToUse : ownTimeline)
{
    resolveSamplePath = [] (const juce::String& samplePath, const juce::File& baseFolder)
    {
        return ApplicationFolders::resolveSessionSamplePath (samplePath, baseFolder);
    };

    // Held notes join one render's events when a new kit comes in
    engineMidi.ensureSize ((size_t) ((engineMidiEvents + heldNoteCapacity) * bytesPerShortEvent));
    spareMidi.ensureSize ((size_t) ((engineMidiEvents + heldNoteCapacity) * bytesPerShortEvent));

    directNotes = std::make_unique<DirectNoteSlot[]> ((size_t) directNoteCapacity);

    for (size_t i = 0; i < (size_t) directNoteCapacity; ++i)
        directNotes[i].sequence.store (i, std::memory_order_relaxed);

    for (auto& value : noteFrequency)
        value.store (0.0f);

    for (auto& time : lastNoteOnTimes)
        time.store (std::numeric_limits<juce::int64>::min(), std::memory_order_relaxed);
}

NBSamplerEngine::~NBSamplerEngine() = default;

//==============================================================================
void NBSamplerEngine::queueNote (const juce::MidiMessage& message, int samplePosition)
{
    if (message.isNoteOnOrOff())
        noteQueue.enqueue ({ message, placeAfterItsNoteOn (message.getRawData(), message.getRawDataSize(), samplePosition) });
}

juce::int64 NBSamplerEngine::placeAfterItsNoteOn (const juce::uint8* bytes, int numBytes, int samplePosition) noexcept
{
    const auto time = timeline.placeNote (samplePosition);

    if (numBytes < 3)
        return time;

    const auto kind = bytes[0] & 0xF0;
    auto& lastOn = lastNoteOnTimes[(size_t) ((bytes[0] & 0x0F) * 128 + (bytes[1] & 0x7F))];

    if (kind == 0x90 && bytes[2] != 0)
    {
        // The latest of the note-ons that may wait: a note-off after them ends them all
        auto known = lastOn.load (std::memory_order_relaxed);

        while (known < time && ! lastOn.compare_exchange_weak (known, time, std::memory_order_relaxed))
        {
        }

        return time;
    }

    if (kind != 0x80 && kind != 0x90)
        return time;

    // Offsets come from another instance's blocks too, whose note-off may name an earlier sample of ours than
    // the note-on it follows. Only a note-on that may still be waiting holds it back: one placed no further
    // ahead than an offset can reach
    const auto on = lastOn.load (std::memory_order_relaxed);
    return on > time && on - time <= (juce::int64) timeline.getOffsetReach() ? on : time;
}

bool NBSamplerEngine::queueNoteWithoutAllocating (const juce::MidiMessage& message, int samplePosition) noexcept
{
    if (! message.isNoteOnOrOff() || message.getRawDataSize() > 3)
        return false;

    return queueDirectEvent (message.getRawData(), message.getRawDataSize(), samplePosition);
}

bool NBSamplerEngine::queueChokeWithoutAllocating (int samplePosition) noexcept
{
    const juce::uint8 choke[] = { NBSynthesiser::chokeEvent };
    return queueDirectEvent (choke, 1, samplePosition);
}

bool NBSamplerEngine::queueDirectEvent (const juce::uint8* bytes, int numBytes, int samplePosition) noexcept
{
    static_assert ((directNoteCapacity & (directNoteCapacity - 1)) == 0, "positions wrap by masking");
    constexpr auto mask = (size_t) directNoteCapacity - 1;

    auto position = directNoteWritePosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& slot = directNotes[position & mask];
        const auto sequence = slot.sequence.load (std::memory_order_acquire);
        const auto lag = (std::ptrdiff_t) sequence - (std::ptrdiff_t) position;

        if (lag == 0)
        {
            if (directNoteWritePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
            {
                slot.note.numBytes = numBytes;
                std::copy (bytes, bytes + numBytes, slot.note.bytes.begin());
                slot.note.time = placeAfterItsNoteOn (bytes, numBytes, samplePosition);
                slot.sequence.store (position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (lag < 0)
        {
            // Every slot waits for a render: a note is lost, and the count shows it
            droppedDirectNotes.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        else
        {
            position = directNoteWritePosition.load (std::memory_order_relaxed);
        }
    }
}

bool NBSamplerEngine::takeDirectNote (TimedNote& note) noexcept
{
    constexpr auto mask = (size_t) directNoteCapacity - 1;
    auto position = directNoteReadPosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& slot = directNotes[position & mask];
        const auto sequence = slot.sequence.load (std::memory_order_acquire);
        const auto lag = (std::ptrdiff_t) sequence - (std::ptrdiff_t) (position + 1);

        if (lag == 0)
        {
            if (directNoteReadPosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
            {
                note = slot.note;
                slot.sequence.store (position + mask + 1, std::memory_order_release);
                return true;
            }
        }
        else if (lag < 0)
        {
            return false;
        }
        else
        {
            position = directNoteReadPosition.load (std::memory_order_relaxed);
        }
    }
}

void NBSamplerEngine::requestChoke() noexcept
{
    chokeRequested.store (true);
}

void NBSamplerEngine::setMacroValue (int macroIndex, float value) noexcept
{
    if (macroIndex < 1 || macroIndex > numMacros)
        return;

    macroValues[(size_t) macroIndex - 1].store (std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f);
    macroGeneration.fetch_add (1);
}

float NBSamplerEngine::getMacroValue (int macroIndex) const noexcept
{
    return macroIndex >= 1 && macroIndex <= numMacros ? macroValues[(size_t) macroIndex - 1].load() : 0.0f;
}

bool NBSamplerEngine::handleSamplerMessage (const gd_networking::OSCMessage& message)
{
    if (const auto macro = SetSamplerMacroMessage::fromOSCMessage (message))
    {
        setMacroValue (macro->macroIndex, macro->value);
        return true;
    }

    if (ChokeMessage::fromOSCMessage (message))
    {
        requestChoke();
        return true;
    }

    return false;
}

//==============================================================================
void NBSamplerEngine::prepare (double newSampleRate, int newBlockSize)
{
    const auto rateChanged = newSampleRate != sampleRate;
    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    // Voices are tuned to the output rate when they are made: a new rate means new voices, built here and now.
    // A load still pending was built for the old rate: this rebuild overtakes it, and it is dropped as stale.
    if (rateChanged && loadedKit.isValid())
        rebuild (loadedKit, kitBaseFolder);
}

NBSamplerEngine::BuildSettings NBSamplerEngine::makeBuildSettings() const
{
    return { sampleRate, blockSize, &mixSettings, resolveSamplePath };
}

std::unique_ptr<NBSamplerEngine::Kit> NBSamplerEngine::makeKit (const juce::ValueTree& kitCopy, const juce::File& baseFolder,
                                                                const BuildSettings& settings,
                                                                const std::function<bool()>& shouldStop)
{
    auto kit = std::make_unique<Kit>();

    // A count beyond an int, from a file or another peer, is the nearest int: cast, it wrapped or was undefined,
    // and a kit that asked for more voices than any played with one
    const auto requestedVoices = gd_touchfield::readMapInt (kitCopy.getProperty (SoundIds::numVoices), defaultVoices);
    const auto numVoices = requestedVoices <= 0 ? 1 : juce::jmin (requestedVoices, maxVoices);

    for (int i = 0; i < numVoices; ++i)
        kit->synthesiser.addSamplerVoice (new NBSamplerVoice());

    kit->soundsByChild.resize ((size_t) kitCopy.getNumChildren());

    for (int i = 0; i < kitCopy.getNumChildren(); ++i)
    {
        // Each sound may decode a file: a loader that stops gives up between two of them
        if (shouldStop != nullptr && shouldStop())
            return nullptr;

        const auto child = kitCopy.getChild (i);

        if (! child.hasType (SoundIds::SOUND))
            continue;

        const auto samplePath = child[SoundIds::samplePath].toString();
        const auto file = samplePath.isEmpty() || settings.resolveSamplePath == nullptr
                              ? juce::File()
                              : settings.resolveSamplePath (samplePath, baseFolder);
        NBSamplerSound::Ptr sound = new NBSamplerSound (child, file);

        if (! sound->hasSample())
            continue;

        kit->soundsByChild[(size_t) i] = sound;
        kit->synthesiser.addSound (sound.get());
    }

    kit->synthesiser.setNoteStealingEnabled ((bool) kitCopy.getProperty (SoundIds::voiceStealing, true));
    kit->synthesiser.prepareVoices (settings.sampleRate, settings.blockSize, settings.mixSettings);
    return kit;
}

void NBSamplerEngine::assignVoiceGroups (Kit& kit) const
{
    for (auto& sound : kit.soundsByChild)
    {
        if (sound == nullptr)
            continue;

        const auto found = voiceGroups.find (sound->minNote);
        sound->voiceGroup.store (found != voiceGroups.end() ? found->second : 0);
    }
}

bool NBSamplerEngine::rebuild (const juce::ValueTree& kit, const juce::File& baseFolder)
{
    if (! kit.hasType (SoundIds::KIT))
        return false;

    auto copy = kit.createCopy();
    fillKitDefaults (copy);

    // Decoding and building happen here, before anything reaches the audio thread.
    auto newKit = makeKit (copy, baseFolder, makeBuildSettings(), nullptr);
    newKit->processedKit = copy.createCopy();
    newKit->generation = requestedGeneration.load() + 1;
    publishKit (std::move (newKit));

    // A copy, not the caller's node: a node edited in place would otherwise always look unchanged.
    loadedKit = kit.createCopy();
    kitBaseFolder = baseFolder;
    return true;
}

bool NBSamplerEngine::rebuildAsync (const juce::ValueTree& kit, const juce::File& baseFolder, KitLoader& loader)
{
    if (! kit.hasType (SoundIds::KIT))
        return false;

    // The job gets trees of its own: nothing it reads is shared with the message thread's trees.
    auto copy = kit.createCopy();
    fillKitDefaults (copy);

    const auto generation = requestedGeneration.load() + 1;
    requestedGeneration.store (generation);

    loader.enqueue (loadedKitSlot.get(), [slot = loadedKitSlot, copy, baseFolder, generation,
                                          settings = makeBuildSettings()] (const KitLoader::ShouldStop& shouldStop)
    {
        auto built = makeKit (copy, baseFolder, settings, shouldStop);

        if (built == nullptr)
            return;

        built->processedKit = copy.createCopy();
        built->generation = generation;

        const std::lock_guard<std::mutex> guard (slot->lock);

        if (slot->built == nullptr || slot->built->generation < generation)
            std::swap (slot->built, built);

        // The kit replaced, if any, is freed here once the lock is let go
    });

    loadedKit = kit.createCopy();
    kitBaseFolder = baseFolder;
    return true;
}

bool NBSamplerEngine::adoptLoadedKit()
{
    std::unique_ptr<Kit> built;

    {
        const std::lock_guard<std::mutex> guard (loadedKitSlot->lock);
        built = std::move (loadedKitSlot->built);
    }

    // A kit for an older request was overtaken by a newer rebuild or clear: it never plays
    if (built == nullptr || built->generation != requestedGeneration.load())
        return false;

    publishKit (std::move (built));
    return true;
}

bool NBSamplerEngine::isLoadPending() const noexcept
{
    return publishedGeneration.load() != requestedGeneration.load();
}

void NBSamplerEngine::publishKit (std::unique_ptr<Kit> kit)
{
    const auto generation = kit->generation;
    requestedGeneration.store (juce::jmax (requestedGeneration.load(), generation));
    assignVoiceGroups (*kit);

    kits.publish (std::move (kit));
    handedOver();
    publishedGeneration.store (generation);
    everModulated.clear();
    rebuildModulations();
}

bool NBSamplerEngine::updateKitInPlace (const juce::ValueTree& newKit)
{
    auto* kit = kits.getLatest();

    // The kit being loaded is built from an older tree: only a new load can bring the change in
    if (kit == nullptr || isLoadPending() || ! loadedKit.isValid() || ! newKit.hasType (SoundIds::KIT)
         || newKit.getNumChildren() != loadedKit.getNumChildren()
         || (int) kit->soundsByChild.size() != loadedKit.getNumChildren()
         || ! propertyDifference (loadedKit, newKit).empty())
        return false;

    auto processed = newKit.createCopy();
    fillKitDefaults (processed);

    struct Change
    {
        int index;
        juce::Identifier id;
        float value;
    };

    std::vector<Change> changes;
    std::vector<std::pair<int, juce::String>> cutChanges;

    for (int i = 0; i < newKit.getNumChildren(); ++i)
    {
        const auto before = loadedKit.getChild (i);
        const auto after = newKit.getChild (i);

        if (before.hasType (SoundIds::SOUND) && after.hasType (SoundIds::SOUND)
             && before.getNumChildren() == 0 && after.getNumChildren() == 0)
        {
            for (const auto& id : propertyDifference (before, after))
            {
                if (id == SoundIds::label)
                    continue;

                if (id == SoundIds::cuts)
                    cutChanges.emplace_back (i, after[SoundIds::cuts].toString());
                else if (inPlaceProperties().count (id) > 0)
                    changes.push_back ({ i, id, (float) (double) processed.getChild (i)[id] });
                else
                    return false;
            }
        }
        else if (! isSameTree (before, after))
        {
            return false;
        }
    }

    // A trim moved out of the window that was decoded needs the file read again, which is a rebuild.
    for (int i = 0; i < processed.getNumChildren(); ++i)
    {
        const auto& sound = kit->soundsByChild[(size_t) i];
        const auto child = processed.getChild (i);

        if (sound != nullptr && ! sound->canPlayInPlace ({ (double) child[SoundIds::sampleStart], (double) child[SoundIds::sampleLengthRatio] }))
            return false;
    }

    for (const auto& change : changes)
        if (auto& sound = kit->soundsByChild[(size_t) change.index])
            sound->setParameter (change.id, change.value);

    for (const auto& [index, text] : cutChanges)
        if (auto& sound = kit->soundsByChild[(size_t) index])
            sound->setCuts (text);

    kit->processedKit = processed;

    if (! changes.empty())
        rebuildModulations();

    loadedKit = newKit.createCopy();
    return true;
}

bool NBSamplerEngine::isLoadedKit (const juce::ValueTree& kit) const
{
    return loadedKit.isValid() && (loadedKit == kit || isSameTree (loadedKit, kit));
}

void NBSamplerEngine::clearKit()
{
    auto empty = std::make_unique<Kit>();
    empty->generation = requestedGeneration.load() + 1;
    requestedGeneration.store (empty->generation);

    kits.publish (std::move (empty));
    publishedGeneration.store (requestedGeneration.load());
    everModulated.clear();
    modulationSets.publish (std::make_unique<Modulations>());
    handedOver();
    loadedKit = {};
}

void NBSamplerEngine::setVoiceGroups (const std::map<int, int>& newVoiceGroups)
{
    if (newVoiceGroups == voiceGroups)
        return;

    voiceGroups = newVoiceGroups;

    if (auto* kit = kits.getLatest())
        assignVoiceGroups (*kit);
}

void NBSamplerEngine::setMacros (const juce::ValueTree& macrosNode)
{
    if (macrosNode == macros || isSameTree (macrosNode, macros))
        return;

    const auto previous = macros;
    macros = macrosNode.isValid() ? macrosNode.createCopy() : juce::ValueTree();

    const auto valueOf = [] (const juce::ValueTree& node, int k) -> std::optional<float>
    {
        for (const auto& child : node)
            if (child.hasType (MacroIds::MACRO) && (int) child[MacroIds::id] == k)
                return (float) (double) child[MacroIds::value];

        return {};
    };

    // A stored value that is no number is the one stored before it: a gesture that moved the macro since keeps it
    const auto isSameMacroValue = [] (std::optional<float> a, std::optional<float> b)
    {
        return a == b || (a.has_value() && b.has_value() && std::isnan (*a) && std::isnan (*b));
    };

    for (int k = 1; k <= numMacros; ++k)
    {
        const auto now = valueOf (macros, k);

        if (! isSameMacroValue (now, valueOf (previous, k)))
            setMacroValue (k, now.value_or (0.0f));
    }

    rebuildModulations();
}

void NBSamplerEngine::rebuildModulations()
{
    auto next = std::make_unique<Modulations>();
    auto* kit = kits.getLatest();

    if (kit == nullptr)
    {
        modulationSets.publish (std::move (next));
        handedOver();
        return;
    }

    const auto& processed = kit->processedKit;
    const auto numSlots = juce::jmin (processed.getNumChildren(), (int) kit->soundsByChild.size());

    for (const auto& [key, sound] : everModulated)
    {
        const auto& [index, name] = key;
        const juce::Identifier parameterId (name);

        if (index < numSlots && kit->soundsByChild[(size_t) index] == sound)
            next->restores.push_back ({ sound, NBSamplerSound::findParameter (parameterId),
                                        (float) (double) processed.getChild (index).getProperty (parameterId, getSoundPropertyDefault (parameterId)) });
    }

    for (const auto& macro : macros)
    {
        const auto k = (int) macro.getProperty (MacroIds::id, 0);

        if (! macro.hasType (MacroIds::MACRO) || k < 1 || k > numMacros)
            continue;

        for (const auto& mapping : macro)
        {
            const auto [soundId, parameterName] = getMappingParameter (mapping);

            if (! mapping.hasType (MacroIds::MAPPING) || soundId < 0 || parameterName.isEmpty())
                continue;

            const juce::Identifier parameterId (parameterName);
            const auto* spec = findSoundParameterSpec (parameterId);
            const auto parameter = NBSamplerSound::findParameter (parameterId);

            if (spec == nullptr || parameter == Parameter::numParameters)
                continue;

            for (int i = 0; i < numSlots; ++i)
            {
                const auto& sound = kit->soundsByChild[(size_t) i];
                const auto child = processed.getChild (i);

                if (sound == nullptr || gd_touchfield::readMapInt (child[SoundIds::soundId], -1) != soundId)
                    continue;

                auto entry = std::find_if (next->entries.begin(), next->entries.end(), [&] (const ModulationEntry& e)
                                           { return e.soundIndex == i && e.parameterId == parameterId; });

                if (entry == next->entries.end())
                {
                    ModulationEntry made;
                    made.sound = sound;
                    made.soundIndex = i;
                    made.parameterId = parameterId;
                    made.parameter = parameter;
                    made.spec = spec;
                    made.baseValue = (float) (double) child.getProperty (parameterId, spec->defaultValue);
                    next->entries.push_back (made);
                    entry = std::prev (next->entries.end());
                }

                entry->amounts[(size_t) k - 1] += getMappingAmount (mapping);
                break;
            }
        }
    }

    for (const auto& entry : next->entries)
        everModulated[{ entry.soundIndex, entry.parameterId.toString() }] = entry.sound;

    modulationSets.publish (std::move (next));
    handedOver();
    macroGeneration.fetch_add (1);
}

std::vector<int> NBSamplerEngine::takeTriggeredNotes()
{
    std::vector<int> notes;
    const auto scope = startedNotesFifo.read (startedNotesFifo.getNumReady());

    for (auto i = scope.startIndex1; i < scope.startIndex1 + scope.blockSize1; ++i)
        notes.push_back (startedNotes[(size_t) i]);

    for (auto i = scope.startIndex2; i < scope.startIndex2 + scope.blockSize2; ++i)
        notes.push_back (startedNotes[(size_t) i]);

    return notes;
}

void NBSamplerEngine::collectGarbage()
{
    kits.collectGarbage();
    modulationSets.collectGarbage();
}

bool NBSamplerEngine::hasGarbageToCollect() const noexcept
{
    return kits.hasUncollected() || modulationSets.hasUncollected();
}

void NBSamplerEngine::handedOver()
{
    if (onHandOver != nullptr)
        onHandOver();
}

std::vector<NBSamplerSound*> NBSamplerEngine::getSoundsByChild() const
{
    std::vector<NBSamplerSound*> result;

    if (auto* kit = kits.getLatest())
        for (const auto& sound : kit->soundsByChild)
            result.push_back (sound.get());

    return result;
}

int NBSamplerEngine::getNumVoices() const
{
    auto* kit = kits.getLatest();
    return kit != nullptr ? kit->synthesiser.getNumVoices() : 0;
}

const NBSamplerVoice* NBSamplerEngine::getVoice (int index) const
{
    auto* kit = kits.getLatest();
    return kit != nullptr ? kit->synthesiser.getSamplerVoice (index) : nullptr;
}

bool NBSamplerEngine::isNoteStealingEnabled() const
{
    auto* kit = kits.getLatest();
    return kit != nullptr && kit->synthesiser.isNoteStealingEnabled();
}

//==============================================================================
void NBSamplerEngine::applyModulations (Modulations& modulations) noexcept
{
    std::array<float, numMacros> values {};

    for (size_t k = 0; k < values.size(); ++k)
        values[k] = macroValues[k].load (std::memory_order_relaxed);

    for (auto& entry : modulations.entries)
    {
        auto offset = 0.0f;

        for (size_t k = 0; k < values.size(); ++k)
            offset += values[k] * entry.amounts[k];

        entry.sound->setParameterValue (entry.parameter, entry.spec->offsetValue (entry.baseValue, offset));
    }
}

void NBSamplerEngine::render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    const auto blockTime = ownTimeline.hostBlockStart.load (std::memory_order_relaxed);
    render (buffer, midi, blockTime);
    ownTimeline.hostBlockStart.store (blockTime + buffer.getNumSamples(), std::memory_order_release);
}

void NBSamplerEngine::takeDueNotes (juce::int64 blockTime, int numSamples, int& numEvents) noexcept
{
    // What the queues hold beyond one render's share, or beyond the waiting room, stays there for the next
    // render: nothing is lost. The two queues are fed by different threads, so there is no order between
    // them to keep.
    int taken = 0;

    while (taken < maxQueuedNotesPerRender && numWaitingNotes < waitingNoteCapacity
            && takeDirectNote (waitingNotes[(size_t) numWaitingNotes]))
    {
        ++numWaitingNotes;
        ++taken;
    }

    QueuedNote queued;

    while (taken < maxQueuedNotesPerRender && numWaitingNotes < waitingNoteCapacity && noteQueue.try_dequeue (queued))
    {
        auto& note = waitingNotes[(size_t) numWaitingNotes++];
        note.numBytes = juce::jmin (queued.message.getRawDataSize(), (int) note.bytes.size());
        std::copy (queued.message.getRawData(), queued.message.getRawData() + note.numBytes, note.bytes.begin());
        note.time = queued.time;
        ++taken;
    }

    // A note due in this block starts at its own sample; one already late starts at the first. Notes keep
    // their arrival order, and the MIDI buffer keeps it among notes on the same sample.
    const auto blockEnd = blockTime + numSamples;
    int kept = 0;

    for (int i = 0; i < numWaitingNotes; ++i)
    {
        const auto& note = waitingNotes[(size_t) i];

        if (note.time < blockEnd && numEvents < engineMidiEvents)
        {
            const auto offset = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples - 1, note.time - blockTime);
            numEvents += engineMidi.addEvent (note.bytes.data(), note.numBytes, offset) ? 1 : 0;
            continue;
        }

        if (kept != i)
            waitingNotes[(size_t) kept] = note;

        ++kept;
    }

    numWaitingNotes = kept;
}

void NBSamplerEngine::render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, juce::int64 blockTime)
{
    renderBlock (buffer, midi, blockTime, true);
}

void NBSamplerEngine::renderWithoutQueuedNotes (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    renderBlock (buffer, midi, 0, false);
}

void NBSamplerEngine::silenceAndForgetNotes()
{
    TimedNote dropped;

    while (takeDirectNote (dropped)) {}

    QueuedNote queued;

    while (noteQueue.try_dequeue (queued)) {}

    numWaitingNotes = 0;
    forgetHeldNotes();
    chokeRequested.store (false);

    if (auto* kit = kits.acquire())
        kit->synthesiser.silenceNow();
}

void NBSamplerEngine::holdNotesWithoutSound (const Kit* kit) noexcept
{
    const auto hasSound = [kit] (int note)
    {
        if (kit == nullptr)
            return false;

        const auto& synthesiser = kit->synthesiser;

        for (int i = 0; i < synthesiser.getNumSounds(); ++i)
            if (auto* sound = synthesiser.getSound (i).get(); sound != nullptr && sound->appliesToNote (note))
                return true;

        return false;
    };

    // The old kit plays what it can; a note it has no sound for (a new pad's, an audition's) waits with its
    // note-off for the new kit
    spareMidi.clear();

    for (const auto metadata : engineMidi)
    {
        const auto* bytes = metadata.data;

        // A choke fades what the instrument sounds: the notes that wait, all struck before it, go too
        if (metadata.numBytes == 1 && bytes[0] == NBSynthesiser::chokeEvent)
            forgetHeldNotes();

        const auto type = metadata.numBytes == 3 ? (bytes[0] & 0xf0) : 0;
        const auto isNote = type == 0x90 || type == 0x80;
        const auto note = isNote ? (size_t) (bytes[1] & 0x7f) : 0;
        const auto isNoteOn = type == 0x90 && bytes[2] > 0;

        if (! isNote || ! (heldNoteNumbers[note] || (isNoteOn && ! hasSound ((int) note))))
        {
            spareMidi.addEvent (bytes, metadata.numBytes, metadata.samplePosition);
            continue;
        }

        // A pad struck again while its kit loads plays once when the kit is in, not as a burst of repeats
        if (isNoteOn && heldNoteNumbers[note])
        {
            const auto end = std::remove_if (heldNotes.begin(), heldNotes.begin() + numHeldNotes, [note] (const TimedNote& held)
                                             { return (size_t) (held.bytes[1] & 0x7f) == note; });
            numHeldNotes = (int) std::distance (heldNotes.begin(), end);
        }

        if (numHeldNotes == heldNoteCapacity)
        {
            std::move (heldNotes.begin() + 1, heldNotes.end(), heldNotes.begin());
            --numHeldNotes;
        }

        auto& held = heldNotes[(size_t) numHeldNotes++];
        held.numBytes = metadata.numBytes;
        std::copy (bytes, bytes + metadata.numBytes, held.bytes.begin());
        heldNoteNumbers[note] = true;
    }

    engineMidi.swapWith (spareMidi);
}

void NBSamplerEngine::forgetHeldNotes() noexcept
{
    numHeldNotes = 0;
    heldNoteNumbers.fill (false);
}

void NBSamplerEngine::releaseHeldNotes() noexcept
{
    // The held notes start the render, before its own events, in the order they came
    spareMidi.clear();

    for (int i = 0; i < numHeldNotes; ++i)
        spareMidi.addEvent (heldNotes[(size_t) i].bytes.data(), heldNotes[(size_t) i].numBytes, 0);

    for (const auto metadata : engineMidi)
        spareMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    engineMidi.swapWith (spareMidi);
    numHeldNotes = 0;
    heldNoteNumbers.fill (false);
}

void NBSamplerEngine::renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, juce::int64 blockTime,
                                   bool takeQueuedNotes)
{
    auto* kit = kits.acquire();
    auto* modulations = modulationSets.acquire();
    const auto numSamples = buffer.getNumSamples();
    const auto choke = chokeRequested.exchange (false);

    engineMidi.clear();
    int numEvents = 0;

    for (const auto metadata : midi)
        if (numEvents < maxMidiEventsPerRender && metadata.numBytes <= 3)
            numEvents += engineMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition) ? 1 : 0;

    if (numSamples > 0 && takeQueuedNotes)
        takeDueNotes (blockTime, numSamples, numEvents);

    // The choke asked for fades every note sounding at the start of this render, and so the notes that wait for
    // a kit being loaded, which were struck before it
    if (choke)
        forgetHeldNotes();

    // A kit asked for is still being built while the one playing is older (or none)
    const auto requested = requestedGeneration.load (std::memory_order_acquire);
    const auto loading = kit != nullptr ? kit->generation != requested : requested != 0;

    if (loading)
        holdNotesWithoutSound (kit);
    else if (numHeldNotes > 0)
        releaseHeldNotes();

    // The editor lights the pads of the notes started here; when it has not read 64 of them, newer ones are lost.
    for (const auto metadata : engineMidi)
    {
        const auto* bytes = metadata.data;

        if (metadata.numBytes >= 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] > 0 && startedNotesFifo.getFreeSpace() > 0)
        {
            const auto scope = startedNotesFifo.write (1);
            startedNotes[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = bytes[1];
        }
    }

    if (kit == nullptr)
        return;

    if (modulations != nullptr)
    {
        const auto generation = macroGeneration.load();

        if (modulations != appliedModulations)
        {
            for (auto& restore : modulations->restores)
                restore.sound->setParameterValue (restore.parameter, restore.value);

            appliedModulations = modulations;
            applyModulations (*modulations);
            appliedMacroGeneration = generation;
        }
        else if (generation != appliedMacroGeneration)
        {
            applyModulations (*modulations);
            appliedMacroGeneration = generation;
        }
    }

    if (choke)
        kit->synthesiser.chokeAll (chokeFadeSeconds);

    // At rest, with no note to start, none sounding and no note's meter still falling, the voices and the
    // meter pass would find nothing to do: the block stays as it is
    if (engineMidi.isEmpty() && kit->synthesiser.isQuiet() && numMeteredNotes == 0)
        return;

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const auto length = juce::jmin (subBlockSize, numSamples - start);
        kit->synthesiser.renderFixedBlock (buffer, engineMidi, start, length);
        runMeterPass (kit->synthesiser, length);
    }
}

void NBSamplerEngine::runMeterPass (NBSynthesiser& synthesiser, int numSamples) noexcept
{
    if (numSamples <= 0 || sampleRate <= 0.0)
        return;

    // Only notes that sound now or still fade on the meter are visited; most of the 128 are quiet.
    for (int i = 0; i < synthesiser.getNumVoices(); ++i)
    {
        auto* voice = synthesiser.getSamplerVoice (i);

        if (voice == nullptr)
            continue;

        const auto reading = voice->takeMeterReading();

        if (! juce::isPositiveAndBelow (reading.note, NBSamplerSound::numMidiNotes) || reading.numSamples <= 0)
            continue;

        const auto note = (size_t) reading.note;

        if (! meteredNotes[note])
        {
            meteredNotes[note] = true;
            meteredNoteList[(size_t) numMeteredNotes++] = reading.note;
        }

        blockSums[note] += reading.sumOfSquares;
        blockCrossings[note] += (float) reading.zeroCrossings;
        blockCounts[note] += (float) reading.numSamples;
    }

    if (numSamples != meterCoefficientsSamples || sampleRate != meterCoefficientsRate)
    {
        const auto dt = numSamples / sampleRate;
        meterCountCoefficient = (float) std::exp (-dt / meterCountSeconds);
        meterUpCoefficient = (float) std::exp (-dt / meterAttackSeconds);
        meterDownCoefficient = (float) std::exp (-dt / meterReleaseSeconds);
        meterCoefficientsSamples = numSamples;
        meterCoefficientsRate = sampleRate;
    }

    const auto g = meterCountCoefficient;
    int kept = 0;

    for (int i = 0; i < numMeteredNotes; ++i)
    {
        const auto note = (size_t) meteredNoteList[(size_t) i];

        if (blockSums[note] <= 0.0f && noteLevel[note] <= 0.0f)
        {
            blockCrossings[note] = 0.0f;
            blockCounts[note] = 0.0f;
            meteredNotes[note] = false;
            continue;
        }

        if (noteLevel[note] <= 0.0f)
        {
            noteCrossings[note] = 0.0f;
            noteSamples[note] = 0.0f;
        }

        noteCrossings[note] = g * noteCrossings[note] + blockCrossings[note];
        noteSamples[note] = g * noteSamples[note] + blockCounts[note];

        if (blockCounts[note] > 0.0f && noteSamples[note] > 0.0f)
            noteFrequency[note].store ((float) (noteCrossings[note] / noteSamples[note] * sampleRate * 0.5), std::memory_order_relaxed);

        const auto target = meterTarget (blockSums[note] / (2.0 * numSamples));
        auto newLevel = target + (noteLevel[note] - target) * (target > noteLevel[note] ? meterUpCoefficient : meterDownCoefficient);

        if (newLevel < meterFloor)
            newLevel = 0.0f;

        noteLevel[note] = newLevel;
        noteLevelPublished[note].store (newLevel, std::memory_order_relaxed);

        blockSums[note] = 0.0f;
        blockCrossings[note] = 0.0f;
        blockCounts[note] = 0.0f;

        if (newLevel > 0.0f)
            meteredNoteList[(size_t) kept++] = (int) note;
        else
            meteredNotes[note] = false;
    }

    numMeteredNotes = kept;
}

void NBSamplerEngine::updateLevelMeter (const juce::AudioBuffer<float>& buffer, int numSamples, double rate) noexcept
{
    if (numSamples <= 0 || rate <= 0.0)
        return;

    double sum = 0.0;
    const auto channels = buffer.getNumChannels();

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* data = buffer.getReadPointer (channel);

        for (int i = 0; i < juce::jmin (numSamples, buffer.getNumSamples()); ++i)
            sum += (double) data[i] * data[i];
    }

    // Silence leaves a meter at rest where it is
    if (sum == 0.0 && level == 0.0f)
        return;

    const auto target = meterTarget (sum / ((double) numSamples * juce::jmax (channels, 1)));
    const auto coefficient = (float) std::exp (-(numSamples / rate) / (target > level ? meterAttackSeconds : meterReleaseSeconds));
    level = target + (level - target) * coefficient;
    levelPublished.store (level, std::memory_order_relaxed);
}

void NBSamplerEngine::resetMeters() noexcept
{
    level = 0.0f;
    noteLevel.fill (0.0f);
    noteCrossings.fill (0.0f);
    noteSamples.fill (0.0f);
    blockSums.fill (0.0f);
    blockCrossings.fill (0.0f);
    blockCounts.fill (0.0f);
    meteredNotes.fill (false);
    numMeteredNotes = 0;

    levelPublished.store (0.0f, std::memory_order_relaxed);

    for (auto& noteLevelValue : noteLevelPublished)
        noteLevelValue.store (0.0f, std::memory_order_relaxed);
}
