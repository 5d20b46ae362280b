/*
 * Tests which slots belong to a gesture's family, and how a call-out looks, opens and closes. The
 * fixture shows a real window, lets its inFront flag answer whether this process is in front, and
 * follows the call-out through a safe pointer to its content. The call-out tests turn the message
 * loop between steps so that the box can appear, notice a change and go away. Without a display
 * they are skipped.
 */
#include <tavoui/CallOut.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/Theme.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
    using namespace tavoui;

    TEST (SlotFamilies, familyStartsAtTheGestureInCyclicOrder)
    {
        // A gesture from a group of four leads its family and the others follow, wrapping at the
        // group's end: 6 gives 6, 7, 8 and then 5. Gestures outside the groups, here 0, 9 and -1,
        // stand alone.
        const std::pair<int, std::vector<int>> cases[] = {
            { 0, { 0 } }, { 1, { 1, 2, 3, 4 } }, { 2, { 2, 3, 4, 1 } }, { 4, { 4, 1, 2, 3 } },
            { 6, { 6, 7, 8, 5 } }, { 9, { 9 } }, { -1, { -1 } } };
        for (const auto& [gesture, family] : cases)
            EXPECT_EQ (slotFamilyFrom (gesture), family) << gesture;

        ASSERT_EQ (slotFamilies().size(), 3u);
        EXPECT_EQ (slotFamilies()[1], (std::vector<int> { 3, 4, 1, 2 }));
    }

    // A window with a button to open call-outs beside, and a switch that says whether our process is in front
    struct CallOutTest : testing::Test
    {
        // Declared before the window and the button, so it is destroyed after them.
        TavoLookAndFeel lookAndFeel;
        juce::Component window;
        juce::TextButton target { "Open" };
        bool inFront = true;
        // Turns null when the content component is deleted, which is how the tests tell that a
        // call-out has closed.
        juce::Component::SafePointer<juce::Component> content;

        void SetUp() override
        {
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            setProcessInFrontCheck ([this] { return inFront; });
            window.setLookAndFeel (&lookAndFeel);
            window.setBounds (60, 60, 400, 300);
            window.addAndMakeVisible (target);
            target.setBounds (20, 20, 80, 24);
            window.addToDesktop (0);
            window.setVisible (true);
        }

        void TearDown() override
        {
            // A test may end with its call-out still open. Leaving the modal state starts the
            // closing, and the loop then turns until the content is gone, while the window and its
            // look still exist. After a skipped SetUp the content is null and the wait ends at
            // once.
            if (content != nullptr)
                if (auto* box = content->findParentComponentOfClass<juce::CallOutBox>())
                    box->exitModalState (0);
            tavo_test::runMessageLoopUntil ([this] { return content == nullptr; }, 2000);

            // The installed check captures this fixture, so it is taken out before the fixture is
            // destroyed.
            setProcessInFrontCheck ({});
            window.removeFromDesktop();
            window.setLookAndFeel (nullptr);
        }

        juce::CallOutBox& open()
        {
            auto body = std::make_unique<juce::Component>();
            body->setSize (120, 60);
            // Noted before ownership of the body moves on in the next call.
            content = body.get();
            return showCallOutFor (std::move (body), target);
        }

        bool closesWithin (int ms)
        {
            return tavo_test::runMessageLoopUntil ([this] { return content == nullptr; }, ms);
        }

        // Sends a press and a release to the window's peer, 10 ms apart by their time stamps. The
        // position is relative to the window, and the release is the event with no button held.
        void clickOnWindowAt (juce::Point<float> position)
        {
            auto* peer = window.getPeer();
            const auto time = juce::Time::currentTimeMillis();
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                    juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 10);
        }
    };

    TEST_F (CallOutTest, opensBesideTheTargetInTheTargetsLookAsAPlainPanel)
    {
        auto& box = open();
        tavo_test::runMessageLoopFor (50);

        EXPECT_TRUE (box.isOnDesktop());
        EXPECT_TRUE (box.isCurrentlyModal());
        EXPECT_EQ (&content->getLookAndFeel(), &lookAndFeel);
        EXPECT_NE (dynamic_cast<PopupCallOutLook*> (&box.getLookAndFeel()), nullptr);
        EXPECT_FLOAT_EQ (box.getLookAndFeel().getCallOutBoxCornerSize (box), 6.0f);
        // The panel reaches 4 px beyond the content, so the content grown by 4 must still miss the
        // target.
        EXPECT_FALSE (content->getScreenBounds().expanded (4).intersects (target.getScreenBounds()));

        // No arrow: the panel runs straight along every side, 2 px outside the content
        const auto image = box.createComponentSnapshot (box.getLocalBounds());
        const auto inner = content->getBounds();
        // getRight() and getBottom() lie one past the last pixel, so + 1 there is as far out as -
        // 2 on the near sides. Content covering x 20 to 139 has getRight() 140 and is sampled at
        // 18 and 141, both 2 px outside.
        const juce::Point<int> sides[] = { { inner.getX() - 2, inner.getCentreY() }, { inner.getRight() + 1, inner.getCentreY() },
                                           { inner.getCentreX(), inner.getY() - 2 }, { inner.getCentreX(), inner.getBottom() + 1 } };
        for (auto p : sides)
        {
            const auto pixel = image.getPixelAt (p.x, p.y);
            EXPECT_EQ (pixel.getAlpha(), 255) << p.toString();
            EXPECT_LE (std::abs (pixel.getRed() - palette[1].getRed()), 2) << p.toString();
        }
        juce::Rectangle<int> panel;
        // The union of the fully opaque pixels gives the panel's extent; translucent shadow pixels
        // do not count.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() == 255)
                    panel = panel.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : panel.getUnion ({ x, y, 1, 1 });
        // A plain panel around the content, whatever side the target is on; its rounded corner leaves the very
        // corner to the shadow
        EXPECT_EQ (panel, inner.expanded (4));
        EXPECT_LT (image.getPixelAt (panel.getX(), panel.getY()).getAlpha(), 200);
    }

    struct Dismissal
    {
        const char* name;
        std::function<void (CallOutTest&, juce::CallOutBox&)> act;
    };

    TEST_F (CallOutTest, closesOnAClickOutsideOnEscapeAndWhenAnotherProcessComesToTheFront)
    {
        // The click at 380, 280 is inside the 400 x 300 window but far from the button, which ends
        // at 100, 44, so it does not press the button as well.
        const Dismissal cases[] = {
            { "click outside", [] (CallOutTest& t, juce::CallOutBox&) { t.clickOnWindowAt ({ 380.0f, 280.0f }); } },
            { "escape", [] (CallOutTest&, juce::CallOutBox& box) { box.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)); } },
            { "another process in front", [] (CallOutTest& t, juce::CallOutBox&) { t.inFront = false; } },
        };

        for (const auto& c : cases)
        {
            inFront = true;
            auto& box = open();
            tavo_test::runMessageLoopFor (450);   // ours has been seen in front
            ASSERT_NE (content, nullptr) << c.name;

            c.act (*this, box);
            EXPECT_TRUE (closesWithin (2000)) << c.name;
        }
    }

    TEST_F (CallOutTest, openedInTheBackgroundStaysUntilOursWasInFrontAndAnotherIsAgain)
    {
        inFront = false;
        open();
        // Being in the background is no reason to close by itself. The box has to see this process
        // in front first, and closes when that changes back.
        tavo_test::runMessageLoopFor (700);
        EXPECT_NE (content, nullptr);

        inFront = true;
        tavo_test::runMessageLoopFor (450);
        EXPECT_NE (content, nullptr);

        inFront = false;
        EXPECT_TRUE (closesWithin (2000));
    }
}
