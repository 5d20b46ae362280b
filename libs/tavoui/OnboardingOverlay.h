#pragma once

#include "OnboardingTooltip.h"

#include <vector>

namespace tavoui
{
    // Where a tour card of the given height goes in an overlay of width by height: beside the target (below,
    // above, left, right, the first that keeps clear of the target grown by 8 px, else the one that covers least),
    // or centred when there is no target
    juce::Rectangle<int> placeTourCard (juce::Rectangle<int> target, int overlayWidth, int overlayHeight, int cardHeight);

    // 450 px with app codes and a note, 400 with app codes, else 200
    int tourCardHeight (bool showAppCodes, bool hasNote);

    constexpr int tourCardWidth = 400;

    // Plays a tour over the editor: dims everything but a hole around the step's target, shows the step's card
    // beside it, and moves on with "Next" or when the step's condition holds (checked every 100 ms). Message thread.
    class OnboardingOverlay : public juce::Component,
                              private juce::Timer,
                              private juce::Button::Listener
    {
    public:
        using Step = OnboardingStep;

        // What the steps' kinds refer to: three components (the third a button) and a condition, none owned
        struct Context
        {
            juce::Component* first = nullptr;
            juce::Component* second = nullptr;
            juce::Button* button = nullptr;
            std::function<bool()> condition;
        };

        explicit OnboardingOverlay (Context context);
        ~OnboardingOverlay() override;

        bool hitTest (int x, int y) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

        void start (std::vector<Step> steps);
        void next();
        void skip();

        bool isRunning() const noexcept { return running; }
        int getCurrentStep() const noexcept { return currentStep; }
        const Step* getStep() const;
        OnboardingTooltip& getTooltip() noexcept { return tooltip; }

        std::function<void()> onClosed;
        std::function<void()> onFinished;

        static constexpr int timerIntervalMs = 100;
        static constexpr int holeMarginPx = 8;

        // The timer's work, also for benchmarks and tests that drive it directly
        void timerCallback() override;

    private:
        void buttonClicked (juce::Button*) override;

        void showCurrentStep();
        void layoutStep();
        int cardHeightFor (const Step& step) const;
        void end();
        void listenToButton (bool shouldListen);
        bool conditionHolds (const Step& step) const;
        juce::Rectangle<int> targetOf (const Step& step);
        bool validStep() const noexcept { return currentStep >= 0 && currentStep < (int) steps.size(); }

        std::vector<Step> steps;
        int currentStep = 0;
        bool running = false;
        bool doneOnShow = false;
        bool listeningToButton = false;
        bool targetButtonClicked = false;

        // The context's components are watched, so that one destroyed mid-step is a step without a target
        juce::Component::SafePointer<juce::Component> firstTarget, secondTarget;
        juce::Component::SafePointer<juce::Button> targetButton;
        std::function<bool()> condition;
        OnboardingTooltip tooltip;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnboardingOverlay)
    };
}
