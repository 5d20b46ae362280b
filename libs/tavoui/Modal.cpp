/*
 * Shows one dialog at a time over its parent, reusing a single card whose parts are built and
 * placed in the constructor. open takes over a request, shows or hides the optional parts, lays
 * out the card and takes the keyboard focus. Buttons, Return, Escape and clicks beside the card
 * all end in finish, which hides the dialog and reports the result once. The static alert and
 * confirm search the component tree for a Modal and fall back to JUCE's own message boxes if there
 * is none.
 */
#include "Modal.h"

#include "Fonts.h"
#include "Layout.h"
#include "Theme.h"

namespace tavoui
{
    namespace modal_detail
    {
        constexpr int titleHeightPx = 24;
        constexpr int fieldWidthPx = 280;
        constexpr int controlHeightPx = 28;
        constexpr int buttonWidthPx = 112;
        constexpr int cardGapSlot = 3;    // 16 px
        constexpr int extraGapSlot = 1;   // 4 px
        constexpr int primaryRole = 2;
        constexpr int secondaryRole = 3;
        constexpr int dangerRole = 5;
        // 242 of 255, so the components behind still show through faintly.
        constexpr juce::uint8 backdropAlpha = 0xF2;
        constexpr float titleKerning = 0.06f;

        // With Shift, Ctrl or Alt held, keyPressed neither confirms nor cancels, though it still
        // swallows the key.
        bool hasNoModifiers (const juce::KeyPress& key)
        {
            const auto mods = key.getModifiers();
            return ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());
        }
    }

    using namespace modal_detail;

    Modal::Modal()
    {
        frame (*this).stack().flush (true).align (Align::centre, Align::centre);

        // The card lets clicks between its controls through to the Modal, which keeps the dialog open for them
        card.setInterceptsMouseClicks (false, true);
        // The fit height makes the card follow its visible parts: a hidden text field or extra
        // area takes no space and no gap.
        place (*this, card).width (fixedSize (cardWidthPx)).height (fitSize);
        frame (card).column().gap (cardGapSlot).flush (true).align (Align::start, Align::centre);

        // The order of these calls is the order of the parts from top to bottom, as place numbers
        // them.
        place (card, titleArea).width (fillSize).height (fixedSize (titleHeightPx));
        place (card, bodyArea).width (fillSize).height (fitSize);
        place (card, textField).width (fixedSize (fieldWidthPx)).height (fixedSize (controlHeightPx));
        place (card, extraArea).width (fillSize).height (fitSize);
        place (card, buttonRow).width (fillSize).height (fixedSize (controlHeightPx));
        frame (extraArea).column().gap (extraGapSlot).flush (true).align (Align::start, Align::centre);
        frame (buttonRow).row().gap (cardGapSlot).flush (true).align (Align::centre, Align::centre);
        // Placed before the confirm button and so to its left. When it is hidden, the row centres
        // the confirm button alone.
        place (buttonRow, cancelButton).width (fixedSize (buttonWidthPx)).height (fixedSize (controlHeightPx)).role (secondaryRole);
        place (buttonRow, confirmButton).width (fixedSize (buttonWidthPx)).height (fixedSize (controlHeightPx)).role (primaryRole);

        // A body longer than the area makes the area grow up to what the editor leaves, and scroll beyond
        frame (bodyArea).stack().flush (true);
        place (bodyArea, bodyScroller).width (fillSize).height (fillSize);
        // The false leaves bodyContent in the Modal's ownership instead of having the scroller
        // delete it.
        bodyScroller.setViewedComponent (&bodyContent, false);
        bodyScroller.heightForWidth = [this] (int width) { return bodyTextHeight (width); };
        bodyArea.onMeasure = [this] (SizeHint hint)
        {
            // The text height is kept between bodyHeightPx and bodyLimit. The inner max keeps the
            // range valid when the editor is so low that the limit falls below bodyHeightPx or
            // even below zero.
            const int width = hint.width >= 0 ? hint.width : cardWidthPx;
            return juce::Point<int> (width, juce::jlimit (bodyHeightPx, std::max (bodyHeightPx, bodyLimit()),
                                                          bodyTextHeight (width)));
        };

        textField.setVisible (false);
        extraArea.setVisible (false);

        onPaint = [] (juce::Graphics& g, juce::Rectangle<int>)
        {
            g.fillAll (palette[0].withAlpha (backdropAlpha));
        };

        card.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int>)
        {
            // The field is drawn as an underlined line
            if (! textField.isVisible())
                return;

            // These bounds are relative to the card, the field's parent, so they can be used as
            // they are in the card's own drawing.
            const auto field = textField.getBounds();
            g.setColour (palette[8]);
            g.fillRect (field.getX(), field.getBottom() - 1, field.getWidth(), 1);
        };

        titleArea.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
        {
            g.setColour (palette[6]);
            g.setFont (font (1, true).withExtraKerningFactor (titleKerning));
            g.drawText (request.title.toUpperCase(), area, juce::Justification::centred, false);
        };

        bodyContent.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
        {
            // Built from the same bodyText as in bodyTextHeight, so that at equal width the lines
            // break where they were measured.
            juce::TextLayout layout;
            layout.createLayout (bodyText(), (float) area.getWidth());
            layout.draw (g, area.toFloat().withHeight (std::max (layout.getHeight(), (float) area.getHeight())));
        };

        textField.setFont (font (2, false));
        textField.setJustification (juce::Justification::centred);
        textField.setIndents (8, 0);
        textField.setBorder ({});
        for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                         juce::TextEditor::focusedOutlineColourId })
            textField.setColour (id, juce::Colours::transparentBlack);
        textField.setColour (juce::TextEditor::textColourId, palette[6]);
        // A focused text editor handles Return and Escape itself, so both are led to finish from
        // here as well as from keyPressed.
        textField.onReturnKey = [this] { finish (true); };
        textField.onEscapeKey = [this] { finish (false); };
        textField.onTextChange = [this]
        {
            if (request.onTextChange)
                request.onTextChange (textField.getText().trim());
        };

        // The frames of the card let clicks through to the Modal and the buttons take no focus, so that Return
        // confirms whatever was clicked inside the card
        for (auto* area : { &titleArea, &bodyArea, &extraArea, &buttonRow })
            area->setInterceptsMouseClicks (false, true);
        cancelButton.setWantsKeyboardFocus (false);
        confirmButton.setWantsKeyboardFocus (false);

        cancelButton.onClick = [this] { finish (false); };
        confirmButton.onClick = [this] { finish (true); };

        // Without this, open could not give the Modal the focus and keyPressed would not see keys
        // in a dialog without a text field.
        setWantsKeyboardFocus (true);
        setVisible (false);
    }

    Modal::~Modal() = default;

    juce::AttributedString Modal::bodyText() const
    {
        juce::AttributedString text;
        text.setJustification (juce::Justification::horizontallyCentred | juce::Justification::top);
        text.setWordWrap (juce::AttributedString::byWord);
        text.append (request.body, font (2, false), palette[7]);
        return text;
    }

    // Returns 0 without text or width. The height is rounded up so that the last line is not cut.
    int Modal::bodyTextHeight (int width) const
    {
        if (request.body.isEmpty() || width <= 0)
            return 0;

        juce::TextLayout layout;
        layout.createLayout (bodyText(), (float) width);
        return (int) std::ceil (layout.getHeight());
    }

    int Modal::bodyLimit() const
    {
        // What the editor's height leaves for the body beside the card's other parts and their gaps
        const int gap = gapForSlot (cardGapSlot);
        // Title, body and buttons are there each time, with two gaps between them: 24 + 28 + 2 *
        // 16 = 84. In an editor 400 px high that leaves 316 for the body, or 272 with the text
        // field and its gap. The result can be negative, which the caller allows for.
        int others = titleHeightPx + controlHeightPx + 2 * gap;
        if (textField.isVisible())
            others += controlHeightPx + gap;
        if (extraArea.isVisible())
            others += tavoui::measure (const_cast<Frame&> (extraArea), { cardWidthPx, -1 }).y + gap;

        return getHeight() - others;
    }

    // Settles everything the layout depends on before layoutChildren runs: texts, visible parts
    // and the Modal's own bounds. A dialog that is still open is first finished as cancelled, so
    // its callback is told.
    void Modal::open (Request newRequest, ResultCallback newOnResult)
    {
        if (isVisible())
            finish (false);

        // The old content leaves the area before the assignment below replaces the request that
        // holds it.
        if (request.extraContent != nullptr)
            extraArea.removeChildComponent (request.extraContent.get());

        request = std::move (newRequest);
        onResult = std::move (newOnResult);

        if (request.extraContent != nullptr)
            place (extraArea, *request.extraContent).width (fillSize).height (fitSize);
        extraArea.setVisible (request.extraContent != nullptr);

        confirmButton.setButtonText (request.confirmText);
        // Set on each opening because the button is shared, and a role left from a dangerous
        // request would otherwise carry over.
        FrameRef (&confirmButton).role (request.danger ? dangerRole : primaryRole);
        cancelButton.setButtonText (request.cancelText);
        // Without a cancel text there is no button, but Escape and a click beside the card still
        // end the dialog as not confirmed.
        cancelButton.setVisible (request.cancelText.isNotEmpty());

        textField.setVisible (request.showTextField);
        // No notification, so that filling in the initial text does not call the request's
        // onTextChange.
        textField.setText (request.text, juce::dontSendNotification);
        textField.setTextToShowWhenEmpty (request.placeholder, palette[8]);

        if (auto* parent = getParentComponent())
            setBounds (parent->getLocalBounds());

        toFront (false);
        setVisible (true);
        // Called directly because bounds equal to the old ones cause no resize, while texts and
        // visible parts may have changed. It must follow setBounds, as bodyLimit reads the Modal's
        // height.
        layoutChildren (*this);
        bodyScroller.setViewPosition (0, 0);
        repaint();

        if (request.showTextField)
        {
            // The focus is taken after setVisible, since JUCE gives it only to a component that is
            // showing.
            textField.grabKeyboardFocus();
            textField.selectAll();
        }
        else
        {
            grabKeyboardFocus();
        }

        if (onOpenChange)
            onOpenChange();
    }

    void Modal::finish (bool confirmed)
    {
        // A second call does nothing, so a result is reported at most once for each opening.
        if (! isVisible())
            return;

        setVisible (false);

        // Moved out first, so that the callback may open the next dialog
        auto callback = std::move (onResult);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        onResult = nullptr;
        // Read before any callback runs, because opening the next dialog overwrites the field.
        const auto text = textField.getText().trim();

        // The extra content is gone by the time the result callback runs, so the callback must not
        // reach into its components.
        if (request.extraContent != nullptr)
        {
            extraArea.removeChildComponent (request.extraContent.get());
            request.extraContent.reset();
        }

        request.onTextChange = nullptr;

        if (onOpenChange)
            onOpenChange();

        // Comes last because the callback may call open, which replaces the request and the state
        // used above.
        if (callback)
            callback (confirmed, text);
    }

    bool Modal::keyPressed (const juce::KeyPress& key)
    {
        if (hasNoModifiers (key))
        {
            if (key.getKeyCode() == juce::KeyPress::escapeKey)
                finish (false);
            else if (key.getKeyCode() == juce::KeyPress::returnKey)
                finish (true);
        }

        // Nothing reaches the components behind the dialog
        return true;
    }

    // Both the card's bounds and the event position are in the Modal's coordinates, so they
    // compare directly.
    void Modal::mouseDown (const juce::MouseEvent& event)
    {
        if (! card.getBounds().contains (event.getPosition()))
            finish (false);
    }

    void Modal::parentSizeChanged()
    {
        if (auto* parent = getParentComponent())
            setBounds (parent->getLocalBounds());
    }

    // Depth first, starting with root itself, and returns the first match or nullptr. Hidden
    // components are searched too, which is needed because a closed Modal is invisible.
    Modal* Modal::find (juce::Component& root)
    {
        if (auto* modal = dynamic_cast<Modal*> (&root))
            return modal;

        for (auto* child : root.getChildren())
            if (auto* found = find (*child))
                return found;

        return nullptr;
    }

    void Modal::alert (juce::Component& from, const juce::String& title, const juce::String& message)
    {
        // The search starts at the top-level component, so a Modal is found wherever it sits in
        // the same window.
        if (auto* modal = find (*from.getTopLevelComponent()))
        {
            Request r;
            r.title = title;
            r.body = message;
            r.confirmText = "OK";
            r.cancelText = {};
            // The empty cancel text leaves a single button, and finish skips the null callback.
            modal->open (std::move (r), nullptr);
            return;
        }

        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, message);
    }

    void Modal::confirm (juce::Component& from, const juce::String& title, const juce::String& body,
                         const juce::String& confirmText, std::function<void()> onConfirm)
    {
        if (auto* modal = find (*from.getTopLevelComponent()))
        {
            Request r;
            r.title = title;
            r.body = body;
            r.confirmText = confirmText;
            r.cancelText = "CANCEL";
            r.danger = true;
            // onConfirm runs only on confirmation; cancelling reports nothing to the caller.
            modal->open (std::move (r), [onConfirm = std::move (onConfirm)] (bool confirmed, juce::String)
            {
                if (confirmed && onConfirm)
                    onConfirm();
            });
            return;
        }

        // Without a dialog of ours in reach the user is still asked, never passed over
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon, title, body, confirmText, "CANCEL", nullptr,
                                            juce::ModalCallbackFunction::create ([onConfirm = std::move (onConfirm)] (int result)
                                            {
                                                // JUCE passes 1 for the OK button and 0 for cancel.
                                                if (result == 1 && onConfirm)
                                                    onConfirm();
                                            }));
    }
}
