// Reads and makes touch-field messages from the command line, so that an independent codec can check them.
//
//   touchfield_codec typed HEX          every typed reading that accepts the packet, one line each; "none" if none
//   touchfield_codec make-levels SPEC   "/instrumentLevels" as hex; SPEC: pluginId;id,level,note:level:aux,...;...
//   touchfield_codec make-action KIND IDS...   a wrapped "/make-note" (velocity 100, position 7, 250 ms) as hex:
//                                       pipeline P N | group G | widget P W | sound-source ID

#include <gd_touchfield/GroupActionMessage.h>
#include <gd_touchfield/InstrumentLevelsMessage.h>
#include <gd_touchfield/MakeNoteMessage.h>
#include <gd_touchfield/NoteOnMessage.h>
#include <gd_touchfield/PipelineActionMessage.h>
#include <gd_touchfield/SoundSourceActionMessage.h>
#include <gd_touchfield/WidgetActionMessage.h>

#include <iostream>

using namespace gd_touchfield;
using gd_networking::OSCMessage;

namespace
{
    // A group size of 0 puts no spaces between the bytes, so the result is one lower-case token
    // that can go straight back in as the HEX argument of `typed`: the bytes 2f 6d give "2f6d".
    juce::String hexOf (const juce::MemoryBlock& block)
    {
        return juce::String::toHexString (block.getData(), (int) block.getSize(), 0).toLowerCase();
    }

    // Gives the address, a space and the arguments joined by commas. Each argument is read as an
    // integer, so other types can't be told apart here. An inner message with no arguments still
    // ends in the space.
    juce::String innerText (const OSCMessage& inner)
    {
        juce::StringArray arguments;

        for (int i = 0; i < inner.size(); ++i)
            arguments.add (juce::String (inner.getIntOrZero (i)));

        return inner.getAddressText() + " " + arguments.joinIntoString (",");
    }

    // Offers the packet to each message class in turn, with separate ifs rather than else-ifs, so
    // a packet that two classes accept prints two lines. The exit code is 0 even when nothing
    // accepts it; the caller must read the output to know.
    int typed (const juce::String& hex)
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (hex);
        // Bytes that don't parse as a message leave this empty, the block below is skipped and
        // `lines` stays 0, which ends in "none".
        const auto message = OSCMessage::tryFromBytes (bytes.getData(), bytes.getSize());
        int lines = 0;

