#include "Constants.h"
#include "Identifiers.h"

#ifndef TAVO_DOWNLOAD_SERVER
 #define TAVO_DOWNLOAD_SERVER "https://download.glimmerdove.com/"
#endif

namespace Constants
{
    const juce::URL& getReleaseNotesUrl()
    {
        static const juce::URL url (juce::String (TAVO_DOWNLOAD_SERVER) + productFolderWord.toLowerCase()
                                    + "ReleaseNotes.json");
        return url;
    }

    juce::ValueTree makeDefaultSettings()
    {
        juce::ValueTree settings (StateIds::SETTINGS);
        settings.setProperty (StateIds::checkForUpdates, true, nullptr);
        settings.setProperty (StateIds::enableOpenGL, true, nullptr);
        return settings;
    }
}
