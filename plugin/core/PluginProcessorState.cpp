// The host's state chunk: what a project keeps of an instance, and how a project gives it back.

#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/Identifiers.h>
#include <core/SamplePaths.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentChokes.h>
#include <model/EmbeddedSamples.h>
#include <model/XmlText.h>

#include <memory>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr int presetFormatVersion = 1;
    constexpr double bpmScale = 100.0;   // the tempo is kept to two decimals

    // Chunks written before the state became plain text: JUCE's header ("VC2!" and the text's size) before the XML
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;

    bool isBinaryWrappedXml (const void* data, int sizeInBytes)
    {
        return data != nullptr && sizeInBytes >= 8
                && juce::ByteOrder::littleEndianInt (data) == binaryXmlMagic;
    }

    // A binary property would be written under a "base64:" prefix that XML tools read as an undeclared namespace:
    // the chunk keeps each sample's bytes as standard base64 text instead, and reads either form
    void writeSampleDataAsText (juce::ValueTree samples)
    {
        for (auto sample : samples)
            if (const auto* bytes = sample[PresetFileIds::data].getBinaryData())
                sample.setProperty (PresetFileIds::data, juce::Base64::toBase64 (bytes->getData(), bytes->getSize()), nullptr);
    }

    juce::ValueTree withSampleDataAsBytes (const juce::ValueTree& samples)
    {
        auto copy = samples.createCopy();

        for (auto sample : copy)
        {
            const auto data = sample[PresetFileIds::data];

            if (! data.isString())
                continue;

            juce::MemoryOutputStream bytes;

            if (juce::Base64::convertFromBase64 (bytes, data.toString()))
                sample.setProperty (PresetFileIds::data, bytes.getMemoryBlock(), nullptr);
            else
                sample.removeProperty (PresetFileIds::data, nullptr);
        }

        return copy;
    }

    bool resolvesToSample (const juce::String& samplePath)
    {
        return ApplicationFolders::resolveSessionSamplePath (samplePath, {}).existsAsFile();
    }

    // A PLUGIN left in the room came there with another instance's project, its samples named as they lay where
    // that project was saved. The same place in our saved PLUGIN names the copy that our own chunk carried.
    void takeCarriedSamples (juce::ValueTree adopted, const juce::ValueTree& saved)
    {
        if (adopted.hasProperty (SoundIds::samplePath) && saved.hasProperty (SoundIds::samplePath))
        {
            const auto carried = saved[SoundIds::samplePath].toString();

            if (SamplePaths::stripPathPrefix (carried, SamplePaths::embeddedPrefix).isNotEmpty()
                && ! resolvesToSample (adopted[SoundIds::samplePath].toString()) && resolvesToSample (carried))
                adopted.setProperty (SoundIds::samplePath, carried, nullptr);
        }

        for (int i = 0; i < juce::jmin (adopted.getNumChildren(), saved.getNumChildren()); ++i)
            if (adopted.getChild (i).getType() == saved.getChild (i).getType())
                takeCarriedSamples (adopted.getChild (i), saved.getChild (i));
    }
}

//==============================================================================
juce::ValueTree PluginProcessor::parseStateChunk (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes == 0)
        return {};

    std::unique_ptr<juce::XmlElement> xml;
    const auto* bytes = static_cast<const char*> (data);

    if (isBinaryWrappedXml (data, sizeInBytes))
    {
        // The text as the framework's reader of this header takes it, its length bounded by the chunk's; it passes
        // the same checks as a plain chunk, the framework's XML reader being the same
        const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (textLength > 0)
            xml = XmlText::parse (juce::String::fromUTF8 (bytes + 8, juce::jmin (sizeInBytes - 8, textLength)));
    }
    else
    {
        xml = XmlText::parse (juce::String::fromUTF8 (bytes, sizeInBytes < 0 ? -1 : sizeInBytes));
    }

    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

