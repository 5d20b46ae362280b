// Runs a link host with the usbmuxd backend alone and prints its status lines whenever they change, until the
// given text appears in them or the time is up. Usage: usblink_probe <text> <seconds>. Exit code 0 when found.

#include <gd_usblink/Host.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const juce::String wanted (argv[1]);
    const auto seconds = juce::String (argv[2]).getIntValue();

    gd_usblink::HostSettings settings;
    settings.localHello = { "probe", "Linux", "GLIMMERDOVE", "0.8.3" };
    settings.useUsbmux = true;
    settings.useLoopbackTcp = false;
    settings.linkOptions = { 250, 3000, 0 };

    gd_usblink::Host host (settings);
    host.start();

    juce::StringArray last;
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto lines = host.getStatusLines();

        if (lines != last)
        {
            std::cout << lines.joinIntoString ("\n") << "\n--" << std::endl;
            last = lines;
        }

        if (lines.contains (wanted))
        {
            host.stop();
            return 0;
        }

        juce::Thread::sleep (20);
    }

    host.stop();
    return 1;
}
