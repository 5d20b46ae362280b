#include <gd_touchfield/RoomPicker.h>
#include <gd_touchfield/RoomPreview.h>

#include <benchmark/benchmark.h>

namespace
{
    using gd_touchfield::RoomPicker;
    using gd_touchfield::RoomTile;

    class IdlePeer : public gd_networking::Peer
    {
    public:
        gd_networking::PeerVersion getPeerVersion() override  { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override  { return {}; }
    };

    // A full instrument's map: 64 pads in an 8 x 8 grid, every other one with a background, rounded corners
    juce::ValueTree sixtyFourPads()
    {
        juce::ValueTree preview ("PADS");

        for (int i = 0; i < 64; ++i)
        {
            juce::ValueTree pad ("PAD", { { "x", (i % 8) * 0.13 }, { "y", (i / 8) * 0.13 }, { "width", 0.12 }, { "height", 0.12 },
                                          { "colour", juce::String::toHexString ((int) (0xff000000u | (juce::uint32) (i * 2654435761u))) },
                                          { "corner", 0.02 }, { "border", 0.004 } });
            if (i % 2 == 0)
                pad.setProperty ("bgColour", "ff303040", nullptr);

            preview.appendChild (pad, nullptr);
        }

        return preview;
    }

    // What a hostile peer could send: 10,000 pads (the first 1024 are drawn) and a 10 kB name
    juce::ValueTree tenThousandPads()
    {
        juce::ValueTree preview ("PADS");

        for (int i = 0; i < 10000; ++i)
            preview.appendChild (juce::ValueTree ("PAD", { { "x", (i % 100) * 0.01 }, { "y", (i / 100) * 0.01 }, { "width", 0.5 },
                                                           { "height", 0.5 }, { "corner", 0.1 }, { "border", -1.0 } }), nullptr);

        return preview;
    }

    void paintSixteenTiles (benchmark::State& state, const juce::ValueTree& preview, const juce::String& text)
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        IdlePeer peer;
        RoomPicker picker (peer, {});
        picker.setSize (720, 460);

        std::vector<RoomTile> tiles;

        for (int room = 1; room <= 16; ++room)
            tiles.push_back ({ room, RoomTile::previewWithPads, room == 1, 3, text, preview });

        juce::Image image (juce::Image::ARGB, picker.getWidth(), picker.getHeight(), true);
        juce::Graphics g (image);

        for (auto _ : state)
        {
            for (const auto& tile : tiles)
                picker.paintTile (g, tile, picker.tileBounds (tile.room), false);

            benchmark::ClobberMemory();
        }

    }

    // One paint of the picker at a rooms panel's size, every room with peers and a 64-pad miniature
    void paintSixteenTilesWithSixtyFourPadPreviews (benchmark::State& state)
    {
        paintSixteenTiles (state, sixtyFourPads(), "TAVO on studio, Fingerloom x2");
    }
    BENCHMARK (paintSixteenTilesWithSixtyFourPadPreviews)->Unit (benchmark::kMillisecond);

    // The same with every room's preview hostile: bounded by the 1024 pads drawn of each
    void paintSixteenTilesWithHostilePreviews (benchmark::State& state)
    {
        juce::ValueTree peers ("PEERS");
        peers.appendChild (juce::ValueTree ("PEER", { { "name", juce::String::repeatedString ("x", 10000) } }), nullptr);
        paintSixteenTiles (state, tenThousandPads(), gd_touchfield::describePeers (peers));
    }
    BENCHMARK (paintSixteenTilesWithHostilePreviews)->Unit (benchmark::kMillisecond);
}
