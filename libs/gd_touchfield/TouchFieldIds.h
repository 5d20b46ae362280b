/*
 * Gives the names used on ValueTree nodes and properties one constant each, so that a misspelt
 * constant fails to compile, where a misspelt string would quietly find nothing. Each constant
 * interns its text when it is constructed at start-up. The quoted text is what a tree carries when
 * it is written out, so it is part of the data format: renaming a constant touches only the
 * source, while changing its text leaves existing data under the old name. The two functions
 * return fixed lists over these constants, for code that needs the names in a settled order.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace gd_touchfield
{

/** The node types and property names of the session map, and the few names around it (saved state, room
    previews). Every part of the session layer names a node or a property only through these, so that names
    compare as interned pointers and peers agree on every spelling.
*/
namespace TouchFieldIds
{
    // inline gives the whole program one object per name; a plain const would give each source
    // file that includes this header its own copies, all interned again at start-up. An ordinary
    // static object defined below the include may use these constants in its own initialiser,
    // because inline variables defined above it are initialised first. The position in this block
    // is the index in all(): SYSTEMIC_PROCESSOR is 0 and MAP is 1, so a name inserted here moves
    // the index of those after it.
    inline const juce::Identifier SYSTEMIC_PROCESSOR     { "SYSTEMIC_PROCESSOR" };
    inline const juce::Identifier MAP                    { "MAP" };
    inline const juce::Identifier TOUCHFIELD             { "TOUCHFIELD" };
    inline const juce::Identifier PLUGIN                 { "PLUGIN" };
    inline const juce::Identifier PAD                    { "PAD" };
    // PAD and PADS are separate names, as are STEP and STEPS, STATE and STATES, VIEWPORT and
    // VIEWPORTS. ValueTree matches a type exactly, so using one for the other compiles but finds
    // no node.
    inline const juce::Identifier PADS                   { "PADS" };
    inline const juce::Identifier TOUCH                  { "TOUCH" };
    inline const juce::Identifier UP                     { "UP" };
    inline const juce::Identifier DOWN                   { "DOWN" };
    inline const juce::Identifier TOP                    { "TOP" };
    inline const juce::Identifier BOTTOM                 { "BOTTOM" };
    inline const juce::Identifier LEFT                   { "LEFT" };
    inline const juce::Identifier RIGHT                  { "RIGHT" };
    inline const juce::Identifier GROUP                  { "GROUP" };
    inline const juce::Identifier PIPELINE               { "PIPELINE" };
    inline const juce::Identifier pipelineId             { "pipelineId" };
    inline const juce::Identifier ACTION                 { "ACTION" };
    // Interned names are case-sensitive, so NOTE and note never compare equal. The same goes for
    // CCX and ccx, CCY and ccy, GROUP and group, PIPELINE and pipeline, TOUCHFIELD and touchfield;
    // swapping the two of a pair is an error the compiler cannot see.
    inline const juce::Identifier NOTE                   { "NOTE" };
    inline const juce::Identifier CCX                    { "CCX" };
    inline const juce::Identifier CCY                    { "CCY" };
    inline const juce::Identifier SEND                   { "SEND" };
    inline const juce::Identifier passthru               { "passthru" };
    inline const juce::Identifier STEPS                  { "STEPS" };
    inline const juce::Identifier SLIDE_SCALE_X          { "SLIDE_SCALE_X" };
    inline const juce::Identifier SLIDE_SCALE_Y          { "SLIDE_SCALE_Y" };
    inline const juce::Identifier scaleUp                { "scaleUp" };
    inline const juce::Identifier scaleDown              { "scaleDown" };
    inline const juce::Identifier QUANTIZER              { "QUANTIZER" };
    inline const juce::Identifier grid                   { "grid" };
    inline const juce::Identifier quantizeCc             { "quantizeCc" };
    inline const juce::Identifier quantizeNoteOff        { "quantizeNoteOff" };
    inline const juce::Identifier STEP                   { "STEP" };
    inline const juce::Identifier axis                   { "axis" };
    inline const juce::Identifier durationMs             { "durationMs" };
    inline const juce::Identifier MIDI_MONITOR           { "MIDI_MONITOR" };
    inline const juce::Identifier prefix                 { "prefix" };
    inline const juce::Identifier ARG                    { "ARG" };
    // An ordinary name with no link to a node's own type: ValueTree::hasType and getType do not
    // look at a property called type.
    inline const juce::Identifier type                   { "type" };
    inline const juce::Identifier value                  { "value" };
    inline const juce::Identifier advanceOnNoteOn        { "advanceOnNoteOn" };
    inline const juce::Identifier advanceOnNoteOff       { "advanceOnNoteOff" };
    inline const juce::Identifier advanceOnControlChange { "advanceOnControlChange" };
    inline const juce::Identifier loop                   { "loop" };
    inline const juce::Identifier loopStart              { "loopStart" };
    inline const juce::Identifier loopEnd                { "loopEnd" };
    inline const juce::Identifier incrementStep          { "incrementStep" };
    inline const juce::Identifier id                     { "id" };
    // Does not identify a widget by itself: TouchField keys its components by the pair (pluginId,
    // widgetId), in that order, so (1, 7) and (2, 7) are two different entries.
    inline const juce::Identifier widgetId               { "widgetId" };
    inline const juce::Identifier pluginId               { "pluginId" };
    inline const juce::Identifier groupId                { "groupId" };
    inline const juce::Identifier zOrder                 { "zOrder" };
    // Short names such as x, y, width and height are easily hidden. Even with a using-directive
    // for this namespace, a local variable or class member of the same name is found first, so
    // write TouchFieldIds::x where one is in scope.
    inline const juce::Identifier x                      { "x" };
    inline const juce::Identifier y                      { "y" };
    inline const juce::Identifier width                  { "width" };
    inline const juce::Identifier height                 { "height" };
    inline const juce::Identifier channel                { "channel" };
    inline const juce::Identifier note                   { "note" };
    inline const juce::Identifier impactFx               { "impactFx" };
    inline const juce::Identifier impactFx2              { "impactFx2" };
    inline const juce::Identifier velocity               { "velocity" };
    inline const juce::Identifier exclusive              { "exclusive" };
    inline const juce::Identifier ccx                    { "ccx" };
    inline const juce::Identifier ccy                    { "ccy" };
    inline const juce::Identifier ccNumber               { "ccNumber" };
    inline const juce::Identifier persistPosition        { "persistPosition" };
    inline const juce::Identifier goToState              { "goToState" };
    inline const juce::Identifier visible                { "visible" };
    inline const juce::Identifier silent                 { "silent" };
    inline const juce::Identifier colour                 { "colour" };
    // Of the four colour names here, roomPreviewPadProperties() lists colour and bgColour but
    // neither of the active ones.
    inline const juce::Identifier activeColour           { "activeColour" };
    inline const juce::Identifier bgColour               { "bgColour" };
    inline const juce::Identifier activeBgColour         { "activeBgColour" };
    inline const juce::Identifier border                 { "border" };
    inline const juce::Identifier corner                 { "corner" };
    inline const juce::Identifier crosshair              { "crosshair" };
    inline const juce::Identifier STATES                 { "STATES" };
    inline const juce::Identifier STATE                  { "STATE" };
    inline const juce::Identifier ccNumOn                { "ccNumOn" };
    inline const juce::Identifier ccNumOff               { "ccNumOff" };
    inline const juce::Identifier ccValOn                { "ccValOn" };
    inline const juce::Identifier ccValOff               { "ccValOff" };
    inline const juce::Identifier peerUuid               { "peerUuid" };
    inline const juce::Identifier room                   { "room" };
    inline const juce::Identifier VIEWPORTS              { "VIEWPORTS" };
    inline const juce::Identifier VIEWPORT               { "VIEWPORT" };
    inline const juce::Identifier name                   { "name" };
    inline const juce::Identifier on                     { "on" };
    inline const juce::Identifier message                { "message" };
    inline const juce::Identifier destination            { "destination" };
    inline const juce::Identifier pipeline               { "pipeline" };
    inline const juce::Identifier group                  { "group" };
    inline const juce::Identifier touchfield             { "touchfield" };
    inline const juce::Identifier connection             { "connection" };
    inline const juce::Identifier sunClockShiftHours     { "sunClockShiftHours" };
    inline const juce::Identifier sunClockLockedMinute   { "sunClockLockedMinute" };
    inline const juce::Identifier lightFalloff           { "lightFalloff" };
    inline const juce::Identifier P2P                    { "P2P" };
    inline const juce::Identifier DAEMON                 { "DAEMON" };
    inline const juce::Identifier DIRECT                 { "DIRECT" };
    inline const juce::Identifier CLOCK                  { "CLOCK" };
    inline const juce::Identifier bpm                    { "bpm" };
    inline const juce::Identifier SHAKE_X                { "SHAKE_X" };
    inline const juce::Identifier SHAKE_Y                { "SHAKE_Y" };
    inline const juce::Identifier threshold              { "threshold" };
    inline const juce::Identifier SOUND_SOURCE           { "SOUND_SOURCE" };
    inline const juce::Identifier SVG_WIDGET             { "SVG_WIDGET" };
    inline const juce::Identifier svg                    { "svg" };
    inline const juce::Identifier PROGRESS               { "PROGRESS" };
    // The braces matter for this name: where a platform header defines max as a function-like
    // macro, max followed by a round bracket would be expanded, while max followed by a brace is
    // left alone.
    inline const juce::Identifier max                    { "max" };
    inline const juce::Identifier thickness              { "thickness" };
    // Last entry of all(), at index 110. A name added after it also has to be added to the array
    // in the source file, and the array size raised, because nothing derives the list from these
    // definitions.
    inline const juce::Identifier TEXT_WIDGET            { "TEXT_WIDGET" };

    /** The whole set, in the order of definition. */
    const std::array<juce::Identifier, 111>& all();

    // Instrument content that the canonical order reads to place SOUND nodes.
    inline const juce::Identifier KIT        { "KIT" };
    // The names from KIT to soundId are not among the 111 entries of all(), so code that walks
    // that list does not meet them. They are interned and compared like the others.
    inline const juce::Identifier SOUND      { "SOUND" };
    inline const juce::Identifier minNote    { "minNote" };
    inline const juce::Identifier samplePath { "samplePath" };
    inline const juce::Identifier soundId    { "soundId" };

    /** The pad properties a room preview copies from each PAD, in this order. */
    const std::array<juce::Identifier, 8>& roomPreviewPadProperties();

    /** The name a peer entry carries until the peer has identified itself. */
    inline constexpr const char* waitingPeerName = "Waiting...";
}

} // namespace gd_touchfield
