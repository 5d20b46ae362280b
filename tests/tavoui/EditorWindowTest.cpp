/*
 * Tests the dialog, the window manager with its blocker, the preset browser window, the tip area
 * and the sliding banner inside one editor on a real display. Mouse and key events enter through
 * the editor's peer, so they take the framework's own routes for hit testing and focus. A fresh
 * editor is shown for each test. Steps that depend on focus, timers or posted messages turn the
 * message loop under a time limit, and counters filled by callbacks show what ran and how often.
 */
#include "EditorOnDesktop.h"

#include <tavoui/CommonLabel.h>
#include <tavoui/Modal.h>
#include <tavoui/NotificationPrompter.h>
#include <tavoui/TooltipDisplay.h>
#include <tavoui/WindowColours.h>
#include <tavoui/WindowManager.h>
#include <tavoui/WindowPresetBrowser.h>


namespace editor_window_test
{
    using namespace tavoui;

    // A small window whose content is one button
    struct ToolWindow : Window
    {
        explicit ToolWindow (const juce::String& name) : Window (name)
        {
            addAndMakeVisible (button);
        }

        void layoutContent() override { button.setBounds (sideMargin, bottomMargin + titleBarHeight, 200, 40); }

        juce::TextButton button { "Apply" };
    };

    // The stand-in for the library's preset browser, with the parts the window places
    struct StandInPresetBrowser : PresetBrowserView
    {
        // Both buttons end in the same onClose call, so its receiver cannot tell confirm from
        // cancel. The callback is looked up at the click, which lets the window assign it after
        // construction.
        StandInPresetBrowser()
        {
            cancelButton.onClick = [this] { onClose(); };
            confirmButton.onClick = [this] { onClose(); };
        }
    };

    // An editor as the shell builds it: a main layer with a control behind, the dialog on top, the window manager
    // and the tooltip area
    struct Editor : juce::Component
    {
        juce::TextButton behind { "Behind" };
        Modal modal;
        // The lambda reads theme at each call, so a test can switch the theme between two tips.
        TooltipDisplay tips { [this] { return theme; } };
        look::Theme theme = look::dark;
        WindowManager windows { *this };
        int clicksBehind = 0;

        Editor()
        {
            addAndMakeVisible (behind);
            addAndMakeVisible (tips);
            // Added last and left hidden: once shown, the dialog lies over the button and the tip
            // area.
            addChildComponent (modal);
            behind.onClick = [this] { ++clicksBehind; };
        }

        // Lays out just the button and a 40 px strip for tips along the bottom. The blocker has to
        // follow the editor's size without help from here, which the test that resizes the editor
        // checks.
        void resized() override
        {
            behind.setBounds (20, 20, 120, 30);
            tips.setBounds (0, getHeight() - 40, getWidth(), 40);
        }
    };

    struct EditorWindowTest : tavoui_test::EditorOnDesktop<Editor>
    {
        void SetUp() override
        {
            // After a skip no editor exists; the base class's TearDown checks for that before it
            // sends a mouse event.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            showEditor ({ 40, 40, 900, 700 });
            move ({ 450.0f, 350.0f });   // tips stay while the pointer is over the editor
        }
    };

