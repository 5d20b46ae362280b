#pragma once

#include <juce_core/juce_core.h>

#include "SoundIds.h"

// The node types and property names of the plug-in's own trees: the state and preset tree ("TAVO"), the settings
// tree ("SETTINGS"), instrument files ("TAVO_INSTRUMENT"), the known devices and the instrument subtree that the
// plug-in hangs into the session map (the kit and its sounds are named in SoundIds.h). Code names a node or a
// property only through these constants, so that two names compare as two interned pointers. The session map's
// own names belong to the touch-field library.

namespace StateIds
{
    inline const juce::Identifier TAVO                { "TAVO" };
    inline const juce::Identifier pluginVersion       { "pluginVersion" };
    inline const juce::Identifier id                  { "id" };
    inline const juce::Identifier PARAM               { "PARAM" };
    inline const juce::Identifier SETTINGS            { "SETTINGS" };
    inline const juce::Identifier checkForUpdates     { "checkForUpdates" };
    inline const juce::Identifier enableOpenGL        { "enableOpenGL" };
    inline const juce::Identifier onboardingCompleted { "onboardingCompleted" };
    inline const juce::Identifier helpToursDone       { "helpToursDone" };
    inline const juce::Identifier helpOpened          { "helpOpened" };
    inline const juce::Identifier lastUpdateCheck     { "lastUpdateCheck" };
    inline const juce::Identifier scaleFactor         { "scaleFactor" };
    inline const juce::Identifier darkMode            { "darkMode" };
    inline const juce::Identifier selectedPreset      { "selectedPreset" };
    inline const juce::Identifier presetIsDirty       { "presetIsDirty" };
    inline const juce::Identifier SURFACE             { "SURFACE" };
    inline const juce::Identifier presetVersion       { "presetVersion" };
    inline const juce::Identifier TAGS                { "TAGS" };
    inline const juce::Identifier TAG                 { "TAG" };
    inline const juce::Identifier name                { "name" };
    inline const juce::Identifier value               { "value" };
}

namespace LayoutIds
{
    inline const juce::Identifier TAVO_INSTRUMENT { "TAVO_INSTRUMENT" };
    inline const juce::Identifier LAYOUT          { "LAYOUT" };
    inline const juce::Identifier version         { "version" };
    inline const juce::Identifier origin          { "origin" };
    inline const juce::Identifier anchor          { "anchor" };
    inline const juce::Identifier bounds          { "bounds" };
    inline const juce::Identifier padRef          { "padRef" };
    inline const juce::Identifier color           { "color" };

    // Where the layout put an instrument's GROUP, and the older forms of that record
    inline const juce::Identifier slot            { "slot" };
    inline const juce::Identifier slotSquare      { "slotSquare" };
    inline const juce::Identifier slotBox         { "slotBox" };
    inline const juce::Identifier placed          { "placed" };
}

namespace DeviceIds
{
    inline const juce::Identifier KNOWN_DEVICES { "KNOWN_DEVICES" };
    inline const juce::Identifier KNOWN_DEVICE  { "KNOWN_DEVICE" };
    inline const juce::Identifier peerUuid      { "peerUuid" };
    inline const juce::Identifier name          { "name" };
    inline const juce::Identifier via           { "via" };
}

namespace MacroIds
{
    inline const juce::Identifier MACROS    { "MACROS" };
    inline const juce::Identifier MACRO     { "MACRO" };
    inline const juce::Identifier MAPPING   { "MAPPING" };
    inline const juce::Identifier id        { "id" };
    inline const juce::Identifier name      { "name" };
    inline const juce::Identifier nameBy    { "nameBy" };
    inline const juce::Identifier value     { "value" };
    inline const juce::Identifier parameter { "parameter" };
    inline const juce::Identifier amount    { "amount" };
}

namespace KitIds
{
    inline const juce::Identifier KITS       { "KITS" };
    inline const juce::Identifier KIT_PRESET { "KIT_PRESET" };
    inline const juce::Identifier KIT_SAMPLE { "KIT_SAMPLE" };
    inline const juce::Identifier current    { "current" };
    inline const juce::Identifier name       { "name" };
    inline const juce::Identifier tag        { "tag" };
    inline const juce::Identifier kitLabel   { "kitLabel" };
}

namespace KitPadIds
{
    inline const juce::Identifier volume           { "volume" };
    inline const juce::Identifier transpose        { "transpose" };
    inline const juce::Identifier pan              { "pan" };
    inline const juce::Identifier mute             { "mute" };
    inline const juce::Identifier cuts             { "cuts" };
    inline const juce::Identifier layer            { "layer" };
    inline const juce::Identifier cutBlock         { "cutBlock" };
    inline const juce::Identifier padName          { "padName" };
    inline const juce::Identifier libraryOrigin    { "libraryOrigin" };
    inline const juce::Identifier outputBus        { "outputBus" };
    inline const juce::Identifier quantizeGrid     { "quantizeGrid" };
    inline const juce::Identifier quantizeSpeed    { "quantizeSpeed" };
    inline const juce::Identifier quantizeForceOff { "quantizeForceOff" };
    inline const juce::Identifier bpm              { "bpm" };
}

namespace PresetFileIds
{
    inline const juce::Identifier EMBEDDED_SAMPLES { "EMBEDDED_SAMPLES" };
    inline const juce::Identifier SAMPLE           { "SAMPLE" };
    inline const juce::Identifier key              { "key" };
    inline const juce::Identifier data             { "data" };

    // A preset file that is a ZIP archive keeps its tree in this entry and its samples under this folder
    inline const juce::String presetEntryName    { "preset.xml" };
    inline const juce::String sampleEntryPrefix  { "samples/" };

    // Addresses against which the value-tree synchroniser matches a received message before reading it
    inline const juce::String syncAddressPattern        { "/vt-sync/*" };
    inline const juce::String syncRequestAddressPattern { "/vt-sync-request/*" };
    inline const juce::String syncDigestAddressPattern  { "/vt-sync-digest/*" };
}
