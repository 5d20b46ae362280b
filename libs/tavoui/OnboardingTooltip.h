#pragma once

#include "OnboardingStep.h"

#include <functional>

namespace tavoui
{
    // The card of a tour step: title, step counter, explanation, optional app-store codes and a note, and the
    // "Next" and "Skip" buttons
    class OnboardingTooltip : public juce::Component
    {
    public:
        OnboardingTooltip();
        ~OnboardingTooltip() override;

        void paint (juce::Graphics& g) override;
        void resized() override;

        void setStep (const OnboardingStep& step, int index, int count);

        std::function<void()> onNext = [] {};
        std::function<void()> onSkip = [] {};

        // The height the card's content needs at the card's width, with the button row below it
        int neededHeight (int width) const;

        const juce::String& getCounterText() const noexcept { return counter; }
        juce::TextButton& getNextButton() noexcept { return nextButton; }
        juce::TextButton& getSkipButton() noexcept { return skipButton; }
        bool isNextVisible() const noexcept { return nextVisible; }
        bool isSkipVisible() const noexcept { return skipVisible; }

        static constexpr int inset = 16;
        static constexpr int buttonRowHeight = 32;

    private:
        // Where the text and the note begin and where the content ends, at a width
        struct ContentLayout
        {
            int codesTop = 0, textTop = 0, noteTop = 0, bottom = 0;
        };

        ContentLayout layoutContent (int width, int codeBox) const;

        // The side of the two codes: less than their full size in a card shorter than its content needs
        int codeBoxHeight() const;

        juce::String title, text, note, counter;
        bool showAppCodes = false, nextVisible = true, skipVisible = true;
        juce::TextButton nextButton { "Next" }, skipButton { "Skip" };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnboardingTooltip)
    };

    // The images the card shows on app-store steps: two square codes and two store badges
    struct AppStoreArt
    {
        juce::Image appStoreCode, playStoreCode, appStoreBadge, playStoreBadge;
    };

    // Made once on first use. No store artwork ships with this build: each image is a plain placeholder of the
    // artwork's size that says what it stands for.
    const AppStoreArt& appStoreArt();
}
