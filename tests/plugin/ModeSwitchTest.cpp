// The padlock that locks the playfield, driven by real keys of the test display: Caps Lock toggles, Shift locks
// while held, and the playfield starts locked whatever Caps Lock says.

#include "ChromeTestSupport.h"

#include <ui/chrome/KeyboardIndicators.h>
#include <ui/chrome/ModeSwitch.h>

using namespace chrome_test;

namespace
{
    constexpr int modeSwitchPollWaitMs = 1000;

    struct ModeSwitchTest : testing::Test
    {
        void SetUp() override
        {
            setCapsLock (false);
        }

        void TearDown() override
        {
            xdotool ({ "keyup", "Shift_L" });
            setCapsLock (false);
        }

        static void setCapsLock (bool on)
        {
            const tavo::ui::KeyboardIndicatorsUser keyboard;

            if (tavo::ui::isCapsLockOn() != on)
                xdotool ({ "key", "Caps_Lock" });

            ASSERT_TRUE (runFor ([on] { return tavo::ui::isCapsLockOn() == on; }));
        }

        std::unique_ptr<ModeSwitch> showSwitch()
        {
            window = std::make_unique<TestWindow> (juce::Rectangle<int> { 200, 200, 300, 80 });
            auto made = std::make_unique<ModeSwitch> (overlay);
            window->addAndMakeVisible (*made);
            made->parentSizeChanged();
            return made;
        }

        bool unlockedWithinAPoll (ModeSwitch& s, bool unlocked)
        {
            return runFor ([&] { return s.isEffectivelyUnlocked() == unlocked && overlay.mode == (unlocked ? 1 : 0); },
                           modeSwitchPollWaitMs);
        }

        RecordingOverlay overlay;
        std::unique_ptr<TestWindow> window;
    };
}

TEST_F (ModeSwitchTest, startsLockedWhateverCapsLockSaysAndPutsAnEditingOverlayBack)
{
    for (const auto capsLock : { false, true })
    {
        SCOPED_TRACE (capsLock ? "Caps Lock on" : "Caps Lock off");
        setCapsLock (capsLock);
        overlay.mode = 1;
        overlay.modeCalls.clear();

        auto modeSwitch = showSwitch();
        tavo_test::runMessageLoopFor (3 * ModeSwitch::pollIntervalMs);

        EXPECT_FALSE (modeSwitch->isUnlocked());
        EXPECT_EQ (overlay.mode, 0);
        EXPECT_EQ (overlay.modeCalls, std::vector<bool> { false });
        EXPECT_EQ (modeSwitch->getBounds(), juce::Rectangle<int> (300 - 41, 15, 26, 26));
    }
}

TEST_F (ModeSwitchTest, capsLockOnLocksAndOffUnlocks)
{
    auto modeSwitch = showSwitch();

    ASSERT_TRUE (clickAt (*modeSwitch, { 13, 13 }));
    ASSERT_TRUE (unlockedWithinAPoll (*modeSwitch, true));

    xdotool ({ "key", "Caps_Lock" });
    EXPECT_TRUE (unlockedWithinAPoll (*modeSwitch, false));
    EXPECT_FALSE (modeSwitch->isUnlocked());

    xdotool ({ "key", "Caps_Lock" });
    EXPECT_TRUE (unlockedWithinAPoll (*modeSwitch, true));
}

TEST_F (ModeSwitchTest, shiftHeldLocksUntilReleasedAndChangesNothingWhileLocked)
{
    auto modeSwitch = showSwitch();

    // Locked: Shift changes nothing
    xdotool ({ "keydown", "Shift_L" });
    tavo_test::runMessageLoopFor (4 * ModeSwitch::pollIntervalMs);
    xdotool ({ "keyup", "Shift_L" });
    tavo_test::runMessageLoopFor (4 * ModeSwitch::pollIntervalMs);
    EXPECT_TRUE (overlay.modeCalls.empty());

    ASSERT_TRUE (clickAt (*modeSwitch, { 13, 13 }));
    ASSERT_TRUE (unlockedWithinAPoll (*modeSwitch, true));

    xdotool ({ "keydown", "Shift_L" });
    EXPECT_TRUE (unlockedWithinAPoll (*modeSwitch, false));
    EXPECT_TRUE (modeSwitch->isUnlocked()) << "the user's mode survives the momentary lock";

    xdotool ({ "keyup", "Shift_L" });
    EXPECT_TRUE (unlockedWithinAPoll (*modeSwitch, true));
    EXPECT_EQ (overlay.modeCalls, (std::vector<bool> { true, false, true }));
}

TEST_F (ModeSwitchTest, unlockWithFlashFlashesOnlyWhenItUnlocks)
{
    auto modeSwitch = showSwitch();

    modeSwitch->unlockWithFlash();
    EXPECT_TRUE (modeSwitch->isEffectivelyUnlocked());
    const auto flash = modeSwitch->getFlashUntil();
    EXPECT_GT (flash, juce::Time::getMillisecondCounterHiRes() + 900.0);

    tavo_test::runMessageLoopFor (20);
    modeSwitch->unlockWithFlash();
    EXPECT_EQ (modeSwitch->getFlashUntil(), flash);
    EXPECT_EQ (overlay.modeCalls, std::vector<bool> { true });
}

TEST (KeyboardIndicators, theConnectionIsOpenOnlyWhileASwitchOrAnotherUserHoldsIt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    ASSERT_EQ (tavo::ui::KeyboardIndicatorsUser::getNumUsers(), 0);
    EXPECT_FALSE (tavo::ui::isShiftDown().has_value()) << "nobody holds the connection: no question is asked";
    EXPECT_FALSE (tavo::ui::KeyboardIndicatorsUser::isConnectionOpen());

    chrome_test::RecordingOverlay overlay;

    {
        ModeSwitch first (overlay);
        EXPECT_TRUE (tavo::ui::KeyboardIndicatorsUser::isConnectionOpen()) << "the switch asked at once";

        {
            ModeSwitch second (overlay);
            EXPECT_EQ (tavo::ui::KeyboardIndicatorsUser::getNumUsers(), 2);
        }

        EXPECT_TRUE (tavo::ui::KeyboardIndicatorsUser::isConnectionOpen());
        EXPECT_TRUE (tavo::ui::isShiftDown().has_value());
    }

    EXPECT_FALSE (tavo::ui::KeyboardIndicatorsUser::isConnectionOpen()) << "closed with the last switch";
}
