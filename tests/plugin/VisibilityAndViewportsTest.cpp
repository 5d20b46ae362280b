// What is shown where: hiding an instrument as one undo step, the devices the instance sees (companion apps met
// directly and devices a bridge reports), and the viewports fitted around the pads for those devices.

#include "ProcessorTestSupport.h"

#include <core/Identifiers.h>
#include <gd_networking/Peer.h>
#include <gd_touchfield/ExternalDevicesMessage.h>

using namespace processor_test;

namespace
{
    constexpr int networkWaitMs = 8000;

    /** A program on the LAN: a companion app or the bridge */
    class OtherProgram final : public gd_networking::Peer
    {
    public:
        OtherProgram (const juce::String& programName, gd_networking::PeerContext peerContext)
            : program (programName), context (std::move (peerContext)) {}

        ~OtherProgram() override { callbackTimer.cancelAll(); stop(); }

        gd_networking::PeerVersion getPeerVersion() override
        {
            gd_networking::PeerVersion version;
            version.name = program;
            version.major = 1;
            return version;
        }

        gd_networking::PeerContext getPeerContext() override   { return context; }

    private:
        const juce::String program;
        const gd_networking::PeerContext context;
    };

    gd_networking::PeerContext contextOf (const juce::String& hostName, int width = 0, int height = 0)
    {
        gd_networking::PeerContext context;
        context.hostName = hostName;
        context.width = width;
        context.height = height;
        return context;
    }

    /** Whether, within the wait, the processor counts that many devices as connected and has the device's
        context: its name and size come with it, a moment after the definition that makes it count */
    bool untilConnectedWithContext (PluginProcessor& processor, size_t numDevices, const juce::Uuid& device)
    {
        return tavo_test::runMessageLoopUntil ([&]
        {
            return processor.getConnectedDevices().size() == numDevices && processor.getContextOf (device).hostName.isNotEmpty();
        }, networkWaitMs);
    }

    juce::ValueTree padAt (int widgetId, double x, double y, double w, double h)
    {
        return node (ids::PAD, { { ids::widgetId, widgetId }, { ids::x, x }, { ids::y, y }, { ids::width, w }, { ids::height, h } });
    }

    juce::ValueTree viewportOf (PluginProcessor& processor, const juce::Uuid& device)
    {
        return processor.getMap().getChildWithName (ids::VIEWPORTS).getChildWithProperty (ids::peerUuid, device.toString());
    }

    juce::Rectangle<double> areaOf (const juce::ValueTree& viewport)
    {
        return { (double) viewport[ids::x], (double) viewport[ids::y], (double) viewport[ids::width], (double) viewport[ids::height] };
    }

    juce::String describe (const std::vector<PluginProcessor::DeviceInfo>& devices)
    {
        juce::StringArray lines;

        for (const auto& d : devices)
            lines.add (d.name + "|" + d.via + "|" + (d.connected ? "on" : "off"));

        return lines.joinIntoString (",");
    }

    /** Whether the processor, alone, has its PLUGIN in the room's map within the wait */
    bool untilPlacedAlone (PluginProcessor& processor)
    {
        processor.aloneTimerTick();
        return tavo_test::runMessageLoopUntil ([&] { return processor.hasPlaceInRoom() && processor.findOwnPlugin().isValid(); }, networkWaitMs);
    }

    /** Counts the property changes of the node it listens to */
    struct PropertyChangeCounter final : public juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override    { ++changes; }
        int changes = 0;
    };

    /** The snap step is process-wide: each test leaves it as it found it */
    struct SnapStep
    {
        ~SnapStep()   { PluginProcessor::snapGridStep = saved; }
        const float saved = PluginProcessor::snapGridStep.load();
    };
}