        if (message.has_value())
        {
            // `++lines` runs only when `m` holds a message, and is then at least 1, so it counts
            // the reading without changing the condition.
            if (auto m = InstrumentLevelsMessage::fromOSCMessage (*message); m && ++lines)
            {
                std::cout << "levels " << m->getPluginId();

                for (const auto& entry : m->getEntries())
                {
                    // An entry 4 at level 0.5 with note 60, level 0.25 and aux 0 prints as "
                    // 4=0.5:60/0.25/0". Floats go through the stream's default six significant
                    // digits.
                    std::cout << " " << entry.instrumentId << "=" << entry.level;

                    for (const auto& note : entry.notes)
                        std::cout << ":" << note.note << "/" << note.level << "/" << note.aux;
                }

                std::cout << "\n";
            }

            // The raw MIDI bytes are printed, not a decoded note: 90 3c 64 shows as 903c64,
            // followed by the sample position.
            if (auto m = NoteOnMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "note-on " << hexOf (juce::MemoryBlock (m->getMidiMessage().getRawData(), (size_t) m->getMidiMessage().getRawDataSize()))
                          << " " << m->getSamplePosition() << "\n";

            if (auto m = PipelineActionMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "pipeline " << m->getPipelineId() << " " << m->getNodeIndex() << " " << innerText (m->innerMessage()) << "\n";

            if (auto m = GroupActionMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "group " << m->getGroupId() << " " << innerText (m->innerMessage()) << "\n";

            if (auto m = WidgetActionMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "widget " << m->getPluginId() << " " << m->getWidgetId() << " " << innerText (m->innerMessage()) << "\n";

            if (auto m = SoundSourceActionMessage::fromOSCMessage (*message); m && ++lines)
                std::cout << "sound-source " << m->getSoundSourceId() << " " << innerText (m->innerMessage()) << "\n";
        }

        if (lines == 0)
            std::cout << "none\n";

        std::cout << std::flush;
        return 0;
    }

    // "5;4,0.5,60:0.25:0" splits at ";" into plugin id 5 and one entry, then at "," into id 4,
    // level 0.5 and one note, then at ":" into 60, 0.25 and 0. "5" alone makes a message without
    // entries.
    int makeLevels (const juce::String& spec)
    {
        // Empty tokens are kept, so a trailing ";" adds an entry with an empty id and level 0.
        const auto parts = juce::StringArray::fromTokens (spec, ";", "");
        std::vector<InstrumentLevelEntry> entries;

        for (int i = 1; i < parts.size(); ++i)
        {
            const auto fields = juce::StringArray::fromTokens (parts[i], ",", "");
            // Indexing a StringArray past its end gives an empty string, which reads as 0, so a
            // left-out level or aux becomes 0 instead of failing.
            InstrumentLevelEntry entry { fields[0], fields[1].getFloatValue(), {} };

            for (int n = 2; n < fields.size(); ++n)
            {
                const auto note = juce::StringArray::fromTokens (fields[n], ":", "");
                entry.notes.push_back ({ note[0].getIntValue(), note[1].getFloatValue(), note[2].getFloatValue() });
            }

            entries.push_back (std::move (entry));
        }

        std::cout << hexOf (InstrumentLevelsMessage (parts[0].getIntValue(), std::move (entries)).toBytes()) << std::endl;
        return 0;
    }

    // `main` only ensures that a KIND is there; the exact number of IDs is checked here, per kind.
    int makeAction (const juce::StringArray& args)
    {
        // Every kind wraps this same inner message, so the outputs differ only through the wrapper
        // and its IDs.
        const MakeNoteMessage inner (100, 7, 250);
        std::optional<juce::MemoryBlock> bytes;

        if (args[0] == "pipeline" && args.size() == 3)
            bytes = PipelineActionMessage (args[1].getIntValue(), args[2].getIntValue(), inner).toBytes();
        else if (args[0] == "group" && args.size() == 2)
            bytes = GroupActionMessage (args[1].getIntValue(), inner).toBytes();
        else if (args[0] == "widget" && args.size() == 3)
            bytes = WidgetActionMessage (args[1].getIntValue(), args[2].getIntValue(), inner).toBytes();
        else if (args[0] == "sound-source" && args.size() == 2)
        {
            // `create` can turn an ID down, unlike the plain constructors above. That is a valid
            // answer for the test, so it prints "refused" and exits with 0.
            if (const auto message = SoundSourceActionMessage::create (args[1], inner))
                bytes = message->toBytes();
            else
            {
                std::cout << "refused" << std::endl;
                return 0;
            }
        }

        // Reached with an unknown kind or a wrong number of IDs: exit code 2, with nothing
        // printed.
        if (! bytes.has_value())
            return 2;

        std::cout << hexOf (*bytes) << std::endl;
        return 0;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;

    // Starts at 2 because argv[1] is the command. The arguments are decoded as UTF-8 so that a
    // sound-source ID may hold non-ASCII characters.
    for (int i = 2; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    const juce::String command = argc > 1 ? argv[1] : "";

    // `typed` and `make-levels` take exactly one argument, so a SPEC must be quoted in a shell,
    // where ";" would end the command.
    if (command == "typed" && args.size() == 1)          return typed (args[0]);
    if (command == "make-levels" && args.size() == 1)    return makeLevels (args[0]);
    if (command == "make-action" && args.size() >= 1)    return makeAction (args);

    std::cerr << "usage: touchfield_codec typed|make-levels|make-action ..." << std::endl;
    return 2;
}
