/*
 * Lays out and draws a tour step's card, so that the height it asks for and the text it paints
 * come from the same measurements. setStep copies the step's strings and flags, and neededHeight,
 * resized and paint read only these copies, so it has to run before the height is asked for.
 * layoutContent does the measuring: neededHeight calls it with full-size codes, paint with the
 * size codeBoxHeight has left them. Clicks leave through onNext and onSkip; the card never changes
 * step itself.
 */
#include "OnboardingTooltip.h"

#include "CallOut.h"
#include "FrameRef.h"
#include "Fonts.h"
#include "Icons.h"
#include "Theme.h"

namespace tavoui
{
    namespace onboarding_tooltip_detail
    {
        constexpr float cardCornerPx = 6.0f;
        constexpr int titleHeightPx = 24;
        constexpr int sectionGapPx = 8;
        constexpr int codeBoxPx = 120;
        constexpr int badgeWidthPx = 150;
        constexpr int badgeHeightPx = 40;
        constexpr int firstBaselinePx = 14;
        constexpr int buttonWidthPx = 100;
        constexpr int codeSizePx = 1280;
        constexpr int badgeArtWidthPx = 479;
        constexpr int badgeArtHeightPx = 142;

        // A square code's placeholder: the three corner marks of such codes around the name of what belongs there
        juce::Image codePlaceholder (const juce::String& label)
        {
            juce::Image image (juce::Image::RGB, codeSizePx, codeSizePx, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            g.setColour (juce::Colours::black);
            // The marks are 280 px wide and start at (160, 160), (840, 160) and (160, 840). Each
            // is a black square holding a 200 px white one and a 120 px black one, and each round
            // ends on black, which the next mark and the label rely on.
            constexpr int mark = 7 * 40, quiet = 4 * 40;
            for (auto corner : { juce::Point<int> (quiet, quiet), juce::Point<int> (codeSizePx - quiet - mark, quiet),
                                 juce::Point<int> (quiet, codeSizePx - quiet - mark) })
            {
                g.fillRect (corner.x, corner.y, mark, mark);
                g.setColour (juce::Colours::white);
                g.fillRect (corner.x + 40, corner.y + 40, mark - 80, mark - 80);
                g.setColour (juce::Colours::black);
                g.fillRect (corner.x + 80, corner.y + 80, mark - 160, mark - 160);
            }
            g.setFont (juce::Font (embeddedBoldTypeface()).withHeight (120.0f));
            // Between the corner marks
            g.drawFittedText (label, juce::Rectangle<int> (quiet, quiet + mark + 40, codeSizePx - 2 * quiet, codeSizePx - 2 * (quiet + mark + 40)),
                              juce::Justification::centred, 2);
            return image;
        }

        juce::Image badgePlaceholder (const juce::String& label)
        {
            // ARGB and cleared, so that the card shows through outside the rounded corners.
            juce::Image image (juce::Image::ARGB, badgeArtWidthPx, badgeArtHeightPx, true);
            juce::Graphics g (image);
            g.setColour (juce::Colours::black);
            g.fillRoundedRectangle (image.getBounds().toFloat(), 20.0f);
            g.setColour (juce::Colour (0xFFA6A6A6));
            g.drawRoundedRectangle (image.getBounds().toFloat().reduced (2.0f), 18.0f, 3.0f);
            g.setColour (juce::Colours::white);
            g.setFont (juce::Font (embeddedBoldTypeface()).withHeight (56.0f));
            g.drawText (label, image.getBounds(), juce::Justification::centred, false);
            return image;
        }

        // Keeps the image's proportions: a 479 by 142 badge in a 150 by 40 box comes out about 135
        // px wide. That is why paint can let the two badge boxes overlap by 6 px and still show a
        // gap between the badges.
        void drawCentred (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> box)
        {
            g.drawImageWithin (image, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                               juce::RectanglePlacement::centred);
        }
    }

