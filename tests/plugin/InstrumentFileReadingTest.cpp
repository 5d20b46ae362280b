// Instrument files on disk: the exact text they are written as, what a reader takes back out of them, the folder
// listing that reads only new or changed files, and the fingerprint that ignores routing.

#include "InstrumentTestSupport.h"

#include <core/MapLookups.h>
#include <model/InstrumentFileTree.h>
#include <model/FileWriting.h>
#include <model/InstrumentFiles.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace instrument_file_reading_test
{
using namespace instrument_test;

namespace
{
    /** An instrument with one pad, a kit sound, an output bus and a choke of another instrument */
    juce::ValueTree routedGroup()
    {
        // slotBox marks where the instrument sits in the playground. It is here so that the tests
        // can see it missing from the written file.
        auto group = node (ids::GROUP, { { ids::groupId, 4 }, { LayoutIds::slotBox, "0 0 1 1" } });
        // The single pad spans 0.2 to 0.35 across and 0.3 to 0.45 down, so its centre is 0.275,
        // 0.375. The exact layout text and the shifted x of -0.075 expected further down both
        // follow from these numbers.
        group.appendChild (node (ids::PAD, { { ids::widgetId, 1 }, { ids::x, 0.2 }, { ids::y, 0.3 }, { ids::width, 0.15 }, { ids::height, 0.15 } }), nullptr);
        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, 9 } });
        auto action = node (ids::ACTION);
        // The send aims at inst_2 while the sound source below is inst_1, so this choke concerns
        // another instrument and counts as routing. Aimed at inst_1, it would be part of the
        // instrument's own content.
        action.appendChild (node (ids::SEND, { { ids::on, "note-on" }, { ids::message, "choke" }, { ids::destination, "sound-source:inst_2" } }), nullptr);
        pipeline.appendChild (action, nullptr);
        // The ampersand and the quotes force escaping in the XML, so a name that reads back equal
        // has been through both escaping and unescaping. The output bus is the second piece of
        // routing that must not reach the file.
        auto soundSource = node (ids::SOUND_SOURCE, { { ids::id, "inst_1" }, { ids::name, "Kick & \"Snare\"" }, { ids::type, "drums" },
                                                      { LayoutIds::color, "ff112233" }, { KitPadIds::outputBus, 2 } });
        auto kit = node (SoundIds::KIT);
        kit.appendChild (node (SoundIds::SOUND, { { SoundIds::soundId, 1 }, { SoundIds::samplePath, "USER_LIB/kick.wav" } }), nullptr);
        soundSource.appendChild (kit, nullptr);
        pipeline.appendChild (soundSource, nullptr);
        group.appendChild (pipeline, nullptr);
        return group;
    }

    // Trees are compared by their XML text, so a failed check prints both contents, and two
    // separate trees count as equal when their properties and children match.
    juce::String xmlText (const juce::ValueTree& tree)
    {
        return tree.createXml()->toString();
    }

    // Gives each test a temporary folder of its own, filled with raw text through write() or with
    // real instrument files through writeInstrument(), and then read by the listing.
    struct InstrumentFolder : public ::testing::Test
    {
        juce::File write (const juce::String& name, const juce::String& text) const
        {
            const auto file = folder.getFile().getChildFile (name);
            file.replaceWithText (text);
            return file;
        }

        // The pad count includes the one routedGroup() already has: with 3, the loop adds pads
        // with the widget ids 2 and 3, and with the default of 1 it adds none. Extra pads go in at
        // index 0, which keeps the PIPELINE last.
        juce::File writeInstrument (const juce::String& name, const juce::String& instrumentName, int pads = 1) const
        {
            auto group = routedGroup();
            ::findSoundSource (group).setProperty (ids::name, instrumentName, nullptr);

            for (int i = 1; i < pads; ++i)
                group.addChild (node (ids::PAD, { { ids::widgetId, 1 + i } }), 0, nullptr);

            const auto file = folder.getFile().getChildFile (name);
            // EXPECT and not ASSERT, because the fatal GoogleTest checks return without a value
            // and cannot stand in a function that returns a file.
            EXPECT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (group), file));
            return file;
        }

        static juce::StringArray namesOf (const PlaygroundModel::InstrumentList& list)
        {
            juce::StringArray names;

            for (const auto& entry : list)
                names.add (entry.name);

            return names;
        }

        tavo_test::TemporaryFolder folder;
    };
}

