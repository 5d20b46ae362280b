#include "SessionRooms.h"

#include "Diagnostics.h"

#include <cstdlib>

namespace gd_networking
{

namespace
{
    juce::SpinLock flagFileLock;
    juce::File flagFileOverride;
}

juce::File SessionRooms::getSettingsFolder()
{
    // The user's configuration folder as the XDG rules name it. Without
    // either variable there is no folder of this user's to keep the switch
    // in: the switch then reads as off and nothing is written, rather than a
    // file appearing in whatever folder a host happens to run in.
    const auto absolute = [] (const char* name)
    {
        const auto* value = std::getenv (name);
        const auto text = value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
        return text.startsWithChar ('/') ? juce::File (text) : juce::File();
    };

    if (const auto configHome = absolute ("XDG_CONFIG_HOME"); configHome != juce::File())
        return configHome;

    if (const auto home = absolute ("HOME"); home != juce::File())
        return home.getChildFile (".config");

    return {};
}

juce::File SessionRooms::getFlagFile()
{
    {
        const juce::SpinLock::ScopedLockType lock (flagFileLock);

        if (flagFileOverride != juce::File())
            return flagFileOverride;
    }

    const auto settings = getSettingsFolder();

    if (settings == juce::File())
        return {};

    return settings.getChildFile ("GLIMMERDOVE").getChildFile ("session rooms enabled.txt");
}

void SessionRooms::setFlagFileForTesting (const juce::File& file)
{
    const juce::SpinLock::ScopedLockType lock (flagFileLock);
    flagFileOverride = file;
}

bool SessionRooms::isEnabled()
{
    const auto flag = getFlagFile();
    return flag != juce::File() && flag.loadFileAsString().trim() == "1";
}

bool SessionRooms::setEnabled (bool on)
{
    const auto flag = getFlagFile();
    return flag != juce::File() && Diagnostics::replaceFileContent (flag, on ? "1" : "0");
}

SessionRooms::Watcher::Watcher (std::function<void (bool)> callback)
    : onChange (std::move (callback)), lastKnown (SessionRooms::isEnabled())
{
    startTimer (pollIntervalMs);
}

SessionRooms::Watcher::~Watcher()
{
    stopTimer();
}

void SessionRooms::Watcher::poll()
{
    const auto enabled = SessionRooms::isEnabled();

    if (enabled == lastKnown)
        return;

    lastKnown = enabled;

    if (onChange != nullptr)
        onChange (enabled);
}

} // namespace gd_networking