juce::ValueTree PluginProcessor::makeHostState()
{
    auto state = getStateForPreset();

    if (! state.hasType (StateIds::TAVO))
        state = parameterState.copyState();

    // The playground travels in the session's own state, never as a preset surface
    for (auto surface = state.getChildWithName (StateIds::SURFACE); surface.isValid(); surface = state.getChildWithName (StateIds::SURFACE))
        state.removeChild (surface, nullptr);

    state.setProperty (StateIds::pluginVersion, Constants::pluginVersionText, nullptr);
    state.setProperty (StateIds::presetVersion, presetFormatVersion, nullptr);

    // The tempo comes after the selection, as the chunk is laid out, also where the state tree already held it
    state.removeProperty (KitPadIds::bpm, nullptr);

    if (const auto selected = getSelectedPreset(); selected.has_value() && selected->getFileName().isNotEmpty())
    {
        state.setProperty (StateIds::selectedPreset, selected->getFileName(), nullptr);
        state.setProperty (StateIds::presetIsDirty, isDirty(), nullptr);
    }

    state.setProperty (KitPadIds::bpm, std::round (getCurrentTempo() * bpmScale) / bpmScale, nullptr);

    auto session = getState();
    roundGeometry (session);
    state.appendChild (session, nullptr);

    collectSessionSamples (state);
    writeSampleDataAsText (state.getChildWithName (PresetFileIds::EMBEDDED_SAMPLES));

    {
        const juce::ScopedLock lock (knownDevicesLock);
        state.appendChild (knownDevices.createCopy(), nullptr);
    }

    return state;
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    {
        // A restore the message thread has not reached yet is what the project holds now
        const juce::ScopedLock lock (pendingRestoreLock);

        if (pendingRestore.has_value())
        {
            destData = *pendingRestore;
            return;
        }
    }

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        destData = makeHostStateChunk();
        return;
    }

    // The trees belong to the message thread, which may be editing them right now (a restore, a peer's edit): the
    // state is written there, after whatever it has queued, while the host's thread waits
    struct Request
    {
        juce::WaitableEvent done;
        juce::MemoryBlock chunk;
    };

    const auto request = std::make_shared<Request>();

    callbackTimer.enqueue ([this, request]
    {
        request->chunk = makeHostStateChunk();
        request->done.signal();
    });

    if (request->done.wait (hostSaveWaitMs))
    {
        destData = request->chunk;
        return;
    }

    // A message thread that doesn't answer (a host waiting on it while it saves): the newest state written there,
    // or, before there is one, the state read from this thread
    {
        const juce::ScopedLock lock (lastHostStateLock);

        if (lastHostState.has_value())
        {
            destData = *lastHostState;
            return;
        }
    }

    destData = makeHostStateChunk();
}

juce::MemoryBlock PluginProcessor::makeHostStateChunk()
{
    const auto xml = makeHostState().createXml();
    const auto text = xml != nullptr ? xml->toString() : juce::String();
    juce::MemoryBlock chunk (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        const juce::ScopedLock lock (lastHostStateLock);
        lastHostState = chunk;
    }

    return chunk;
}

void PluginProcessor::collectSessionSamples (juce::ValueTree& state)
{
    juce::ValueTree collected (PresetFileIds::EMBEDDED_SAMPLES);
    const auto resolver = [] (const juce::String& samplePath)
    {
        return ApplicationFolders::resolveSessionSamplePath (samplePath, {});
    };

    std::function<void (juce::ValueTree)> walk = [&] (juce::ValueTree node)
    {
        if (node.hasType (ids::PLUGIN))
        {
            if (isOwnPlugin (node))
                for (const auto& sample : EmbeddedSamples::collectEmbeddedSamples (node, embeddedSamples, resolver))
                    collected.appendChild (sample.createCopy(), nullptr);

            return;
        }

        for (auto child : node)
            walk (child);
    };

    walk (state);

    if (collected.getNumChildren() > 0)
        state.appendChild (collected, nullptr);
}

