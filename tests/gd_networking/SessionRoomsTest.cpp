#include <gd_networking/SessionRooms.h>
#include <TestSupport.h>

using gd_networking::SessionRooms;

namespace
{
    struct SessionRoomsFixture : public ::testing::Test
    {
        SessionRoomsFixture()  { SessionRooms::setFlagFileForTesting (flag); }
        ~SessionRoomsFixture() override { SessionRooms::setFlagFileForTesting ({}); }

        tavo_test::TemporaryFolder temp;
        juce::File flag = temp.getFile().getChildFile ("GLIMMERDOVE/session rooms enabled.txt");
    };
}

TEST_F (SessionRoomsFixture, readsOnlyATrimmedOneAsOn)
{
    EXPECT_FALSE (SessionRooms::isEnabled());   // no file

    struct Case { const char* content; bool on; };
    for (const auto& c : { Case { "1", true }, Case { " 1\r\n  ", true }, Case { "true", false },
                           Case { "0", false }, Case { "", false }, Case { "11", false } })
    {
        flag.getParentDirectory().createDirectory();
        flag.replaceWithText (c.content);
        EXPECT_EQ (SessionRooms::isEnabled(), c.on) << c.content;
    }
}

TEST_F (SessionRoomsFixture, setEnabledWritesTheBareDigitAndCreatesTheFolder)
{
    SessionRooms::setEnabled (true);
    EXPECT_EQ (flag.loadFileAsString(), "1");
    SessionRooms::setEnabled (false);
    EXPECT_EQ (flag.loadFileAsString(), "0");
}

TEST_F (SessionRoomsFixture, watcherCallsOncePerChangeAndNotForAChangeUndoneWithinOnePeriod)
{
    juce::Array<bool> calls;
    SessionRooms::Watcher watcher ([&calls] (bool on) { calls.add (on); });

    watcher.poll();
    EXPECT_TRUE (calls.isEmpty());

    SessionRooms::setEnabled (true);
    watcher.poll();
    watcher.poll();
    EXPECT_EQ (calls, juce::Array<bool> { true });
    EXPECT_TRUE (watcher.getLastKnown());

    SessionRooms::setEnabled (false);
    SessionRooms::setEnabled (true);
    watcher.poll();
    EXPECT_EQ (calls, juce::Array<bool> { true });
}