TEST_F (InstrumentFolder, aWrittenInstrumentIsCrLfTextWithoutBomOrRoutingAndReadsBackEqual)
{
    const auto tree = PlaygroundModel::makeInstrumentFileTree (routedGroup());
    const auto file = folder.getFile().getChildFile ("Kick.instrument.xml");
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (tree, file));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TAVO_INSTRUMENT version=\"1\">\r\n"
                                  "  <LAYOUT origin=\"center\" anchor=\"0.275 0.375\" bounds=\"0.15 0.15\" padRef=\"0.15 0.15\"/>\r\n"
                                  "  <GROUP")) << text;
    // Once all CR LF pairs are taken out, a CR or LF that is still found must have stood alone.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends in CR LF";
    EXPECT_TRUE (text.endsWith ("</TAVO_INSTRUMENT>\r\n"));
    EXPECT_NE ((juce::uint8) bytes[0], 0xef) << "no byte-order mark";
    EXPECT_FALSE (text.contains ("choke") || text.contains ("outputBus") || text.contains ("slotBox"));
    // Directories are counted as well as files, so the instrument has to be the one thing left in
    // the folder.
    EXPECT_TRUE (folder.getFile().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size() == 1)
        << "no temporary file stays behind";

    const auto info = PlaygroundModel::loadInstrumentInfo (file);
    ASSERT_TRUE (info.valid);
    EXPECT_EQ (info.version, 1);
    EXPECT_EQ (info.name, "Kick & \"Snare\"");
    EXPECT_EQ (info.type, "drums");
    EXPECT_EQ (info.color, "ff112233");
    EXPECT_TRUE (info.layout.hasAnchor && info.layout.hasBounds && info.layout.hasPadRef);
    EXPECT_FLOAT_EQ (info.layout.anchorX, 0.275f);
    EXPECT_FLOAT_EQ (info.layout.anchorY, 0.375f);
    // 0.2 minus the anchor 0.275 gives -0.075. Comparing the text and not the number also catches
    // a rounding tail such as -0.07500000000000001.
    EXPECT_EQ (info.group.getChild (0)[ids::x].toString(), "-0.075");

    // A ValueTree is a handle on shared data, so without createCopy() the next line would strip
    // the routing from the tree under test as well. The routing has to go from the expected side
    // because the file does not hold it.
    auto expected = tree.getChildWithName (ids::GROUP).createCopy();
    removeSoundSourceRouting (expected);
    EXPECT_EQ (xmlText (info.group), xmlText (expected));
}

TEST_F (InstrumentFolder, whatIsNoInstrumentIsReadAsNothingAndLeftOutOfTheListing)
{
    writeInstrument ("good.instrument.xml", "Good");
    // A whole, well-formed document. The half.instrument.xml case cuts it in the middle, so its
    // root element is never closed.
    const auto half = juce::String (xmlText (PlaygroundModel::makeInstrumentFileTree (routedGroup())));
    // The cases fail at different stages: no text, no XML, XML that stops early, a foreign root
    // around a GROUP, and the right root without a GROUP.
    const std::vector<std::pair<juce::String, juce::String>> broken {
        { "empty.instrument.xml", "" },
        { "garbage.instrument.xml", "\x01\x02 not xml" },
        { "half.instrument.xml", half.substring (0, half.length() / 2) },
        { "other.instrument.xml", "<PRESET><GROUP/></PRESET>" },
        { "layoutOnly.instrument.xml", "<TAVO_INSTRUMENT version=\"1\"><LAYOUT origin=\"center\"/></TAVO_INSTRUMENT>" },
    };

    // write() leaves each broken file in the folder, and the listing at the end of the test counts
    // on finding them there.
    for (const auto& [name, text] : broken)
        EXPECT_FALSE (PlaygroundModel::loadInstrumentInfo (write (name, text)).valid) << name;

    EXPECT_FALSE (PlaygroundModel::loadInstrumentInfo (folder.getFile().getChildFile ("missing.instrument.xml")).valid);

    // A GROUP without a sound source is an instrument, nameless; a version from the future reads alike
    const auto bare = write ("bare.instrument.xml", "<TAVO_INSTRUMENT version=\"7\"><GROUP><PAD/></GROUP></TAVO_INSTRUMENT>");
    const auto info = PlaygroundModel::loadInstrumentInfo (bare);
    EXPECT_TRUE (info.valid);
    EXPECT_EQ (info.version, 7);
    EXPECT_TRUE (info.name.isEmpty() && info.type.isEmpty() && info.color.isEmpty());
    EXPECT_FALSE (info.layout.hasAnchor);
    // The file has no LAYOUT element, so "center" is the default and not something that was read.
    EXPECT_EQ (info.layout.origin, "center");

    PlaygroundModel::InstrumentScanCache cache;
    juce::Array<juce::File> skipped;
    // The folder now holds seven files: good, bare and the five broken ones. Two are listed and
    // five are reported as skipped; missing.instrument.xml was never created and so is in neither
    // count.
    const auto list = PlaygroundModel::scanInstrumentFolder (folder.getFile(), cache, &skipped);
    EXPECT_EQ (namesOf (list), juce::StringArray ({ "", "Good" }));
    // The empty name sorts before "Good", so entry 0 is the bare instrument with its single PAD.
    EXPECT_EQ (list[0].padCount, 1);
    EXPECT_EQ (skipped.size(), (int) broken.size());
}

