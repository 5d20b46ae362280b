/*
 * Paints an update banner and moves it with the desktop's shared animator between a place above
 * the owner's top edge and a slot one height lower. slideIn and dismiss both shift the current
 * bounds by one height, so a completed slideIn followed by one dismiss brings the banner back to
 * its start. A click on the banner runs onClick, while the close button goes straight to dismiss.
 */
#include "NotificationPrompter.h"

#include "Fonts.h"

namespace tavoui
{
    namespace notification_prompter_detail
    {
        constexpr juce::uint32 bannerColour = 0xFF3384C0;
        constexpr int closeButtonWidthPx = 48;

        void slide (juce::Component& c, juce::Rectangle<int> to, int ms)
        {
            // Returns at once and the component moves on later timer ticks, fully opaque at the
            // end and without a proxy component.
            juce::Desktop::getInstance().getAnimator().animateComponent (&c, to, 1.0f, ms, false, 1.0, 1.0);
        }
    }

    using namespace notification_prompter_detail;

    // The close button only stores the reference, so passing *this during construction is fine.
    // addChildComponent leaves the visibility alone, which keeps the banner hidden until slideIn.
    NotificationPrompter::NotificationPrompter (juce::Component& ownerComponent)
        : closeButton (*this)
    {
        addAndMakeVisible (closeButton);
        setVisible (false);
        setBounds (0, -heightPx, widthPx, heightPx);
        ownerComponent.addChildComponent (this);
    }

    NotificationPrompter::~NotificationPrompter()
    {
        // False leaves the banner where it is rather than jumping to the end of the slide.
        juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
    }

    void NotificationPrompter::paint (juce::Graphics& g)
    {
        g.setColour (juce::Colour (bannerColour));
        g.fillRect (getLocalBounds().toFloat().reduced (0.25f));
        g.setColour (juce::Colours::white);
        g.setFont (font (2, false));
        g.drawText (message, getLocalBounds(), juce::Justification::centred, true);
    }

    void NotificationPrompter::resized()
    {
        // At the full width of 1216 the button starts at x 1168; a banner narrower than 48 is
        // covered by it completely.
        const int w = std::min (getWidth(), closeButtonWidthPx);
        closeButton.setBounds (getWidth() - w, 0, w, getHeight());
    }

    void NotificationPrompter::mouseUp (const juce::MouseEvent&)
    {
        if (onClick)
            onClick();
    }

    void NotificationPrompter::slideIn (const juce::String& version)
    {
        message = "New version available. Download version " + version;
        // Replaces whatever onClick held before. onOpen is read at the click, so it may be set
        // after this call.
        onClick = [this]
        {
            if (onOpen)
                onOpen();
            dismiss();
        };

        setVisible (true);
        repaint();
        slide (*this, getBounds().translated (0, heightPx), slideInMs);
        shown = true;
    }

    void NotificationPrompter::dismiss()
    {
        // The shown flag drops as the slide starts, not when it ends. The component stays visible
        // in JUCE's terms and is hidden only by its position.
        slide (*this, getBounds().translated (0, -heightPx), slideOutMs);
        shown = false;
    }

    NotificationPrompter::CloseButton::CloseButton (NotificationPrompter& p)
        : prompter (p)
    {
    }

    void NotificationPrompter::CloseButton::paint (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        g.setFont (font (2, false));
        g.drawText ("x", getLocalBounds(), juce::Justification::centred, true);
    }

    void NotificationPrompter::CloseButton::mouseEnter (const juce::MouseEvent&)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    void NotificationPrompter::CloseButton::mouseExit (const juce::MouseEvent&)
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }

    void NotificationPrompter::CloseButton::mouseUp (const juce::MouseEvent&)
    {
        prompter.dismiss();
    }
}
