/*
 * Builds the release notes address from the installation's setting or the build's default, and the
 * settings tree for new users.
 */
#include "Constants.h"
#include "ApplicationFolders.h"
#include "Identifiers.h"

#ifndef TAVO_DOWNLOAD_SERVER
 #define TAVO_DOWNLOAD_SERVER "https://download.glimmerdove.com/"
#endif

namespace Constants
{
    juce::URL getReleaseNotesUrl()
    {
        auto server = ApplicationFolders::readSetting (downloadServerSettingName);

        // An empty setting fails both tests too, so it also falls back to the build's server.
        if (! server.startsWithIgnoreCase ("http://") && ! server.startsWithIgnoreCase ("https://"))
            server = TAVO_DOWNLOAD_SERVER;

        // Without the slash the file name, "tavoReleaseNotes.json", would run into the server
        // name.
        if (! server.endsWithChar ('/'))
            server << '/';

        return juce::URL (server + productFolderWord.toLowerCase() + "ReleaseNotes.json");
    }

    juce::ValueTree makeDefaultSettings()
    {
        juce::ValueTree settings (StateIds::SETTINGS);
        settings.setProperty (StateIds::checkForUpdates, true, nullptr);
        settings.setProperty (StateIds::enableOpenGL, true, nullptr);
        return settings;
    }
}