    TEST_F (EditorWindowTest, confirmRunsOnlyOnReturnOrTheConfirmButtonOnce)
    {
        auto& modal = editor->modal;
        // stays tells whether the dialog must still be open after act, and confirms how often the
        // callback must have run by then.
        struct Case { const char* name; std::function<void (EditorWindowTest&)> act; bool stays; int confirms; };
        const Case cases[] = {
            { "confirm button", [] (EditorWindowTest& t) { t.click (t.centreOf (t.editor->modal.getConfirmButton())); }, false, 1 },
            { "return", [] (EditorWindowTest& t) { t.key (juce::KeyPress (juce::KeyPress::returnKey)); }, false, 1 },
            { "cancel button", [] (EditorWindowTest& t) { t.click (t.centreOf (t.editor->modal.getCancelButton())); }, false, 0 },
            { "escape", [] (EditorWindowTest& t) { t.key (juce::KeyPress (juce::KeyPress::escapeKey)); }, false, 0 },
            { "backdrop", [] (EditorWindowTest& t) { t.click ({ 30.0f, 30.0f }); }, false, 0 },
            { "inside the card between its controls",
              [] (EditorWindowTest& t)
              {
                  // Aims 4 px in from the card's lower left corner, a spot meant to hold no
                  // control.
                  const auto card = t.editor->modal.getCard().getBounds();
                  t.click ({ (float) card.getX() + 4.0f, (float) card.getBottom() - 4.0f });
              }, true, 0 },
        };

        for (const auto& c : cases)
        {
            int confirms = 0;
            // The button is just the place to start from: confirm reaches the editor's dialog from
            // it, as the next line checks.
            Modal::confirm (editor->behind, "Delete instrument", "It leaves the playground.", "DELETE", [&] { ++confirms; });
            ASSERT_TRUE (modal.isOpen()) << c.name;
            // Keys go to the focused component, so Return and Escape mean something here only once
            // the dialog or a child of it has the focus.
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return modal.hasKeyboardFocus (true); }, 2000)) << c.name;

            c.act (*this);
            EXPECT_EQ (modal.isOpen(), c.stays) << c.name;
            EXPECT_EQ (confirms, c.confirms) << c.name;
            EXPECT_EQ (editor->clicksBehind, 0) << c.name;

            // A second Return never confirms twice; after a click inside the card it still confirms
            key (juce::KeyPress (juce::KeyPress::returnKey));
            // After the confirm button the count stays 1, and after Escape it stays 0, since the
            // dialog has gone. After the click inside the card it goes from 0 to 1, because that
            // dialog was still open.
            EXPECT_EQ (confirms, c.stays ? 1 : c.confirms) << c.name;
            // If an expectation failed with the dialog still open, it is ended here, before the
            // confirms variable its callback refers to goes out of scope.
            modal.finish (false);
            editor->clicksBehind = 0;
        }
    }

    TEST_F (EditorWindowTest, theNameFieldHasFocusWithItsTextSelectedAndReturnsItTrimmed)
    {
        auto& modal = editor->modal;
        std::vector<juce::String> texts;
        Modal::Request request;
        request.title = "Save preset";
        request.body = "Give it a name.";
        request.confirmText = "SAVE";
        request.showTextField = true;
        request.text = "Kit";
        // The request is moved into the dialog and not used again. The callback stores the text on
        // confirmation alone, so a cancelled dialog would leave the list empty.
        modal.open (std::move (request), [&] (bool confirmed, juce::String text) { if (confirmed) texts.push_back (text); });

        auto& field = modal.getTextField();
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return field.hasKeyboardFocus (false); }, 2000));
        // With the whole of "Kit" selected, the first typed character replaces it, which is why
        // the result below holds no trace of it.
        EXPECT_EQ (field.getHighlightedText(), "Kit");

        // Each character is sent as a key press carrying it both as key code and as text. The two
        // spaces at either end are typed too, so the expected "Snare 2" shows that the dialog
        // trims the text.
        for (auto c : juce::String ("  Snare 2  "))
            key (juce::KeyPress ((int) c, 0, c));
        key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! modal.isOpen(); }, 2000));
        EXPECT_EQ (texts, (std::vector<juce::String> { "Snare 2" }));
    }

    TEST_F (EditorWindowTest, aCommonLabelInsideTheDialogTakesClicksAndTyping)
    {
        auto& modal = editor->modal;
        // Shared ownership: the request gets a share of the label, and the test keeps its own to
        // inspect the label while the dialog shows it.
        auto label = std::make_shared<CommonLabel> ("Kick", juce::Justification::centred);
        label->setSize (200, 28);
        label->setEditable (true);
        std::vector<juce::String> edits;
        label->onEditorTextChange = [&] (const juce::String& text) { edits.push_back (text); };

        Modal::Request request;
        request.title = "Rename";
        request.extraContent = label;
        bool confirmed = false;
        modal.open (std::move (request), [&] (bool ok, juce::String) { confirmed = ok; });

        click (centreOf (*label));
        // The label has a text editor only while it is being edited, so the wait covers both its
        // creation and its focus. The null check must come first, as the predicate also runs
        // before the editor exists.
        ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&] { return label->getCurrentTextEditor() != nullptr
                                                                 && label->getCurrentTextEditor()->hasKeyboardFocus (false); }, 2000));
        auto* field = label->getCurrentTextEditor();
        EXPECT_EQ (field->getBounds(), label->getLocalBounds());
        EXPECT_EQ (field->findColour (juce::TextEditor::textColourId), juce::Colours::white);

        // The old text is selected first so that typing replaces "Kick" rather than adding to it.
        field->selectAll();
        for (auto c : juce::String ("Snare"))
            key (juce::KeyPress ((int) c, 0, c));
        EXPECT_FALSE (edits.empty());
        // The callback reports text while it is being typed. Its last report already holds the
        // whole word before Return commits the edit to the label.
        EXPECT_EQ (edits.back(), "Snare");
        key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return label->getText() == "Snare"; }, 2000));

        // The label's Return ends its edit, not the dialog
        EXPECT_TRUE (modal.isOpen());
        EXPECT_FALSE (confirmed);
        // Ends the dialog while the confirmed flag, which its callback refers to, still exists.
        modal.finish (false);
    }

    TEST_F (EditorWindowTest, withoutADialogInReachConfirmAsksThroughTheFrameworksBox)
    {
        // It has no parent, so there is no editor and no dialog to be found from it.
        juce::Component orphan;
        struct Case { const char* name; int buttonIndex; int confirms; };
        for (const auto& c : { Case { "ok", 0, 1 }, Case { "cancel", 1, 0 } })
        {
            int confirms = 0;
            Modal::confirm (orphan, "Delete instrument", "It leaves the playground.", "DELETE", [&] { ++confirms; });
            juce::AlertWindow* box = nullptr;
            // The box may appear only after messages have run, so the loop turns until the current
            // modal component is an alert window. The pointer found here is used until the box is
            // dismissed.
            ASSERT_TRUE (tavo_test::runMessageLoopUntil ([&]
            {
                box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
                return box != nullptr;
            }, 2000)) << c.name;
            // Showing the question must not run the callback; that waits for an answer.
            EXPECT_EQ (confirms, 0) << c.name;

            // The buttons are picked out of the box's children in child order. The test relies on
            // the confirming one coming first, and the text check below guards that.
            juce::Array<juce::TextButton*> buttons;
            for (auto* child : box->getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (child))
                    buttons.add (b);
            ASSERT_EQ (buttons.size(), 2) << c.name;
            EXPECT_EQ (buttons[0]->getButtonText(), "DELETE");
            // triggerClick posts a message instead of clicking at once, so the result shows only
            // after the loop below has turned.
            buttons[c.buttonIndex]->triggerClick();
            EXPECT_TRUE (tavo_test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 2000));
            EXPECT_EQ (confirms, c.confirms) << c.name;
        }
    }

    TEST_F (EditorWindowTest, escapeClosesTheWindowOnceAndTheManagerReadsClosedInItsCallback)
    {
        auto& windows = editor->windows;
        std::vector<bool> openDuringCallback;
        // Records what isOpen reads while the callback runs. The list's length counts the calls as
        // well, so a single false means one call, made after the manager had already marked itself
        // closed.
        windows.onWindowClosed = [&] { openDuringCallback.push_back (windows.isOpen); };

        auto* window = windows.openWindow<ToolWindow> ("Tool");
        EXPECT_TRUE (windows.isOpen);
        EXPECT_EQ (window->manager, &windows);
        EXPECT_EQ (window->getBounds().getCentre(), editor->getLocalBounds().getCentre());
        EXPECT_EQ (windows.getBlocker().getBounds(), editor->getLocalBounds());

        // Clicks outside the window land on the blocker, and keys never reach a control behind it
        click (centreOf (editor->behind));
        key (juce::KeyPress (juce::KeyPress::returnKey));
        key (juce::KeyPress (juce::KeyPress::spaceKey, 0, ' '));
        EXPECT_EQ (editor->clicksBehind, 0);
        EXPECT_TRUE (windows.isOpen);

        // Escape together with Shift, Ctrl or Alt is not the closing key, so the window has to
        // outlast all three.
        for (auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        {
            key (juce::KeyPress (juce::KeyPress::escapeKey, mods, 0));
            EXPECT_TRUE (windows.isOpen) << mods;
        }

        key (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_FALSE (windows.isOpen);
        // The manager has let go of its window, so the pointer that openWindow returned is not
        // used beyond this point.
        EXPECT_EQ (windows.getWindow(), nullptr);
        EXPECT_EQ (windows.getBlocker().getParentComponent(), nullptr);
        EXPECT_EQ (openDuringCallback, std::vector<bool> { false });

        // With no window left, another Escape must not report a second closing.
        key (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_EQ (openDuringCallback.size(), 1u);

        // The same click that landed on the blocker before now reaches the button, which shows
        // that nothing invisible was left in front of it.
        click (centreOf (editor->behind));
        EXPECT_EQ (editor->clicksBehind, 1);
    }

    TEST_F (EditorWindowTest, aWindowThatTakesEscapeItselfStaysAndASecondWindowReplacesTheFirst)
    {
        auto& windows = editor->windows;
        int closed = 0;
        windows.onWindowClosed = [&] { ++closed; };

        auto* first = windows.openWindow<ToolWindow> ("First");
        // Returning true marks the key as handled, so Escape goes no further and the manager keeps
        // the window open.
        first->onKey = [] (const juce::KeyPress& k, juce::Component*) { return k.getKeyCode() == juce::KeyPress::escapeKey; };
        key (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_TRUE (windows.isOpen);

        // Replaces the first window without a closing report, since closed is still 0 below. The
        // pointer to the first window is not used after this.
        windows.openWindow<ToolWindow> ("Second");
        int windowsInHost = 0, blockersInHost = 0;
        // Counts the editor's direct children: windows by their type, the blocker by its address.
        // A window left over from the first call, or a blocker added twice, would give 2.
        for (auto* child : editor->getChildren())
        {
            windowsInHost += dynamic_cast<Window*> (child) != nullptr ? 1 : 0;
            blockersInHost += child == &windows.getBlocker() ? 1 : 0;
        }
        EXPECT_EQ (windowsInHost, 1);
        EXPECT_EQ (blockersInHost, 1);
        EXPECT_EQ (closed, 0);

        // A resized editor is covered again and the window stays centred
        editor->setSize (1200, 800);
        EXPECT_EQ (windows.getBlocker().getBounds(), editor->getLocalBounds());
        EXPECT_EQ (windows.getWindow()->getBounds().getCentre(), editor->getLocalBounds().getCentre());

        // The second window has no key handler of its own, so this Escape closes it and brings the
        // first report.
        key (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_EQ (closed, 1);
    }

    TEST_F (EditorWindowTest, thePresetBrowserWindowPlacesItsPartsAndClosesWhenTheBrowserCompletes)
    {
        auto& windows = editor->windows;
        int closed = 0;
        windows.onWindowClosed = [&] { ++closed; };

        auto* window = windows.openWindow<WindowPresetBrowser> (std::make_unique<StandInPresetBrowser>());
        auto& browser = window->getBrowser();
        EXPECT_EQ (window->title, "Select Preset");
        EXPECT_EQ (window->getWidth(), 736);
        EXPECT_EQ (window->getHeight(), 632);
        EXPECT_EQ (window->getBounds().getCentre(), editor->getLocalBounds().getCentre());

        // The rows stack with 16 px between them: the path label covers y 64 to 96, the browser
        // 112 to 568 and the buttons 584 to 616, which leaves 16 px to the window's height of 632.
        // Across, 32 + 672 + 32 makes the width of 736.
        EXPECT_EQ (browser.pathLabel.getBounds(), juce::Rectangle<int> (32, 64, 512, 32));
        EXPECT_EQ (browser.getBounds(), juce::Rectangle<int> (32, 112, 672, 456));
        EXPECT_EQ (browser.cancelButton.getBounds(), juce::Rectangle<int> (200, 584, 128, 32));
        EXPECT_EQ (browser.confirmButton.getBounds(), juce::Rectangle<int> (392, 584, 128, 32));
        // The reveal button's exact size is left open. It must have some area, share the row of
        // the other buttons and end before the cancel button starts.
        const auto reveal = browser.revealButton.getBounds();
        EXPECT_FALSE (reveal.isEmpty());
        EXPECT_LE (reveal.getRight(), browser.cancelButton.getX());
        EXPECT_EQ (reveal.getY(), 584);
        // The window takes these parts as its own children, so the bounds checked above are in the
        // window's coordinates.
        for (auto* part : std::initializer_list<juce::Component*> { &browser.pathLabel, &browser.revealButton, &browser.cancelButton, &browser.confirmButton })
            EXPECT_EQ (part->getParentComponent(), window);
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return browser.hasKeyboardFocus (false); }, 2000));

        click (centreOf (browser.confirmButton));
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! windows.isOpen; }, 2000));
        EXPECT_EQ (closed, 1);
    }

    TEST_F (EditorWindowTest, twoTipsSixHundredMillisecondsApartLastUntilASecondAfterTheSecond)
    {
        auto& tips = editor->tips;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        tips.showTip ("Rolls the whole playground");
        EXPECT_TRUE (tips.isShowingTip());
        // Waiting by turning the loop, not by sleeping, lets the tip's timer fire on time if it is
        // going to.
        tavo_test::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - start >= 600; }, 2000);
        tips.showTip ("Rolls only this instrument");
        const auto second = juce::Time::getMillisecondCounterHiRes();

        // Past the first tip's second, the tip is still there
        tavo_test::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - start >= 1300; }, 2000);
        EXPECT_TRUE (tips.isShowingTip()) << "gone after " << juce::Time::getMillisecondCounterHiRes() - start << " ms";
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! tips.isShowingTip(); }, 3000));
        const auto shownFor = juce::Time::getMillisecondCounterHiRes() - second;
        EXPECT_GE (shownFor, 1000.0 - 20.0);   // the framework's timers run on a coarser millisecond clock
        EXPECT_LT (shownFor, 2000.0);   // a loaded machine runs timers late
    }

    TEST_F (EditorWindowTest, aTipFillsTheDisplayInTheThemesColours)
    {
        auto& tips = editor->tips;
        struct Case { look::Theme theme; juce::uint32 background; juce::uint32 text; };
        for (const auto& c : { Case { look::dark, 0xFF262629, 0xFFFFFFFF }, Case { look::light, 0xFFD9D9D6, 0xFF000000 } })
        {
            editor->theme = c.theme;
            // Wide letters give the scan below a good chance of a pixel fully covered by text,
            // since blended edge pixels would not match the colour exactly.
            tips.showTip ("WWWWWWWW");
            auto* window = tips.getChildComponent (0);
            ASSERT_NE (window, nullptr);
            EXPECT_EQ (window->getBounds(), tips.getLocalBounds());

            const auto shot = tips.createComponentSnapshot (tips.getLocalBounds(), true, 1.0f);
            // Taken 5 px from the right edge, well past the end of the short text.
            EXPECT_EQ (shot.getPixelAt (tips.getWidth() - 5, 5).getARGB(), c.background);
            EXPECT_EQ (shot.getPixelAt (5, 20).getARGB(), c.background);   // inside the 10 px inset
            bool textSeen = false;
            // Starts at the 10 px inset and stops at the first pixel of exactly the text colour;
            // both loop conditions test the flag so that a find ends both loops.
            for (int x = 10; x < 120 && ! textSeen; ++x)
                for (int y = 0; y < tips.getHeight() && ! textSeen; ++y)
                    textSeen = shot.getPixelAt (x, y).getARGB() == c.text;
            EXPECT_TRUE (textSeen);
        }
    }

    TEST_F (EditorWindowTest, theBannerSlidesInOverASecondAndOutOverHalfASecond)
    {
        NotificationPrompter banner (*editor);
        // Parked just above the editor's top edge: 48 px high at y -48, it ends at y 0. Its width
        // is 1216 even though this editor is 900 wide.
        EXPECT_EQ (banner.getBounds(), juce::Rectangle<int> (0, -48, 1216, 48));
        EXPECT_FALSE (banner.isVisible());

        // Turns the loop for the given time, counted from this call, and returns the banner's
        // position then. Successive calls add up: 500 and then 650 ms end at least 1150 ms after
        // the slide began, past its full second.
        const auto yAfter = [&] (double ms)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            tavo_test::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - start >= ms; }, 3000);
            return banner.getY();
        };

        banner.slideIn ("2.4.0");
        EXPECT_EQ (banner.getMessage(), "New version available. Download version 2.4.0");
        EXPECT_TRUE (banner.isShown());
        const int midway = yAfter (500);
        // The halfway bounds are wide, leaving out just the 4 px at either end. They show that the
        // banner is moving without fixing its exact course or demanding punctual timers.
        EXPECT_GT (midway, -44);
        EXPECT_LT (midway, -4);
        EXPECT_EQ (yAfter (650), 0);

        int opened = 0;
        banner.onOpen = [&] { ++opened; };
        // Keeps the banner's middle height but moves to x 100, far from the close button, which
        // starts at 1168.
        click (centreOf (banner).withX (100.0f));
        EXPECT_EQ (opened, 1);
        // isShown turns false at the click, while the banner itself is still on its way out.
        EXPECT_FALSE (banner.isShown());
        // 250 ms is half of the way out, and the 400 ms below bring the total to at least 650,
        // past the half second it takes.
        const int leaving = yAfter (250);
        EXPECT_LT (leaving, -4);
        EXPECT_GT (leaving, -44);
        EXPECT_EQ (yAfter (400), -48);

        // The close button takes the rightmost 48 px, or the whole of a narrower banner
        EXPECT_EQ (banner.getCloseButton().getBounds(), juce::Rectangle<int> (1216 - 48, 0, 48, 48));
        // At 30 px wide the banner is narrower than the 48 px button, so the button shrinks to 30
        // and starts at 0 instead of at 30 - 48 = -18.
        banner.setSize (30, 48);
        EXPECT_EQ (banner.getCloseButton().getBounds(), juce::Rectangle<int> (0, 0, 30, 48));
    }
}