TEST (VisibilityTest, hidingAndShowingAreOneUndoStepEachAndANewPadShowsTheInstrument)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    PluginProcessor processor;
    auto plugin = node (ids::PLUGIN, { { ids::pluginId, 0 } });

    for (const auto& [id, pads] : { std::pair<juce::String, int> { "inst_1", 2 }, { "inst_2", 0 } })
    {
        auto group = node (ids::GROUP, { { ids::groupId, id == "inst_1" ? 201 : 202 } });

        for (int i = 0; i < pads; ++i)
            group.appendChild (padAt (300 + i, 0.1 * i, 0.0, 0.1, 0.1), nullptr);

        auto pipeline = node (ids::PIPELINE, { { ids::pipelineId, id == "inst_1" ? 401 : 402 } });
        pipeline.appendChild (node (ids::SOUND_SOURCE, { { ids::id, id } }), nullptr);
        group.appendChild (pipeline, nullptr);
        plugin.appendChild (group, nullptr);
    }

    processor.addOwnPlugin (plugin);
    auto& undo = processor.getUndoManager();
    undo.clearUndoHistory();
    auto group = findSoundSource (processor.getOwnPlugin(), "inst_1").getParent().getParent();

    processor.setInstrumentHidden ("inst_1", true);
    EXPECT_TRUE (processor.isInstrumentHidden ("inst_1"));
    EXPECT_EQ (undo.getUndoDescription(), "Hide instrument");

    processor.setInstrumentHidden ("inst_1", false);
    EXPECT_FALSE (processor.isInstrumentHidden ("inst_1"));
    EXPECT_FALSE (group.getChild (0).hasProperty (ids::visible));

    ASSERT_TRUE (undo.undo());
    EXPECT_TRUE (processor.isInstrumentHidden ("inst_1"));
    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (processor.isInstrumentHidden ("inst_1"));
    EXPECT_FALSE (undo.canUndo());

    // A pad added to a hidden instrument shows it again
    processor.setInstrumentHidden ("inst_1", true);
    group.appendChild (padAt (310, 0.5, 0.5, 0.1, 0.1), nullptr);
    EXPECT_FALSE (processor.isInstrumentHidden ("inst_1"));

    // Nothing to hide, or nobody: no step
    undo.clearUndoHistory();
    processor.setInstrumentHidden ("inst_2", true);
    processor.setInstrumentHidden ("inst_9", true);
    EXPECT_FALSE (processor.isInstrumentHidden ("inst_2"));
    EXPECT_FALSE (undo.canUndo());
}

TEST (DeviceViewportsTest, aViewportIsFittedAroundThePadsAtTheDeviceRatioAndOnceMovedIsNeverRefitted)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    SnapStep keep;
    PluginProcessor::snapGridStep = 0.025f;
    PluginProcessor processor;
    EXPECT_EQ (processor.getTouchFieldBounds(), juce::Rectangle<float> (0.0f, 0.0f, 1.0f, 1.0f));

    processor.aloneTimerTick();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor.hasPlaceInRoom() && processor.findOwnPlugin().isValid(); }, networkWaitMs));
    auto own = processor.findOwnPlugin();
    own.appendChild (padAt (1, 0.0, 0.0, 0.5, 0.5), nullptr);
    own.appendChild (padAt (2, 0.5, 0.0, 0.5, 0.5), nullptr);
    EXPECT_EQ (processor.getTouchFieldBounds(), juce::Rectangle<float> (0.0f, 0.0f, 1.0f, 0.5f));

    OtherProgram tablet ("Fingerloom", contextOf ("Tablet", 500, 1000));
    tablet.start();
    ASSERT_TRUE (untilConnectedWithContext (processor, 1, tablet.getUuid()));
    EXPECT_FLOAT_EQ (processor.getConnectedDevices()[0].aspect, 0.5f);

    struct Step
    {
        float snap;
        bool force;
        juce::Rectangle<double> expected;
    };

    // Margin of one snap step, the deciding side rounded up to whole steps, centred on the pads; with snapping
    // off the step is 0.1; at the device's own ratio nothing is refitted unless forced
    for (const auto& step : { Step { 0.025f, false, { -0.025, -0.8, 1.05, 2.1 } },
                              Step { 0.0f, false, { -0.025, -0.8, 1.05, 2.1 } },
                              Step { 0.0f, true, { -0.1, -0.95, 1.2, 2.4 } } })
    {
        SCOPED_TRACE (step.snap);
        PluginProcessor::snapGridStep = step.snap;
        processor.updateDeviceViewports (step.force);
        const auto viewport = viewportOf (processor, tablet.getUuid());
        ASSERT_TRUE (viewport.isValid());
        const auto area = areaOf (viewport);
        EXPECT_NEAR (area.getX(), step.expected.getX(), 1.0e-5);
        EXPECT_NEAR (area.getY(), step.expected.getY(), 1.0e-5);
        EXPECT_NEAR (area.getWidth(), step.expected.getWidth(), 1.0e-5);
        EXPECT_NEAR (area.getHeight(), step.expected.getHeight(), 1.0e-5);
        EXPECT_EQ (viewport[ids::name].toString(), "Tablet");
        EXPECT_TRUE ((bool) viewport["auto"]);
    }

    EXPECT_EQ (processor.getMap().getChildWithName (ids::VIEWPORTS).getNumChildren(), 1);

    // The user moves it: from then on it stays, forced or not, also while the timer runs
    processor.setDeviceViewport (tablet.getUuid(), { 2.0f, 1.0f, 0.3f, 0.9f }, {}, false);
    processor.updateDeviceViewports (true);
    tavo_test::runMessageLoopFor (1200);
    const auto moved = viewportOf (processor, tablet.getUuid());
    EXPECT_NEAR (areaOf (moved).getX(), 2.0, 1.0e-6);
    EXPECT_NEAR (areaOf (moved).getHeight(), 0.9, 1.0e-6);
    EXPECT_FALSE (moved.hasProperty ("auto"));
    EXPECT_EQ (moved[ids::name].toString(), "Tablet");
}