    using namespace onboarding_tooltip_detail;

    const AppStoreArt& appStoreArt()
    {
        static const AppStoreArt art { codePlaceholder ("App Store code"), codePlaceholder ("Google Play code"),
                                       badgePlaceholder ("App Store"), badgePlaceholder ("Google Play") };
        return art;
    }

    OnboardingTooltip::OnboardingTooltip()
    {
        addAndMakeVisible (nextButton);
        addAndMakeVisible (skipButton);
        FrameRef (&nextButton).role (2);
        FrameRef (&skipButton).role (3);
        // The callbacks are looked up at the click, so they can be replaced at any time, but not
        // with an empty std::function, which throws when called.
        nextButton.onClick = [this] { onNext(); };
        skipButton.onClick = [this] { onSkip(); };
    }

    OnboardingTooltip::~OnboardingTooltip() = default;

    void OnboardingTooltip::setStep (const OnboardingStep& step, int index, int count)
    {
        title = step.title;
        text = step.text;
        note = step.note;
        counter = juce::String (index + 1) + " / " + juce::String (count);

        const bool last = index == count - 1;
        showAppCodes = step.showAppCodes;
        // A step that ends by itself still gets this button if it brings its own text. On the last
        // step Skip gives way to it, but stays when there is no such button, so that the card can
        // be closed by hand.
        nextVisible = step.isNextStep() || step.nextText.isNotEmpty();
        skipVisible = step.showSkip && ! (last && nextVisible);

        nextButton.setVisible (nextVisible);
        skipButton.setVisible (skipVisible);
        nextButton.setButtonText (step.nextText.isNotEmpty() ? step.nextText : last ? "Finish" : "Next");

        // Comes after the flags, because it reads nextVisible, and is called directly, because a
        // new step may leave the card's size unchanged.
        resized();
        repaint();
    }

    // Puts the button row at the bottom inside the inset. A card of 400 by 200 has the row at y
    // 152 to 184, Skip at x 16 to 116 and Next at 284 to 384. In a narrow card Skip takes its
    // width first and Next gets the rest: with 150 px inside, 100 and 50.
    void OnboardingTooltip::resized()
    {
        const int iw = std::max (getWidth() - 2 * inset, 0);
        const int ih = std::max (getHeight() - 2 * inset, 0);
        const int rowY = ih + inset - std::min (ih, buttonRowHeight);
        const int rowH = std::min (ih, buttonRowHeight);

        const int skipWidth = std::min (iw, buttonWidthPx);
        skipButton.setBounds (inset, rowY, skipWidth, rowH);

        if (nextVisible)
        {
            const int w2 = std::min (iw - skipWidth, buttonWidthPx);
            nextButton.setBounds (iw + inset - w2, rowY, w2, rowH);
        }
    }

    // Stacks title, codes, text and note from the top and returns where each begins. Text starts
    // at y 48, or at 224 with codes of 120 px. Fonts, widths and baselines here must match those
    // in paint, or the text would wrap differently from what was measured.
    OnboardingTooltip::ContentLayout OnboardingTooltip::layoutContent (int width, int codeBox) const
    {
        const int iw = std::max (width - 2 * inset, 0);
        ContentLayout layout;
        int y = inset + titleHeightPx + sectionGapPx;

        layout.codesTop = y;
        if (showAppCodes)
            y += codeBox + sectionGapPx + badgeHeightPx + sectionGapPx;

        layout.textTop = y;
        juce::GlyphArrangement laidOut;
        laidOut.addJustifiedText (font (2, false), text, (float) inset, (float) (y + firstBaselinePx), (float) iw, juce::Justification::left);
        // An empty text has no glyphs to bound and would give a bottom of 0, putting the note over
        // the title, so y stands in.
        const int textBottom = text.isEmpty() ? y : (int) std::ceil (laidOut.getBoundingBox (0, -1, true).getBottom());
        layout.noteTop = textBottom;
        layout.bottom = textBottom;

        if (note.isNotEmpty())
        {
            juce::GlyphArrangement noteLaidOut;
            noteLaidOut.addJustifiedText (font (2, false), note, (float) (inset + 24), (float) (textBottom + 22),
                                          (float) std::max (iw - 24, 0), juce::Justification::left);
            // The icon ends 26 px below the text, which can be lower than a one-line note, so the
            // larger of the two counts.
            layout.bottom = std::max (textBottom + 26, (int) std::ceil (noteLaidOut.getBoundingBox (0, -1, true).getBottom()));
        }

        return layout;
    }

