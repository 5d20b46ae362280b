#pragma once

// The editor's chrome on the test display: a plain window holding the widget under test, real X pointer and key
// events sent with xdotool, and an edit overlay that records what the chrome asks of it.

#include "LocalSession.h"

#include <TestSupport.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <ui/chrome/EditOverlayAccess.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <gtest/gtest.h>

namespace chrome_test
{
    constexpr int xdotoolWaitMs = 5000;
    constexpr int settleMs = 60;

    /** Runs xdotool on the test display and waits for it; true when it ran and succeeded */
    inline bool xdotool (const juce::StringArray& arguments)
    {
        juce::StringArray command { "xdotool" };
        command.addArray (arguments);
        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return false;

        return process.waitForProcessToFinish (xdotoolWaitMs) && process.getExitCode() == 0;
    }

    /** The pointer's place on the screen, as the X server has it */
    inline juce::Point<int> pointerOnScreen()
    {
        juce::ChildProcess process;
        process.start (juce::StringArray { "xdotool", "getmouselocation", "--shell" });
        const auto output = process.readAllProcessOutput();
        juce::StringPairArray values;

        for (const auto& line : juce::StringArray::fromLines (output))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

        return { values["X"].getIntValue(), values["Y"].getIntValue() };
    }

    inline bool movePointer (juce::Point<int> screen)
    {
        const auto ok = xdotool ({ "mousemove", juce::String (screen.x), juce::String (screen.y) });
        tavo_test::runMessageLoopFor (settleMs);
        return ok;
    }

    /** A click at a point of a component, by the real pointer; returns once our windows have had its release (a
        loaded display may take longer than the settling time) */
    inline bool clickAt (juce::Component& c, juce::Point<int> local)
    {
        struct ReleaseCounter : juce::MouseListener
        {
            void mouseUp (const juce::MouseEvent&) override     { ++releases; }
            int releases = 0;
        };

        ReleaseCounter counter;
        juce::Desktop::getInstance().addGlobalMouseListener (&counter);
        const auto ok = movePointer (c.localPointToGlobal (local)) && xdotool ({ "click", "1" });

        for (int waited = 0; ok && counter.releases == 0 && waited < xdotoolWaitMs; waited += 10)
            tavo_test::runMessageLoopFor (10);

        juce::Desktop::getInstance().removeGlobalMouseListener (&counter);
        tavo_test::runMessageLoopFor (settleMs);
        return ok;
    }

    inline bool runFor (const std::function<bool()>& done, int timeoutMs = 2000)
    {
        return tavo_test::runMessageLoopUntil (done, timeoutMs);
    }

    /** An edit overlay that remembers what it was asked */
    class RecordingOverlay : public EditOverlayAccess
    {
    public:
        Selection selection() const override      { return current; }

        void selectPadQuietly (int widgetId, const juce::String& groupId) override
        {
            selections.push_back ({ widgetId, groupId });
            current = { Selection::onePad, {}, widgetId, 1 };
        }

        void setMode (bool edit) override
        {
            mode = edit ? 1 : 0;
            modeCalls.push_back (edit);
        }

        int getMode() const override                                   { return mode; }
        std::optional<juce::String> getRestriction() const override    { return restriction; }

        Selection current;
        std::vector<std::pair<int, juce::String>> selections;
        std::vector<bool> modeCalls;
        int mode = 0;
        std::optional<juce::String> restriction;
    };

    /** A window on the display at a fixed place, without decoration, holding the widgets under test */
    class TestWindow : public juce::Component
    {
    public:
        explicit TestWindow (juce::Rectangle<int> screenBounds)
        {
            setOpaque (true);
            setBounds (screenBounds);
            addToDesktop (0);
            setVisible (true);
            toFront (true);
            tavo_test::runMessageLoopUntil ([this] { return getPeer() != nullptr && isShowing(); }, 2000);
            tavo_test::runMessageLoopFor (100);
        }

        ~TestWindow() override
        {
            removeFromDesktop();
        }

        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff101012)); }
    };

    /** A session of one instance with a playground in its map, for the surfaces that the chrome sits on */
    class SurfaceSession : public tavo_test::LocalSession
    {
    public:
        SurfaceSession()
        {
            getMap().appendChild (juce::ValueTree (gd_touchfield::TouchFieldIds::TOUCHFIELD), nullptr);
        }
    };
}
