// Damaged and foreign instrument files, read the way the library lists and loads them: the reader and the folder
// listing must refuse or accept, never crash or hang; an accepted instrument comes without its routing, and
// written again it must read back the same.
#include "FuzzScratch.h"

#include <core/Identifiers.h>
#include <core/MapLookups.h>
#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/InstrumentFileTree.h>
#include <model/InstrumentFiles.h>

#include <cstdint>
#include <cstdlib>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr float padSize = 0.15f;

    // One folder per run for the input file, removed when the program ends
    const juce::File& scratchFolder()
    {
        static const fuzz_support::ScratchFolder scratch ("tavo-fuzz-instrument-files");
        return scratch.folder;
    }

    using fuzz_support::check;
    using fuzz_support::mutate;

    juce::ValueTree node (const juce::Identifier& type, std::initializer_list<juce::NamedValueSet::NamedValue> properties = {})
    {
        return juce::ValueTree (type, properties);
    }

    /** An instrument of two pads with a gesture note, a kit sound, an output bus and a choke of another instrument */
    juce::ValueTree makeGroup (int number)
    {
        auto group = node (ids::GROUP, { { ids::groupId, number }, { LayoutIds::slotBox, "0 0 1 1" } });

        for (int pad = 0; pad < 2; ++pad)
        {
            auto padTree = node (ids::PAD, { { ids::widgetId, number * 10 + pad }, { ids::x, 0.2 + pad * 0.2 }, { ids::y, 0.3 },
                                             { ids::width, padSize }, { ids::height, padSize } });
            auto touch = node (ids::TOUCH, { { ids::pipelineId, number * 10 + pad }, { ids::note, 36 + pad } });
            touch.appendChild (node (ids::NOTE, { { ids::note, 60 + pad }, { ids::velocity, 127 } }), nullptr);
            padTree.appendChild (touch, nullptr);
            group.appendChild (padTree, nullptr);
        }

        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, number * 10 + 9 } });
        auto action = node (ids::ACTION);
        action.appendChild (node (ids::SEND, { { ids::on, "note-on" }, { ids::message, "choke" }, { ids::destination, "sound-source:inst_2" } }), nullptr);
        pipeline.appendChild (action, nullptr);
        auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, "inst_" + juce::String (number) }, { ids::name, "Kick" }, { ids::type, "drums" },
                                                      { LayoutIds::color, "ff112233" }, { KitPadIds::outputBus, 2 } });
        auto kit = node (SoundIds::KIT);
        kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, 1 }, { SoundIds::samplePath, "USER_LIB/kick.wav" } }), nullptr);
        soundSource.appendChild (kit, nullptr);
        pipeline.appendChild (soundSource, nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    const juce::MemoryBlock& seed()
    {
        static const juce::MemoryBlock made = []
        {
            const auto text = PlaygroundModel::makeInstrumentFileText (PlaygroundModel::makeInstrumentFileTree (makeGroup (4)));
            return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }();

        return made;
    }

    // The input's text in place of a stretch of the seed, so that foreign attribute values and elements stand
    // where the reader looks for its own
    juce::MemoryBlock splice (const juce::MemoryBlock& original, const std::uint8_t* data, std::size_t size)
    {
        const auto at = (std::size_t) data[1] * original.getSize() / 256;
        const auto removed = juce::jmin (original.getSize() - at, (std::size_t) (data[0] >> 2));
        juce::MemoryBlock bytes (original.getData(), at);
        bytes.append (data + 2, size - 2);
        bytes.append (static_cast<const char*> (original.getData()) + at + removed, original.getSize() - at - removed);
        return bytes;
    }

    bool hasRepeatedProperty (const juce::ValueTree& tree)
    {
        for (int i = 0; i < tree.getNumProperties(); ++i)
            for (int j = i + 1; j < tree.getNumProperties(); ++j)
                if (tree.getPropertyName (i) == tree.getPropertyName (j))
                    return true;

        for (const auto& child : tree)
            if (hasRepeatedProperty (child))
                return true;

        return false;
    }

    /** The instrument written as the plug-in writes it, read back; an invalid one when it could not be written */
    PlaygroundModel::InstrumentInfo rewritten (const PlaygroundModel::InstrumentInfo& info)
    {
        juce::ValueTree tree (LayoutIds::TAVO_INSTRUMENT);
        tree.setProperty (LayoutIds::version, info.version, nullptr);
        tree.appendChild (info.group.createCopy(), nullptr);
        const auto file = scratchFolder().getChildFile ("rewritten.instrument.xml");

        if (! PlaygroundModel::writeInstrumentFile (tree, file))
            return {};

        auto again = PlaygroundModel::loadInstrumentInfo (file);
        check (again.valid);
        return again;
    }

    // An instrument that reads, written again, reads back as the same instrument. The framework's reader keeps an
    // attribute named twice in a tag, which no file the plug-in writes holds: the first rewrite keeps one, and
    // from there on the instrument reads back the same
    void checkRewrites (const PlaygroundModel::InstrumentInfo& info)
    {
        const auto once = rewritten (info);

        if (! once.valid)
            return;

        if (! hasRepeatedProperty (info.group))
        {
            check (once.group.isEquivalentTo (info.group));
            check (PlaygroundModel::instrumentFingerprint (once.group) == PlaygroundModel::instrumentFingerprint (info.group));
        }

        const auto twice = rewritten (once);

        if (twice.valid)
        {
            check (twice.group.isEquivalentTo (once.group));
            check (PlaygroundModel::instrumentFingerprint (twice.group) == PlaygroundModel::instrumentFingerprint (once.group));
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    juce::MemoryBlock bytes;

    switch (data[0] % 3)
    {
        case 0:  bytes = mutate (seed(), data, size); break;
        case 1:  bytes = splice (seed(), data, size); break;
        default: bytes.append (data + 2, size - 2); break;
    }

    const auto folder = scratchFolder().getChildFile ("library");
    folder.createDirectory();
    const auto file = folder.getChildFile ("input.instrument.xml");

    // Written through a stream: replacing a file with no bytes removes it
    file.deleteFile();
    file.create();
    if (! bytes.isEmpty())
        juce::FileOutputStream (file).write (bytes.getData(), bytes.getSize());

    const auto info = PlaygroundModel::loadInstrumentInfo (file);

    PlaygroundModel::InstrumentScanCache cache;
    juce::Array<juce::File> skipped;
    const auto listed = PlaygroundModel::scanInstrumentFolder (folder, cache, &skipped);
    check (listed.size() + skipped.size() == 1 && listed.size() == (info.valid ? 1 : 0));

    if (! info.valid)
        return 0;

    check (! findSoundSource (info.group).hasProperty (KitPadIds::outputBus));

    checkRewrites (info);
    return 0;
}
