/*
 * Pins the output buses of PluginProcessor from two sides: which layouts isBusesLayoutSupported()
 * takes when a host proposes them, and which buses a new processor has before anything was
 * proposed. Each test makes its own processor and they share no state; the first feeds it layouts
 * built by layoutOf(), the second only reads the defaults back.
 */
#include <core/PluginProcessor.h>
#include <TestSupport.h>

namespace
{
    using Set = juce::AudioChannelSet;

    // Leaving out the inputs gives a layout with no input bus at all, which differs from one input
    // bus that is switched off. The table below has both.
    juce::AudioProcessor::BusesLayout layoutOf (std::initializer_list<Set> outputs, std::initializer_list<Set> inputs = {})
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.addArray (outputs);
        layout.inputBuses.addArray (inputs);
        return layout;
    }
}

TEST (PluginProcessorBuses, acceptsOnlyStereoOrDisabledOutputsWithStereoMainAndNoInput)
{
    PluginProcessor processor;
    const auto off = Set::disabled();
    const auto st = Set::stereo();

    struct Case { const char* what; juce::AudioProcessor::BusesLayout layout; bool accepted; };
    const Case cases[] = {
        { "only 1-2 on",          layoutOf ({ st, off, off, off, off }),        true },
        { "all five stereo",      layoutOf ({ st, st, st, st, st }),            true },
        { "3-4 mono",             layoutOf ({ st, Set::mono(), off, off, off }), false },
        { "main mono",            layoutOf ({ Set::mono(), off, off, off, off }), false },
        { "main off",             layoutOf ({ off, st, off, off, off }),        false },
        { "9-10 surround",        layoutOf ({ st, off, off, off, Set::create5point1() }), false },
        { "an enabled input",     layoutOf ({ st, off, off, off, off }, { st }), false },
        { "a disabled input",     layoutOf ({ st, off, off, off, off }, { off }), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (PluginProcessorBuses, hasFiveNamedStereoOutputsWithOnlyTheFirstOnAndNoInput)
{
    PluginProcessor processor;
    EXPECT_EQ (processor.getBusCount (true), 0);
    // Stops here on a wrong count, since getBus() gives null for an index that does not exist and
    // the loop dereferences it.
    ASSERT_EQ (processor.getBusCount (false), 5);

    const char* names[] = { "1-2", "3-4", "5-6", "7-8", "9-10" };

    for (int i = 0; i < 5; ++i)
    {
        const auto* bus = processor.getBus (false, i);
        EXPECT_EQ (bus->getName(), names[i]);
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        // The default layout does not depend on the enabled state: 3-4 to 9-10 are stereo by
        // default although they start switched off.
        EXPECT_EQ (bus->isEnabled(), i == 0) << names[i];
    }

    EXPECT_EQ (processor.getLatencySamples(), 32);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getName(), "TAVO");
}
