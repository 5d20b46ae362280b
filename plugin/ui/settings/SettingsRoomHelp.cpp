// The HELP page: one section per tour topic (its written steps once its tour was done) and the user guide.

#include "SettingsRoom.h"

#include <core/Constants.h>
#include <tavoui/Fonts.h>
#include <tavoui/Layout.h>
#include <tavoui/Modal.h>
#include <tavoui/Theme.h>
#include <tavoui/Tour.h>

namespace
{
    // The card is 140 px square around a 128 px image, which leaves a 6 px border. A stride of 172
    // puts 32 px between the two cards, and the height of 168 holds the label, which ends at 148 +
    // 16 = 164.
    constexpr int codeCardPx = 140;
    constexpr int codeImagePx = 128;
    constexpr int codeStridePx = 172;
    constexpr int codesHeightPx = 168;


    /** A numbered step: its number beside its text */
    class HelpStep final : public tavoui::Frame
    {
    public:
        // The number sits in a fixed 16 px column and the text takes the remaining width, so
        // wrapped lines stay clear of the number. The text's height sets the height of the row.
        HelpStep (int stepNumber, const juce::String& text) : number (stepNumber)
        {
            using namespace tavoui;
            frame (*this).row().gap (2).flush (true).align (Align::start, Align::start);
            // With both flags false, neither the step nor its children take the mouse, so clicks
            // reach whatever lies behind.
            setInterceptsMouseClicks (false, false);
            numberFrame.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
            {
                g.setColour (SettingsRoom::paletteColour (9));
                g.setFont (tavoui::font (2, true));
                g.drawText (juce::String (number), area, juce::Justification::topLeft, false);
            };
            place (*this, numberFrame).width (fixedSize (16)).height (fixedSize (18));
            prose.setText (text, 7);
            place (*this, prose).width (fillSize).height (fitSize);
        }

    private:
        int number;
        tavoui::Frame numberFrame;
        SettingsRoom::Prose prose;
    };

    /** The two scannable codes that lead to the companion app's store pages */
    class AppCodes final : public tavoui::Frame
    {
    public:
        // The pointer must lead to at least two images. They are copied here, so a later change to
        // the caller's array does not reach the cards.
        explicit AppCodes (const juce::Image* images) : codes { images[0], images[1] }
        {
            // A width that is not positive means none was offered; 400 then leaves room for both
            // cards, which need 172 + 140 = 312.
            onMeasure = [] (tavoui::SizeHint hint) { return juce::Point<int> (hint.width > 0 ? hint.width : 400, codesHeightPx); };
            onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area)
            {
                const char* labels[] { "iPhone / iPad", "Android" };
                auto cx = area.getX();
                const auto y = area.getY();

                for (int i = 0; i < 2; ++i)
                {
                    g.setColour (juce::Colours::white);
                    g.fillRoundedRectangle (juce::Rectangle<int> (cx, y, codeCardPx, codeCardPx).toFloat(), 6.0f);

                    // An image that failed to load leaves a blank white card, still with its label
                    // below.
                    if (codes[i].isValid())
                    {
                        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                        g.drawImageWithin (codes[i], cx + 6, y + 6, codeImagePx, codeImagePx,
                                           juce::RectanglePlacement::centred);
                    }

                    g.setColour (SettingsRoom::paletteColour (7));
                    g.setFont (juce::Font (tavoui::embeddedTypeface()).withHeight (13.2f));
                    g.drawText (labels[i], cx, y + 148, codeCardPx, 16, juce::Justification::centred, false);
                    cx += codeStridePx;
                }
            };
        }

    private:
        juce::Image codes[2];
    };
}