TEST_F (InstrumentFolder, aFileCannotPullOtherFilesIntoTheInstrument)
{
    // The entity is declared in a second file next to the instrument. If the reader followed the
    // DOCTYPE to it, &secret; would expand to "private words" inside the instrument's name.
    write ("secret.dtd", "<!ENTITY secret \"private words\">");
    const auto file = write ("shared.instrument.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                             "<!DOCTYPE TAVO_INSTRUMENT SYSTEM \"secret.dtd\">\r\n"
                             "<TAVO_INSTRUMENT version=\"1\"><GROUP><PIPELINE><SOUND_SOURCE name=\"&secret;\"/></PIPELINE></GROUP></TAVO_INSTRUMENT>");

    const auto info = PlaygroundModel::loadInstrumentInfo (file);
    // Just the absence of the foreign words is required. Whether such a file counts as an
    // instrument at all is left open.
    EXPECT_FALSE (info.name.contains ("private")) << info.name;
}

TEST_F (InstrumentFolder, theListingIsSortedWithoutRegardToCaseAndReadsAFileAgainOnlyWhenItChanged)
{
    // The files are made in the order b, a, C, so creation order cannot pass for sorting. By file
    // name, a comparison that minds case would put "C" before "a" and "b". The upper-case
    // extension of the second file must be recognised too.
    writeInstrument ("b.instrument.xml", "B");
    writeInstrument ("a.INSTRUMENT.XML", "A", 3);
    const auto c = writeInstrument ("C.instrument.xml", "C");
    // Two near misses: a file that ends in .xml but not in .instrument.xml, and a directory that
    // has the full extension.
    writeInstrument ("d.xml", "not listed");
    folder.getFile().getChildFile ("e.instrument.xml").createDirectory();

    PlaygroundModel::InstrumentScanCache cache;
    auto list = PlaygroundModel::scanInstrumentFolder (folder.getFile(), cache);
    EXPECT_EQ (namesOf (list), juce::StringArray ({ "A", "B", "C" }));
    EXPECT_EQ (list[0].padCount, 3);
    EXPECT_EQ (list[2].file, c);

    // Same size and time (to the millisecond the listing reads it in): the cache answers without reading
    const auto time = FileWriting::lastWriteTimeMs (c);
    // Puts the file's old modification time back after a rewrite. The milliseconds are split into
    // seconds and nanoseconds: 1700000000123 becomes 1700000000 s and 123000000 ns. The first
    // entry of the array is the access time, the second the modification time.
    const auto setTime = [&]
    {
        const timespec times[2] { { (time_t) (time / 1000), (long) (time % 1000) * 1000000 },
                                  { (time_t) (time / 1000), (long) (time % 1000) * 1000000 } };
        ASSERT_EQ (utimensat (AT_FDCWD, c.getFullPathName().toRawUTF8(), times, 0), 0);
    };
    const auto text = c.loadFileAsString();
    // "C" and "X" are equally long, so the file size stays as it was. The quotes in the pattern
    // limit the replacement to the attribute value.
    c.replaceWithText (text.replace ("\"C\"", "\"X\""));
    setTime();
    // The old name "C" is the proof here: had the file been read again, the list would show "X".
    EXPECT_EQ (namesOf (PlaygroundModel::scanInstrumentFolder (folder.getFile(), cache)), juce::StringArray ({ "A", "B", "C" }));

    // A different size is read again
    c.replaceWithText (text.replace ("\"C\"", "\"Longer\""));
    // The time is put back once more, so the five extra characters of "Longer" are the only thing
    // that can give the change away.
    setTime();
    EXPECT_EQ (namesOf (PlaygroundModel::scanInstrumentFolder (folder.getFile(), cache)), juce::StringArray ({ "A", "B", "Longer" }));

    ASSERT_TRUE (c.deleteFile());
    EXPECT_EQ (namesOf (PlaygroundModel::scanInstrumentFolder (folder.getFile(), cache)), juce::StringArray ({ "A", "B" }));
    // The entry of the deleted file stays in the cache but no longer shows in the list. d.xml and
    // the directory never got an entry, otherwise there would be more than three.
    EXPECT_EQ (cache.size(), 3u) << "entries are kept";
    EXPECT_TRUE (PlaygroundModel::scanInstrumentFolder (folder.getFile().getChildFile ("none"), cache).isEmpty());
}

