#pragma once

#include <juce_events/juce_events.h>

#include <iostream>
#include <string>
#include <thread>

namespace probe_tools
{
    /** Runs the message loop of a probe program while a thread reads its commands from standard input, one a
        line, and hands each to the probe on the message thread. Ends after "quit" or at the end of the input. */
    template <typename Probe>
    void runCommandLoop (Probe& probe)
    {
        auto* probePointer = &probe;

        std::thread input ([probePointer]
        {
            std::string line;

            while (std::getline (std::cin, line))
            {
                const juce::String text (line);
                juce::MessageManager::callAsync ([probePointer, text] { probePointer->command (text); });

                if (text.trim() == "quit")
                    return;
            }

            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });

        juce::MessageManager::getInstance()->runDispatchLoop();

        // The reader may sit in getline for good; the process ends without waiting for it
        input.detach();
    }
}
