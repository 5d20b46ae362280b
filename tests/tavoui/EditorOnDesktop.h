#pragma once

#include <tavoui/TavoLookAndFeel.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <memory>

namespace tavoui_test
{
    // A test editor shown in a window of the display, with real mouse and key events sent through its peer
    template <typename Editor>
    struct EditorOnDesktop : testing::Test
    {
        tavoui::TavoLookAndFeel lookAndFeel;
        std::unique_ptr<Editor> editor;
        juce::int64 eventTime = 0;

        void showEditor (juce::Rectangle<int> bounds)
        {
            // The framework's own fonts (a fallback box's among them) resolve through the default look-and-feel
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            editor = std::make_unique<Editor>();
            editor->setBounds (bounds);
            editor->addToDesktop (0);
            editor->setVisible (true);
            editor->toFront (true);
            tavo_test::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);
            eventTime = juce::Time::currentTimeMillis();
        }

        void TearDown() override
        {
            // The pointer leaves the window, so that it hovers over nothing the next test shows
            if (editor != nullptr && editor->getPeer() != nullptr)
                mouse ({ -2000.0f, -2000.0f }, {});
            tavo_test::runMessageLoopFor (20);
            juce::ModifierKeys::currentModifiers = {};
            editor.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        void mouse (juce::Point<float> position, juce::ModifierKeys mods)
        {
            eventTime += 20;
            // Keys held come from the keyboard's own state, which the injected event stands for here
            juce::ModifierKeys::currentModifiers = mods;
            editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                                 juce::MouseInputSource::defaultPressure,
                                                 juce::MouseInputSource::defaultOrientation, eventTime);
        }

        void move (juce::Point<float> p) { mouse (p, {}); }

        void click (juce::Point<float> p)
        {
            mouse (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
            mouse (p, {});
            tavo_test::runMessageLoopFor (10);
            eventTime += 500;   // never a double click
        }

        // Text fields hand Return and Escape on through a message of their own
        void key (const juce::KeyPress& k)
        {
            editor->getPeer()->handleKeyPress (k);
            tavo_test::runMessageLoopFor (30);
        }

        juce::Point<float> centreOf (juce::Component& c)
        {
            return editor->getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat());
        }

        juce::Image shot()
        {
            return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        }
    };
}