TEST (DeviceViewportsTest, knownDevicesKeepTheLastNameAndViaAndAForgottenDeviceComesBackAtTheEnd)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    ProcessorWorld world;
    PluginProcessor processor;
    processor.aloneTimerTick();

    OtherProgram tablet ("Fingerloom", contextOf ("Tablet", 600, 800));
    OtherProgram bridge ("GLIMMERDOVE", contextOf ("studio"));
    bridge.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return bridge.hasDefinitionOf (processor.getUuid()) && processor.hasDefinitionOf (bridge.getUuid()); }, networkWaitMs));

    const auto phone = juce::Uuid();
    const auto report = [&] (std::vector<gd_touchfield::ExternalDevice> devices)
    {
        const auto expected = devices;
        bridge.sendToAll (gd_touchfield::ExternalDevicesMessage (std::move (devices)));
        return tavo_test::runMessageLoopUntil ([&] { auto lists = processor.getExternalDevices(); return lists[bridge.getUuid()] == expected; }, networkWaitMs);
    };

    // The bridge sees the phone and the tablet
    ASSERT_TRUE (report ({ { phone, "Phone", {}, 9, 16 }, { tablet.getUuid(), {}, "Tab", 3, 4 } }));
    EXPECT_EQ (describe (processor.getKnownDevices()), "Phone|GLIMMERDOVE on studio|on,Tab|GLIMMERDOVE on studio|on");

    // Then the tablet directly, the bridge seeing only the phone: the direct name, the bridge's via stays
    ASSERT_TRUE (report ({ { phone, "Phone", {}, 9, 16 } }));
    tablet.start();
    ASSERT_TRUE (untilConnectedWithContext (processor, 2, tablet.getUuid()));
    EXPECT_EQ (describe (processor.getKnownDevices()), "Phone|GLIMMERDOVE on studio|on,Tablet|GLIMMERDOVE on studio|on");

    // Forgotten while still seen: it comes back, at the end
    processor.forgetDevice (phone);
    EXPECT_EQ (describe (processor.getKnownDevices()), "Tablet|GLIMMERDOVE on studio|on,Phone|GLIMMERDOVE on studio|on");

    // Gone from the network: still known, not connected
    ASSERT_TRUE (report ({}));
    EXPECT_EQ (describe (processor.getKnownDevices()), "Tablet|GLIMMERDOVE on studio|on,Phone|GLIMMERDOVE on studio|off");
}

namespace
{
    /** Our instance alone in its room, its PLUGIN in the map, snapping on the editor's first grid */
    struct DeviceViewportFitTest : public ::testing::Test
    {
        void SetUp() override
        {
            TAVO_REQUIRE_PRIVATE_NETWORK();
            PluginProcessor::snapGridStep = 0.025f;
            processor = std::make_unique<PluginProcessor>();
            ASSERT_TRUE (untilPlacedAlone (*processor));
        }

        ProcessorWorld world;
        SnapStep keep;
        std::unique_ptr<PluginProcessor> processor;
    };
}