//==============================================================================
void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    hostStateReceived = true;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        restoreHostState (parseStateChunk (data, sizeInBytes));
        return;
    }

    ++restoresInFlight;

    // Everything a restore touches belongs to the message thread: the chunk waits for it, and meanwhile a save
    // gives the host back what it just handed over
    juce::MemoryBlock chunk;

    if (data != nullptr && sizeInBytes > 0)
        chunk.append (data, (size_t) sizeInBytes);
    else if (data != nullptr && sizeInBytes < 0)
        chunk.append (data, std::strlen (static_cast<const char*> (data)));

    {
        const juce::ScopedLock lock (pendingRestoreLock);
        pendingRestore = chunk;
        ++pendingRestoreCount;
    }

    callbackTimer.enqueue ([this, chunk]
    {
        {
            const juce::ScopedLock lock (pendingRestoreLock);

            if (--pendingRestoreCount == 0)
                pendingRestore.reset();
        }

        restoreHostState (parseStateChunk (chunk.getData(), (int) chunk.getSize()));
        --restoresInFlight;
    });
}

void PluginProcessor::adoptedLeftBehindPlugin (juce::ValueTree adopted, const juce::ValueTree& saved)
{
    takeCarriedSamples (adopted, saved);
}

void PluginProcessor::restoreHostState (const juce::ValueTree& restored)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto state = restored.hasType (StateIds::TAVO) ? restored : juce::ValueTree();

    // Samples that only this project has: back into the cache and under "Session Samples"
    EmbeddedSamples::extractEmbeddedSamples (withSampleDataAsBytes (state.getChildWithName (PresetFileIds::EMBEDDED_SAMPLES)),
                                             embeddedSamples, ApplicationFolders::getSessionSamplesFolder());

    // The session restores the map later, on the message thread, once it knows the room
    if (auto session = state.getChildWithName (ids::SYSTEMIC_PROCESSOR).createCopy(); session.isValid())
    {
        // States saved before chokes were SENDs keep them as `cuts` lists
        PlaygroundModel::convertCutsToChokes (session);

        if (! roomsWatcher.getLastKnown())
            session.setProperty (ids::room, 1, nullptr);

        setStateAsync (session);
    }

    // The preset part: the state tree's properties, without the parts that travel on their own
    if (state.isValid())
    {
        auto presetPart = state.createCopy();

        for (const auto& type : { ids::SYSTEMIC_PROCESSOR, PresetFileIds::EMBEDDED_SAMPLES, DeviceIds::KNOWN_DEVICES })
            presetPart.removeChild (presetPart.getChildWithName (type), nullptr);

        applyPresetState (presetPart);
    }

    if (const auto devices = state.getChildWithName (DeviceIds::KNOWN_DEVICES); devices.isValid())
    {
        const juce::ScopedLock lock (knownDevicesLock);

        if (devices != knownDevices)
        {
            knownDevices.copyPropertiesFrom (devices, nullptr);
            knownDevices.removeAllChildren (nullptr);

            for (const auto& device : devices)
                knownDevices.appendChild (device.createCopy(), nullptr);
        }
    }

    if (state.hasProperty (KitPadIds::bpm))
        setDefaultTempo (juce::jlimit (Metronome::minBpm, Metronome::maxBpm, (double) state[KitPadIds::bpm]));

    if (state.hasProperty (StateIds::selectedPreset))
    {
        refreshPresetList();
        const auto wanted = state[StateIds::selectedPreset].toString();
        std::optional<juce::File> found;

        for (const auto& entry : getPresets())
        {
            if (entry.file.getFileName() == wanted)
            {
                found = entry.file;
                break;
            }
        }

        // A preset this computer lacks (a project from elsewhere) leaves no selection: the one the instance showed
        // before would stand above a playground that is not its own, and go into the project's next save
        if (found.has_value())
        {
            selectedPreset.assign (found->getFullPathName());
            setDirty ((bool) state.getProperty (StateIds::presetIsDirty, false));

            // The selection names it from here on: the name left in the state tree would stand in the next save
            // that shows no preset, and in every preset saved meanwhile
            for (const auto& selection : { StateIds::selectedPreset, StateIds::presetIsDirty })
                parameterState.state.removeProperty (selection, nullptr);
        }
        else
        {
            selectPreset ({});
        }
    }
    else
    {
        selectPreset ({});
    }
}
