/*
 * Exercises Modal inside a plain component of 800 by 600 that stands for the editor. A test opens
 * a request with a callback, ends it with a key, a button or finish(), and checks that the
 * callback ran once with the right answer and text. The fixture gathers those answers in results
 * and counts showing and hiding in openChanges. Button clicks and field changes travel as posted
 * messages, so the message loop has to run before their effects are checked. The later tests
 * measure the card's layout and the search for a Modal in a component tree.
 */
#include <tavoui/LayoutIds.h>
#include <tavoui/Modal.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

namespace modal_test
{
    using namespace tavoui;

    struct Result
    {
        bool confirmed;
        juce::String text;
        // Needed by the tests that compare whole vectors of results in one expectation.
        bool operator== (const Result& other) const { return confirmed == other.confirmed && text == other.text; }
    };

    // An editor-sized component with the Modal as its top child, as the editor shell keeps it
    struct ModalTest : testing::Test
    {
        juce::Component editor;
        // Declared after editor, so it is destroyed first and leaves its parent while that still
        // exists.
        Modal modal;
        std::vector<Result> results;
        int openChanges = 0;

        void SetUp() override
        {
            editor.setSize (800, 600);
            // addChildComponent does not make the child visible, so the dialog starts hidden.
            editor.addChildComponent (modal);
            modal.onOpenChange = [this] { ++openChanges; };
        }

        // The callback holds a bare pointer to the fixture and must not be called after the
        // fixture is gone.
        Modal::ResultCallback recorder()
        {
            return [this] (bool confirmed, juce::String text) { results.push_back ({ confirmed, text }); };
        }

        void openPlain (const juce::String& title = "Delete instrument")
        {
            Modal::Request request;
            request.title = title;
            request.body = "Remove it from the playground?";
            modal.open (std::move (request), recorder());
        }
    };

    TEST_F (ModalTest, onlyAPlainReturnConfirmsAndAPlainEscapeCancelsEachOnce)
    {
        // The confirmed column has a meaning only where closes is true; in the other rows the key
        // itself gives no answer.
        struct Case { const char* name; juce::KeyPress key; bool closes; bool confirmed; };
        const Case cases[] = {
            { "return", juce::KeyPress (juce::KeyPress::returnKey), true, true },
            { "escape", juce::KeyPress (juce::KeyPress::escapeKey), true, false },
            { "shift return", juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), false, false },
            { "ctrl escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false, false },
            { "alt return", juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::altModifier, 0), false, false },
            { "a letter", juce::KeyPress ('a', 0, 'a'), false, false },
        };

