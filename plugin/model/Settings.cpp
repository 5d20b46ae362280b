#include "Settings.h"
#include "FileWriting.h"
#include "XmlText.h"

#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/Identifiers.h>

namespace
{
    const juce::String settingsFileName { "settings.xml" };
    const juce::String unreadableSuffix { ".unreadable" };
    const juce::String lastRoomFileName { "lastRoom.txt" };

    // Keys of earlier versions that mean nothing any more
    const juce::Identifier duophonicEnabled { "duophonicEnabled" };
    const juce::Identifier onboardingUpdate1_0_3Completed { "onboardingUpdate1_0_3Completed" };
    const juce::Identifier lastMapFilename { "lastMapFilename" };
}

Settings::Settings()
    : tree (load())
{
}

Settings::~Settings()
{
    save();
}

juce::File Settings::getSettingsFile()
{
    return ApplicationFolders::getAppDataFolder().getChildFile (settingsFileName);
}

juce::ValueTree Settings::load()
{
    const auto file = getSettingsFile();

    if (! file.existsAsFile())
        return Constants::makeDefaultSettings();

    auto loaded = XmlText::parseTree (file.loadFileAsString());

    if (! loaded.isValid())
    {
        file.moveFileTo (file.getSiblingFile (settingsFileName + unreadableSuffix));
        return Constants::makeDefaultSettings();
    }

    for (const auto& legacy : { duophonicEnabled, onboardingUpdate1_0_3Completed, lastMapFilename })
        loaded.removeProperty (legacy, nullptr);

    return loaded;
}

bool Settings::save() const
{
    if (! tree.isValid())
        return false;

    const auto xml = tree.createXml();

    if (xml == nullptr)
        return false;

    // Most holders only read: a file that holds these very bytes already is left alone, without the write and
    // the flush to disk that every instance's construction would otherwise pay
    const auto file = getSettingsFile();
    const auto bytes = FileWriting::withCrLfLineEnds (xml->toString()).toStdString();

    if (file.existsAsFile() && file.getSize() == (juce::int64) bytes.size())
    {
        juce::MemoryBlock existing;

        if (file.loadFileAsData (existing) && existing.matches (bytes.data(), bytes.size()))
            return true;
    }

    return FileWriting::replaceFileWithBytes (file, bytes.data(), bytes.size());
}

bool Settings::isUpdateCheckEnabled() const
{
    return (bool) tree.getProperty (StateIds::checkForUpdates, true);
}

std::shared_ptr<Settings> getSettings (SettingsHolder& holder)
{
    const juce::SpinLock::ScopedLockType lock (holder.lock);

    if (auto existing = holder.settings.lock())
        return existing;

    auto created = std::make_shared<Settings>();
    holder.settings = created;
    return created;
}

std::shared_ptr<Settings> getSharedSettings()
{
    static SettingsHolder holder;
    return getSettings (holder);
}

juce::File getLastRoomFile()
{
    return ApplicationFolders::getAppDataFolder().getChildFile (lastRoomFileName);
}

int readLastRoom()
{
    constexpr int defaultRoom = 1;
    const auto text = getLastRoomFile().loadFileAsString().trim();

    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return defaultRoom;

    return text.getIntValue();
}

bool writeLastRoom (int room)
{
    return FileWriting::replaceFileWithText (getLastRoomFile(), juce::String (room));
}

juce::String getVersionString()
{
    return Constants::pluginVersionText;
}