// A peer's edit can put a pad anywhere a double reaches: the pads' union and the fit around it then overflow
// float, and the fit of infinities, with a centre that is no number, must not reach the room's map
TEST_F (DeviceViewportFitTest, padsBeyondFloatsRangeLeaveTheViewportAsItWasAndWriteNothingEveryTick)
{
    auto own = processor->findOwnPlugin();
    own.appendChild (padAt (1, 0.0, 0.0, 0.5, 0.5), nullptr);
    own.appendChild (padAt (2, 0.5, 0.0, 0.5, 0.5), nullptr);

    OtherProgram tablet ("Fingerloom", contextOf ("Tablet", 500, 1000));
    tablet.start();
    ASSERT_TRUE (untilConnectedWithContext (*processor, 1, tablet.getUuid()));
    processor->updateDeviceViewports (true);
    auto viewport = viewportOf (*processor, tablet.getUuid());
    ASSERT_TRUE (viewport.isValid());
    const auto fitted = areaOf (viewport);
    ASSERT_NEAR (fitted.getWidth(), 1.05, 1.0e-5);

    PropertyChangeCounter counter;
    viewport.addListener (&counter);

    struct Case
    {
        const char* name;
        std::vector<juce::ValueTree> pads;
    };

    const Case cases[] {
        { "a pad at x 1e300", { padAt (10, 1.0e300, 0.0, 0.5, 0.5) } },
        { "a pad 1e300 high", { padAt (10, 0.0, 0.0, 0.5, 1.0e300) } },
        { "a pad at y -1e300", { padAt (10, 0.0, -1.0e300, 0.5, 0.5) } },
        { "pads at -3e38 and 3e38, each within float", { padAt (10, -3.0e38, 0.0, 0.5, 0.5), padAt (11, 3.0e38, 0.0, 0.5, 0.5) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        counter.changes = 0;

        for (const auto& pad : c.pads)
            own.appendChild (pad, nullptr);

        // Forced, as a preset load asks, then as the processor's timer asks every second
        processor->updateDeviceViewports (true);
        processor->updateDeviceViewports (false);

        EXPECT_EQ (counter.changes, 0) << viewport.toXmlString();
        EXPECT_EQ (areaOf (viewport), fitted);

        for (const auto& pad : c.pads)
            own.removeChild (pad, nullptr);
    }

    // The far pads gone, the viewport is fitted again as before
    PluginProcessor::snapGridStep = 0.0f;
    processor->updateDeviceViewports (true);
    EXPECT_NEAR (areaOf (viewport).getWidth(), 1.2, 1.0e-5);
    viewport.removeListener (&counter);
}

// A device that two peers list (itself, met directly, and a peer that reports it at another size and name): its
// viewport is fitted once a tick, not once per listing, each fit undoing the one before
TEST_F (DeviceViewportFitTest, aDeviceListedTwiceIsFittedOnceAndItsViewportIsNotRewrittenEveryTick)
{
    processor->findOwnPlugin().appendChild (padAt (1, 0.0, 0.0, 0.5, 0.5), nullptr);

    OtherProgram tablet ("Fingerloom", contextOf ("Tablet", 500, 1000));
    OtherProgram bridge ("GLIMMERDOVE", contextOf ("studio"));
    bridge.start();
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return bridge.hasDefinitionOf (processor->getUuid()) && processor->hasDefinitionOf (bridge.getUuid()); }, networkWaitMs));
    tablet.start();
    ASSERT_TRUE (untilConnectedWithContext (*processor, 1, tablet.getUuid()));

    const std::vector<gd_touchfield::ExternalDevice> reported { { tablet.getUuid(), "Tab", {}, 4, 3 } };
    bridge.sendToAll (gd_touchfield::ExternalDevicesMessage (reported));
    ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return processor->getExternalDevices()[bridge.getUuid()] == reported; }, networkWaitMs));
    ASSERT_EQ (processor->getConnectedDevices().size(), 2u);

    processor->updateDeviceViewports (true);
    auto viewport = viewportOf (*processor, tablet.getUuid());
    ASSERT_TRUE (viewport.isValid());
    EXPECT_EQ (processor->getMap().getChildWithName (ids::VIEWPORTS).getNumChildren(), 1);
    const auto fitted = areaOf (viewport);
    const auto name = viewport[ids::name].toString();

    PropertyChangeCounter counter;
    viewport.addListener (&counter);

    // Two ticks of the processor's timer
    processor->updateDeviceViewports (false);
    processor->updateDeviceViewports (false);

    EXPECT_EQ (counter.changes, 0) << viewport.toXmlString();
    EXPECT_EQ (areaOf (viewport), fitted);
    EXPECT_EQ (viewport[ids::name].toString(), name);
    viewport.removeListener (&counter);
}
