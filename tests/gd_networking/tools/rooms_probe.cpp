// Watches the session-rooms switch as a running program does and says every change it sees.
//
// Prints "ready on|off" once its watcher has read the flag, then "changed on|off" for each change, and ends
// when its standard input closes or after 20 seconds.

#include <gd_networking/SessionRooms.h>

#include <cstdio>
#include <thread>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto* mm = juce::MessageManager::getInstance();

    gd_networking::SessionRooms::Watcher watcher ([] (bool on)
    {
        std::printf ("changed %s\n", on ? "on" : "off");
        std::fflush (stdout);
    });

    std::printf ("ready %s\n", watcher.getLastKnown() ? "on" : "off");
    std::fflush (stdout);

    std::thread stdinWatch ([mm]
    {
        while (std::fgetc (stdin) != EOF) {}
        mm->stopDispatchLoop();
    });
    stdinWatch.detach();

    juce::Timer::callAfterDelay (20000, [mm] { mm->stopDispatchLoop(); });
    mm->runDispatchLoop();
    return 0;
}
