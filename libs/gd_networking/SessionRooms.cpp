#include "SessionRooms.h"

#include "Diagnostics.h"

namespace gd_networking
{

namespace
{
    juce::SpinLock flagFileLock;
    juce::File flagFileOverride;
}

juce::File SessionRooms::getFlagFile()
{
    {
        const juce::SpinLock::ScopedLockType lock (flagFileLock);

        if (flagFileOverride != juce::File())
            return flagFileOverride;
    }

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("GLIMMERDOVE")
               .getChildFile ("session rooms enabled.txt");
}

void SessionRooms::setFlagFileForTesting (const juce::File& file)
{
    const juce::SpinLock::ScopedLockType lock (flagFileLock);
    flagFileOverride = file;
}

bool SessionRooms::isEnabled()
{
    return getFlagFile().loadFileAsString().trim() == "1";
}

bool SessionRooms::setEnabled (bool on)
{
    return Diagnostics::replaceFileContent (getFlagFile(), on ? "1" : "0");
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
