// Another host's settings, changed and saved again and again while the test's host saves its own: waits until the
// start file exists, then sets the keys <prefix>0 up to <prefix><count - 1> one after the other and saves after
// each, as the editor does after every change of a setting. The settings folder is the user's, as the plug-in finds
// it (XDG_CONFIG_HOME). Returns 0 when every save reported success.
//
//   settings_save_probe <start file> <key prefix> <count>
#include <model/Settings.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: settings_save_probe <start file> <key prefix> <count>\n");
        return 2;
    }

    const juce::File start (juce::String::fromUTF8 (argv[1]));
    const auto prefix = juce::String::fromUTF8 (argv[2]);
    const auto count = std::atoi (argv[3]);

    constexpr int startWaitMs = 20000;

    for (int waited = 0; ! start.existsAsFile(); ++waited)
    {
        if (waited >= startWaitMs)
            return 3;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    auto allSaved = true;

    {
        Settings settings;

        for (int i = 0; i < count; ++i)
        {
            settings.tree.setProperty (prefix + juce::String (i), i, nullptr);
            allSaved = settings.save() && allSaved;
        }
    }

    return allSaved ? 0 : 1;
}
