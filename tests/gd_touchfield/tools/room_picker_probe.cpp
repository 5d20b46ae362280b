// A session peer that shows the room picker in a window of its own, for end-to-end tests of the picker among
// real peers. It joins the session of its room as a companion would (no PLUGIN of its own, no session holder),
// prints what happens on stdout, one event per line, and takes commands on stdin.
//
// Arguments: --room N (default 1).
//
// Events:  ready uuid=HEX
//          tiles K1 ... K16 | TEXT1 | ... | TEXT16    (the tiles' kinds and texts, whenever one of them changes)
//          watching 0|1                             (whether the peer asks for room previews, when it changes)
//          match ok | match failed: WHY             (answer to "match")
//          watching-now 0|1                         (answer to "watching")
//          preview N XML | none                     (answer to "preview N": the room's preview as the peer has it)
// Commands: hide, show (the picker's window), match NAME (the window against tests/gd_touchfield/golden/NAME.png),
//           watching, preview N, quit

#include "../../gd_networking/tools/ProbeCommandLoop.h"

#include <gd_touchfield/RoomPicker.h>
#include <gd_touchfield/SystemicProcessor.h>

#include <GoldenImage.h>

#include <iostream>

namespace
{
    void emit (const juce::String& line)
    {
        std::cout << line.toStdString() << std::endl;
    }

    /** The window's content: an opaque ground under the picker's tiles and gaps. */
    class Backdrop : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff101014)); }
    };

    class RoomPickerProbe : private juce::Timer,        // first: a base placed past the session's large state defeats UBSan's type check
                            public gd_touchfield::SystemicProcessor
    {
    public:
        static constexpr int width = 720;
        static constexpr int height = 460;

        explicit RoomPickerProbe (int roomToUse)
        {
            setRoom (roomToUse);
            picker = std::make_unique<gd_touchfield::RoomPicker> (*this, gd_touchfield::RoomPicker::Style {});
            window.addAndMakeVisible (*picker);
            // The pointer goes clear of the window, wherever an earlier test left it: no tile hovers
            window.setBounds (20, 20, width, height);
            picker->setBounds (window.getLocalBounds());
            juce::Desktop::setMousePosition (window.getBounds().getBottomRight() + juce::Point<int> (20, 20));
            window.addToDesktop (0);
            window.setVisible (true);

            start();
            startTimer (20);
        }

        ~RoomPickerProbe() override
        {
            stopTimer();
            picker.reset();
            window.removeFromDesktop();
            shutdownSession();
            stop();
        }

        gd_networking::PeerVersion getPeerVersion() override     { return { "Picker", 1, 0, 1, false }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }

        void command (const juce::String& line)
        {
            const auto text = line.trim();

            if (text == "hide")
                window.setVisible (false);
            else if (text == "show")
                window.setVisible (true);
            else if (text == "watching")
                emit ("watching-now " + juce::String (isWatchingRooms() ? 1 : 0));
            else if (text.startsWith ("match "))
                match (text.fromFirstOccurrenceOf (" ", false, false).trim());
            else if (text.startsWith ("preview "))
                emitPreview (text.fromFirstOccurrenceOf (" ", false, false).getIntValue());
            else if (text == "quit")
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }

    private:
        void emitPreview (int room)
        {
            const auto preview = getRoomPreview (room);
            const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
            emit ("preview " + juce::String (room) + " "
                  + (preview.has_value() ? preview->tree.toXmlString (format) : juce::String ("none")));
        }

        void match (const juce::String& name)
        {
            const auto result = tavo_test::matchesGolden (window.createComponentSnapshot (window.getLocalBounds()),
                                                          "gd_touchfield", name);
            emit (result ? juce::String ("match ok") : "match failed: " + juce::String (result.message()).replace ("\n", " "));
        }

        void timerCallback() override
        {
            if (! readyReported && isReady())
            {
                readyReported = true;
                emit ("ready uuid=" + getUuid().toString().toLowerCase());
            }

            juce::StringArray kinds, texts;

            for (int room = minRoom; room <= maxRoom; ++room)
            {
                const auto tile = gd_touchfield::makeRoomTile (*this, room);
                kinds.add (juce::String (tile.kind));
                texts.add (tile.text);
            }

            const auto tiles = "tiles " + kinds.joinIntoString (" ") + " | " + texts.joinIntoString (" | ");

            if (tiles != reportedTiles)
            {
                reportedTiles = tiles;
                emit (tiles);
            }

            if (isWatchingRooms() != reportedWatching)
            {
                reportedWatching = isWatchingRooms();
                emit ("watching " + juce::String (reportedWatching ? 1 : 0));
            }
        }

        Backdrop window;
        std::unique_ptr<gd_touchfield::RoomPicker> picker;
        juce::String reportedTiles;
        bool readyReported = false, reportedWatching = false;
    };
}

int main (int argc, char** argv)
{
    int room = 1;

    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]) == "--room" && i + 1 < argc)
            room = juce::String (argv[++i]).getIntValue();

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    auto probe = std::make_unique<RoomPickerProbe> (room);
    probe_tools::runCommandLoop (*probe);

    probe.reset();
    emit ("stopped");
    std::_Exit (0);
}