    // Adds the gap, the button row and the bottom inset, 56 px in all: content ending at 90 needs
    // a card of 146.
    int OnboardingTooltip::neededHeight (int width) const
    {
        return layoutContent (width, codeBoxPx).bottom + sectionGapPx + buttonRowHeight + inset;
    }

    // Measures with full-size codes, so the result doesn't depend on itself. A card of 400 px
    // whose content needs 450 lacks 50, which leaves codes of 70; a taller card keeps 120, and one
    // lacking 120 or more gets 0.
    int OnboardingTooltip::codeBoxHeight() const
    {
        // What the card lacks comes out of the codes, so that the text and the note stay clear of the buttons
        const int lacking = neededHeight (getWidth()) - getHeight();
        return juce::jlimit (0, codeBoxPx, codeBoxPx - lacking);
    }

    void OnboardingTooltip::paint (juce::Graphics& g)
    {
        const int iw = std::max (getWidth() - 2 * inset, 0);
        const int ih = std::max (getHeight() - 2 * inset, 0);
        const int codeBox = codeBoxHeight();
        const auto layout = layoutContent (getWidth(), codeBox);

        fillPanel (g, getLocalBounds().toFloat(), cardCornerPx);

        g.setColour (palette[6]);
        g.setFont (font (1, true));
        g.drawText (title, juce::Rectangle<int> (inset, inset, iw, std::min (ih, titleHeightPx)), juce::Justification::centredLeft, true);

        g.setColour (palette[7]);
        g.setFont (font (3, false));
        // Shares the button row, centred between Skip and Next.
        g.drawText (counter, juce::Rectangle<int> (inset, ih + inset - std::min (ih, buttonRowHeight), iw, std::min (ih, buttonRowHeight)),
                    juce::Justification::centred, false);

        if (showAppCodes)
        {
            const auto& art = appStoreArt();
            const int c = inset + iw / 2;
            int y = layout.codesTop;
            const int codeHeight = std::min (codeBox, std::max (getHeight() - y, 0));
            // The codes shrink from 1280 px to 120 or less, where coarse resampling would break up
            // their edges.
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            drawCentred (g, art.appStoreCode, { c - 132, y, codeBoxPx, codeHeight });
            drawCentred (g, art.playStoreCode, { c + 12, y, codeBoxPx, codeHeight });
            y += codeHeight + sectionGapPx;
            drawCentred (g, art.appStoreBadge, { c - 147, y, badgeWidthPx, badgeHeightPx });
            drawCentred (g, art.playStoreBadge, { c - 3, y, badgeWidthPx, badgeHeightPx });
        }

        g.setColour (palette[6]);
        g.setFont (font (2, false));
        // The y passed is the first line's baseline, not its top, hence the same 14 px offset as
        // in layoutContent.
        g.drawMultiLineText (text, inset, layout.textTop + firstBaselinePx, iw, juce::Justification::left);

        if (note.isNotEmpty())
        {
            const int b = layout.noteTop;
            g.setColour (palette[7]);
            drawIcon (g, "wifi", juce::Rectangle<float> ((float) inset, (float) (b + 10), 16.0f, 16.0f));
            g.setColour (palette[6]);
            g.drawMultiLineText (note, inset + 24, b + 22, std::max (iw - 24, 0), juce::Justification::left);
        }
    }
}