        for (const auto& c : cases)
        {
            results.clear();
            openPlain();
            // Every key is taken, so none reaches the editor behind the dialog
            EXPECT_TRUE (modal.keyPressed (c.key)) << c.name;
            EXPECT_EQ (modal.isOpen(), ! c.closes) << c.name;

            // A second Return after closing, or the button, finishes at most once
            modal.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            // For a key that closed the dialog, both this call and the Return before it must be
            // ignored. For a key that did not, that Return gives the one answer and this call is
            // the ignored one.
            modal.finish (true);
            ASSERT_EQ (results.size(), 1u) << c.name;
            // "escape" expects false from the key itself. "shift return" expects true, which comes
            // from the plain Return sent afterwards.
            EXPECT_EQ (results[0].confirmed, c.closes ? c.confirmed : true) << c.name;
        }
    }

    TEST_F (ModalTest, theButtonsFinishAndFinishWhenHiddenDoesNothing)
    {
        // Before any dialog has been opened there is no callback to run, and no change of
        // visibility to report.
        modal.finish (true);
        EXPECT_TRUE (results.empty());
        EXPECT_EQ (openChanges, 0);

        openPlain();
        modal.getCancelButton().triggerClick();
        tavo_test::runMessageLoopFor (20);   // the framework's click is posted
        openPlain();
        modal.getConfirmButton().triggerClick();
        tavo_test::runMessageLoopFor (20);

        // Both texts are empty because the plain request sets none.
        EXPECT_EQ (results, (std::vector<Result> { { false, {} }, { true, {} } }));
        EXPECT_EQ (openChanges, 4);   // after showing and after hiding, each time
    }

    TEST_F (ModalTest, aSecondOpenCancelsTheFirstBeforeTheSecondShows)
    {
        std::vector<juce::String> log;
        Modal::Request first;
        first.title = "First";
        modal.open (std::move (first), [&] (bool confirmed, juce::String)
        {
            // The state is read inside the callback. The word "closed" in the log proves that the
            // dialog was already hidden when it reported, and that the second had not been shown
            // yet.
            log.push_back (juce::String ("first ") + (confirmed ? "true" : "false") + (modal.isOpen() ? " open" : " closed"));
        });

        Modal::Request second;
        second.title = "Second";
        modal.open (std::move (second), [&] (bool confirmed, juce::String) { log.push_back (juce::String ("second ") + (confirmed ? "true" : "false")); });

        // Replacing a dialog still answers its caller: the first hears false exactly once, and the
        // second has heard nothing so far.
        EXPECT_EQ (log, (std::vector<juce::String> { "first false closed" }));
        EXPECT_TRUE (modal.isOpen());
        EXPECT_EQ (modal.getTitle(), "Second");
        modal.finish (true);
        EXPECT_EQ (log.back(), "second true");
    }

    TEST_F (ModalTest, aCallbackMayOpenTheNextDialog)
    {
        int secondResults = 0;
        Modal::Request first;
        first.title = "Save instrument";
        modal.open (std::move (first), [&] (bool, juce::String)
        {
            Modal::Request next;
            next.title = "Export failed";
            // Runs while finish() is still on the stack. finish() must be done with the first
            // dialog's state before it calls back, or it would hide or clear the one opened here.
            modal.open (std::move (next), [&] (bool, juce::String) { ++secondResults; });
        });

        modal.finish (true);
        EXPECT_TRUE (modal.isOpen());
        EXPECT_EQ (modal.getTitle(), "Export failed");
        // The finish of the first dialog must not run on into the callback of the second.
        EXPECT_EQ (secondResults, 0);
        modal.finish (false);
        EXPECT_EQ (secondResults, 1);
        EXPECT_FALSE (modal.isOpen());
    }

    TEST_F (ModalTest, theFieldReportsTrimmedTextAndExtraContentIsReleasedAtClose)
    {
        std::vector<juce::String> edits;
        auto extra = std::make_shared<juce::Component>();
        extra->setSize (200, 30);
        // A weak pointer can watch the component's lifetime without prolonging it.
        std::weak_ptr<juce::Component> extraAlive = extra;

        Modal::Request request;
        request.title = "Save preset";
        request.body = "Give it a name.";
        request.confirmText = "SAVE";
        request.showTextField = true;
        request.text = "  Kit 1  ";
        // Hands over the test's only strong reference. A copy would leave one here, and the
        // component could never expire at close.
        request.extraContent = std::move (extra);
        request.onTextChange = [&] (const juce::String& t) { edits.push_back (t); };
        modal.open (std::move (request), recorder());

        auto& field = modal.getTextField();
        EXPECT_TRUE (field.isVisible());
        EXPECT_TRUE (edits.empty());   // the initial text is set without a change notice
        // The true asks for a change notice. The surrounding blanks must be gone both in that
        // notice and in the final result, so "  Kit 2 " arrives as "Kit 2".
        field.setText ("  Kit 2 ", true);
        tavo_test::runMessageLoopFor (20);   // the field posts its change notice
        EXPECT_EQ (edits, (std::vector<juce::String> { "Kit 2" }));

        EXPECT_FALSE (extraAlive.expired());
        modal.finish (true);
        // Checked without running the message loop, so the release has to happen within finish()
        // itself.
        EXPECT_TRUE (extraAlive.expired());
        EXPECT_EQ (results, (std::vector<Result> { { true, "Kit 2" } }));
    }

    TEST_F (ModalTest, theCardIsCentredAndTheBodyAreaIsFortyPixelsForAShortBody)
    {
        Modal::confirm (modal, "Delete instrument", "Remove it?", "DELETE", [] {});
        const auto card = modal.getCard().getBounds();
        // The modal's bounds are relative to the editor, so they can be compared with the editor's
        // local bounds directly.
        EXPECT_EQ (modal.getBounds(), editor.getLocalBounds());
        EXPECT_EQ (card.getWidth(), Modal::cardWidthPx);
        EXPECT_EQ (card.getCentre(), editor.getLocalBounds().getCentre());
        // title 24, body 40, buttons 28 and two gaps of 16
        EXPECT_EQ (card.getHeight(), 24 + 40 + 28 + 2 * 16);
        EXPECT_EQ ((int) modal.getConfirmButton().getProperties()[ids::role], 5);
        EXPECT_TRUE (modal.getCancelButton().isVisible());
        EXPECT_LT (modal.getCancelButton().getX(), modal.getConfirmButton().getX());

        // Resizing the editor keeps the backdrop covering it and the card centred
        editor.setSize (1000, 700);
        EXPECT_EQ (modal.getBounds(), editor.getLocalBounds());
        EXPECT_EQ (modal.getCard().getBounds().getCentre(), editor.getLocalBounds().getCentre());
    }

    TEST_F (ModalTest, alertShowsOnlyItsOkButtonCentred)
    {
        Modal::alert (modal, "Export failed", "The folder is read-only.");
        EXPECT_FALSE (modal.getCancelButton().isVisible());
        EXPECT_EQ (modal.getConfirmButton().getButtonText(), "OK");
        EXPECT_EQ ((int) modal.getConfirmButton().getProperties()[ids::role], 2);
        // Both rectangles are in the coordinates of the row that holds the button, so their
        // centres can be compared.
        const auto button = modal.getConfirmButton().getBoundsInParent();
        const auto row = modal.getConfirmButton().getParentComponent()->getLocalBounds();
        EXPECT_EQ (button.getCentreX(), row.getCentreX());
    }

    TEST_F (ModalTest, aLongBodyGrowsTheCardUpToTheEditorAndScrollsBeyond)
    {
        juce::String body;
        while (body.length() < 5000)
            body << "Every word of a long error text stays readable. ";
        // The loop stops only after passing or reaching 5000 characters, so the surplus is cut to
        // make the length exact.
        body = body.substring (0, 5000);

        Modal::Request request;
        request.title = "Export failed";
        request.body = body;
        request.showTextField = true;
        request.text = juce::String::repeatedString ("x", 10000);
        modal.open (std::move (request), recorder());

        const auto card = modal.getCard().getBounds();
        const auto& scroller = modal.getBodyScroller();
        // The card stops growing at the editor's 600 pixels. Beyond that the body scrolls inside
        // its own area, and the row of buttons must still lie within the card.
        EXPECT_EQ (card.getHeight(), editor.getHeight());
        EXPECT_GT (scroller.getHeight(), Modal::bodyHeightPx);
        // An assertion, because the next line dereferences this pointer.
        ASSERT_NE (scroller.getViewedComponent(), nullptr);
        EXPECT_GT (scroller.getViewedComponent()->getHeight(), scroller.getHeight());
        EXPECT_TRUE (scroller.isVerticalScrollBarShown());
        EXPECT_TRUE (modal.getConfirmButton().isVisible());
        EXPECT_LE (modal.getConfirmButton().getParentComponent()->getBottom(), card.getHeight());

        // The whole 10,000-character text reaches the callback
        modal.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_EQ (results.size(), 1u);
        EXPECT_EQ (results[0].text.length(), 10000);

        // A body that fits at a larger size needs no scrolling
        editor.setSize (800, 4000);
        Modal::Request again;
        again.body = body;
        modal.open (std::move (again), recorder());
        EXPECT_LT (modal.getCard().getHeight(), 4000);
        EXPECT_EQ (modal.getBodyScroller().getViewedComponent()->getHeight(), modal.getBodyScroller().getHeight());
    }

    TEST_F (ModalTest, findWalksDepthFirstRootFirst)
    {
        juce::Component root, branch;
        Modal deep, shallow;
        // The branch is added before the shallow Modal, so a depth-first walk enters it and meets
        // the deep one first. A search level by level would return the shallow one. The Modals are
        // hidden, which must not keep them from being found.
        root.addChildComponent (branch);
        branch.addChildComponent (deep);
        root.addChildComponent (shallow);
        EXPECT_EQ (Modal::find (root), &deep);
        // The starting component itself counts as a candidate.
        EXPECT_EQ (Modal::find (deep), &deep);
        juce::Component lonely;
        EXPECT_EQ (Modal::find (lonely), nullptr);
    }
}