TEST (InstrumentFiles, layoutPointsNeedABlankAndReadWhatNumberTheyHold)
{
    struct Case
    {
        juce::String text;
        bool found;
        float first, second;
    };

    // Blanks at the ends do not count as the separator: " 1.5  -2 " holds two numbers, while "3"
    // has no second part and is refused. Once there are two parts the text is accepted, and a part
    // that is no number reads as 0, so "4 x" gives 4 and 0.
    for (const auto& c : { Case { " 1.5  -2 ", true, 1.5f, -2.0f }, Case { "3", false, 0.0f, 0.0f }, Case { "", false, 0.0f, 0.0f },
                           Case { "a b", true, 0.0f, 0.0f }, Case { "4 x", true, 4.0f, 0.0f } })
    {
        float first = 0.0f, second = 0.0f;
        EXPECT_EQ (PlaygroundModel::parsePointText (c.text, first, second), c.found) << c.text;
        EXPECT_EQ (first, c.first) << c.text;
        EXPECT_EQ (second, c.second) << c.text;
    }

    // The bounds hold the single number 2, so they count as absent, just like the anchor and
    // padRef that were not given at all.
    const auto layout = PlaygroundModel::readLayoutInfo (node (LayoutIds::LAYOUT, { { LayoutIds::origin, "corner" }, { LayoutIds::bounds, "2" } }));
    EXPECT_EQ (layout.origin, "corner");
    EXPECT_FALSE (layout.hasBounds || layout.hasAnchor || layout.hasPadRef);
}

TEST (InstrumentFiles, theFingerprintFollowsTheContentButNotTheRouting)
{
    EXPECT_EQ (PlaygroundModel::instrumentFingerprint ({}), "");
    // Pins the exact value, so a change to the XML formatting or to the hash shows up here even if
    // fingerprints still agree with one another.
    EXPECT_EQ (PlaygroundModel::instrumentFingerprint (juce::ValueTree (LayoutIds::TAVO_INSTRUMENT)), "-398693533774951262")
        << "the one-line XML text, hashed by h * 101 + c";

    auto group = routedGroup();
    const auto original = PlaygroundModel::instrumentFingerprint (group);

    ::findSoundSource (group).setProperty (KitPadIds::outputBus, 4, nullptr);
    // The second routing change is a choke of another instrument, added straight to the pad.
    // Together with the changed output bus it has to leave the fingerprint alone.
    auto action = node (ids::ACTION);
    action.appendChild (node (ids::SEND, { { ids::message, "choke" }, { ids::destination, "sound-source:inst_3" } }), nullptr);
    group.getChild (0).appendChild (action, nullptr);
    EXPECT_EQ (PlaygroundModel::instrumentFingerprint (group), original);

    // The routing edits are still in place, so the difference comes from moving the pad from 0.2
    // to 0.25 and from nothing else.
    group.getChild (0).setProperty (ids::x, 0.25, nullptr);
    EXPECT_NE (PlaygroundModel::instrumentFingerprint (group), original);
}

TEST (InstrumentFiles, theProcessorListsAFoldersInstrumentsAndNamesTheFilesItSkipped)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    // Declared before the processor, so the world is set up first and is torn down after the
    // processor has gone.
    ProcessorWorld world;
    PluginProcessor processor;
    const auto folder = world.file ("instruments");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (PlaygroundModel::writeInstrumentFile (PlaygroundModel::makeInstrumentFileTree (routedGroup()), folder.getChildFile ("one.instrument.xml")));
    // The tag is never closed, so the text cannot be parsed and the file must turn up among the
    // skipped ones.
    folder.getChildFile ("two.instrument.xml").replaceWithText ("<TAVO_INSTRUMENT");

    juce::Array<juce::File> skipped;
    const auto list = processor.listInstrumentFiles (folder, &skipped);
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0].name, "Kick & \"Snare\"");
    ASSERT_EQ (skipped.size(), 1);
    EXPECT_EQ (skipped[0].getFileName(), "two.instrument.xml");
}
} // namespace instrument_file_reading_test