// Topics are appended in catalogue order, so a position in topics is also the index given to
// isTourDone and onStartTour. Nothing is cleared first, so a second call would add the sections
// again.
void SettingsRoom::buildHelpPage()
{
    using namespace tavoui;
    frame (helpColumn).column().gap (2).flush (true).align (Align::start, Align::start);

    // The store codes are installed beside the user guide; without them the cards show empty
    for (int i = 0; i < 2; ++i)
    {
        // An unset callback yields an empty File, the same as having no folder, and the images
        // then stay invalid.
        const auto folder = services.getFactoryLibraryFolder ? services.getFactoryLibraryFolder() : juce::File();

        if (folder != juce::File())
            appCodeImages[i] = juce::ImageCache::getFromFile (folder.getChildFile (i == 0 ? "appCodeApple.png" : "appCodeAndroid.png"));
    }

    const auto& catalogue = tavoui::tourCatalogue();

    for (size_t i = 0; i < catalogue.size(); ++i)
    {
        const auto& topic = catalogue[i];
        // Entries live on the heap because their frames and buttons are handed to the layout by
        // reference. Growing the vector moves the pointers but leaves the entries where they are.
        topics.push_back (std::make_unique<TopicEntry>());
        auto& entry = *topics.back();
        const auto index = (int) i;

        // The done state is asked for when the predicate runs, not stored at build time. Without
        // an isTourDone callback the topic counts as not done.
        addSection (helpColumn, entry.body, entry.header, topic.title.toUpperCase(), helpAccordion,
                    [this, index] { return isTourDone && isTourDone (index); });

        entry.description.setText (topic.description, 7);
        placeText (entry.body, entry.description);

        // One pair of cards goes below the last step, however many steps ask for it.
        auto hasCodes = false;

        for (size_t s = 0; s < topic.steps.size(); ++s)
        {
            entry.steps.push_back (std::make_unique<HelpStep> ((int) s + 1, topic.steps[s].text));
            place (entry.body, *entry.steps.back()).width (fillSize).height (fitSize);
            hasCodes = hasCodes || topic.steps[s].showAppCodes;
        }

        if (hasCodes)
        {
            entry.codes = std::make_unique<AppCodes> (appCodeImages);
            place (entry.body, *entry.codes).width (fillSize).height (fitSize);
        }

        FrameRef (&entry.tourButton).role (2);
        entry.tourButton.setButtonText ("START THE TOUR");
        entry.tourButton.setTooltip ("Walk through it on TAVO itself, step by step");
        entry.tourButton.onClick = [this, index]
        {
            if (onStartTour)
                onStartTour (index);
        };
        placeActionRow (entry.body, entry.buttonRow, { &entry.tourButton });
    }

    // The guide belongs to no tour, so its section gets an empty done predicate.
    addSection (helpColumn, guideBody, guideHeader, "USER GUIDE", helpAccordion, {});
    guideText.setText ("Everything about TAVO in one document: every panel, gesture and setting, explained step by step.", 7);
    placeText (guideBody, guideText);
    FrameRef (&userGuideButton).role (2);
    userGuideButton.setTooltip ("Open the user guide (PDF)");
    userGuideButton.onClick = [this] { openUserGuide(); };
    placeActionRow (guideBody, guideRow, { &userGuideButton });
}

// Until a topic's tour is done, its description, steps and codes are hidden and its button
// remains. The method relies on topics having the catalogue's order, and it does not call
// layoutRoom() itself.
void SettingsRoom::refreshTourButtons()
{
    for (size_t i = 0; i < topics.size(); ++i)
    {
        auto& entry = *topics[i];
        const auto done = isTourDone && isTourDone ((int) i);

        entry.description.setVisible (done);

        for (auto& step : entry.steps)
            step->setVisible (done);

        if (entry.codes != nullptr)
            entry.codes->setVisible (done);

        const juce::String text (done ? "RESTART THE TOUR" : "START THE TOUR");

        if (entry.tourButton.getButtonText() != text)
        {
            entry.tourButton.setButtonText (text);
            entry.tourButton.repaint();
        }

        // The header is repainted even if the button text stayed the same, because its done state
        // is read through a callback and not pushed to it.
        entry.header.repaint();
    }
}

// Opening needs a folder, an existing file and a services.open that reports success. If one of
// these is lacking, opened stays false and the alert names the place.
void SettingsRoom::openUserGuide()
{
    const auto folder = services.getFactoryLibraryFolder ? services.getFactoryLibraryFolder() : juce::File();
    const auto path = folder == juce::File() ? juce::File() : folder.getChildFile (Constants::userGuideFileName);
    // Without a folder there is no path to show, so the alert falls back to the bare file name.
    const auto fullPath = path == juce::File() ? Constants::userGuideFileName : path.getFullPathName();

    auto opened = false;

    if (path != juce::File() && path.existsAsFile() && services.open)
        opened = services.open (fullPath);

    if (! opened)
        tavoui::Modal::alert (*this, "User guide", "It wouldn't open from here. It is at " + fullPath);
}
