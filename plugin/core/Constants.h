#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

// Process-wide constants that several parts of the plug-in share: program and file words, the release notes
// address, the onboarding lessons, the built-in settings, and fixed texts and word lists of the editor's views.
namespace Constants
{
    inline const juce::String bridgeProgramName     { "GLIMMERDOVE" };
    inline const juce::String productFolderWord     { "TAVO" };
    inline const juce::String presetExtension       { ".preset" };
    inline const juce::String presetArchiveExtension { ".tavopreset" };
    inline const juce::String userGuideFileName     { "TAVO_userGuide.pdf" };
    inline const juce::String pluginVersionText     { "1.0.1" };

    /** The source revision this build was made from (40 hex digits), written by the build */
    extern const char* const sourceRevision;

    /** The name of the installation setting that names the download server (an http or https address) */
    inline const juce::String downloadServerSettingName { "TAVO_DOWNLOAD_SERVER" };

    /** The release notes on the download server: the installation's setting when it names an http or https
        address, else the build's (TAVO_DOWNLOAD_SERVER). Read on each call. */
    juce::URL getReleaseNotesUrl();

    inline const juce::String welcomeLesson { "WELCOME" };
    inline const juce::StringArray lessons { "DRAW", "DRUM", "TAVO", "FULLKITS", "LEMNISCATE", "PLAY", "SHAKE_DRUM",
                                             "SIMPLE STARTER", "TENNIS", "WELCOME" };

    /** The settings tree a new user starts from: update checks and OpenGL on, every other key absent */
    juce::ValueTree makeDefaultSettings();

    namespace Texts
    {
        inline const juce::String bridgeNotRunning { "DAW REC sends your pads through the GLIMMERDOVE bridge to your DAW, which can record them.\n"
                                                     "The bridge is a small app installed with TAVO, but it isn't running." };
        inline const juce::String installCompanionApp { "Install the free Glimmerdove Fingerloom app on your phone or tablet" };
        inline const juce::String companionSameWifi   { "Then put the device on the same Wi-Fi as this computer." };
        inline const juce::String instrumentLabel     { "INSTRUMENT:" };
        inline const juce::String categoryLabel       { "CATEGORY:" };
        inline const juce::String enableFilter        { "Enable filter" };
        inline const juce::String ellipsis            { "..." };
        inline const juce::String selectPreset        { "select preset" };
        inline const juce::String padLightingFormat   { "TAVO pad lighting preset" };
    }

    namespace SoundEditorWords
    {
        inline const juce::StringArray sectionTabs      { "AMP", "PITCH", "FILTER" };
        inline const juce::StringArray envelopePrefixes { "gain", "pitch", "filter" };
        inline const juce::StringArray stageNames       { "Attack", "Decay", "Hold", "Sustain", "Release" };
        inline const juce::StringArray filterTypes      { "LP", "HP", "BP" };
        inline const juce::StringArray curveSegments    { "Attack", "Decay", "Hold", "Release" };
    }

    namespace EditorIds
    {
        inline const juce::Identifier padLightingPreset  { "padLightingPreset" };
        inline const juce::Identifier authorDoes         { "authorDoes" };
        inline const juce::Identifier authorNotes        { "authorNotes" };
        inline const juce::Identifier tableGroupStart    { "tavoui.tableGroupStart" };
        inline const juce::Identifier tableSubTitle      { "tavoui.tableSubTitle" };
        inline const juce::Identifier tableChipWidth     { "tavoui.tableChipWidth" };
    }
}
