/*
 * Builds the two ordered name lists that the header declares. Each array is a function-local
 * static, filled on the first call and returned by const reference, so callers share one copy.
 */
#include "TouchFieldIds.h"

namespace gd_touchfield
{

const std::array<juce::Identifier, 111>& TouchFieldIds::all()
{
    // The size also stands in the signature above and in the header. A 112th name without a new
    // size does not compile; a size of 112 without a new name leaves a null Identifier at the end.
    static const std::array<juce::Identifier, 111> identifiers {
        SYSTEMIC_PROCESSOR, MAP, TOUCHFIELD, PLUGIN, PAD, PADS, TOUCH, UP,
        DOWN, TOP, BOTTOM, LEFT, RIGHT, GROUP, PIPELINE, pipelineId,
        ACTION, NOTE, CCX, CCY, SEND, passthru, STEPS, SLIDE_SCALE_X,
        SLIDE_SCALE_Y, scaleUp, scaleDown, QUANTIZER, grid, quantizeCc, quantizeNoteOff, STEP,
        axis, durationMs, MIDI_MONITOR, prefix, ARG, type, value, advanceOnNoteOn,
        advanceOnNoteOff, advanceOnControlChange, loop, loopStart, loopEnd, incrementStep, id, widgetId,
        pluginId, groupId, zOrder, x, y, width, height, channel,
        note, impactFx, impactFx2, velocity, exclusive, ccx, ccy, ccNumber,
        persistPosition, goToState, visible, silent, colour, activeColour, bgColour, activeBgColour,
        border, corner, crosshair, STATES, STATE, ccNumOn, ccNumOff, ccValOn,
        ccValOff, peerUuid, room, VIEWPORTS, VIEWPORT, name, on, message,
        destination, pipeline, group, touchfield, connection, sunClockShiftHours, sunClockLockedMinute, lightFalloff,
        P2P, DAEMON, DIRECT, CLOCK, bpm, SHAKE_X, SHAKE_Y, threshold,
        SOUND_SOURCE, SVG_WIDGET, svg, PROGRESS, max, thickness, TEXT_WIDGET
    };

    return identifiers;
}

const std::array<juce::Identifier, 8>& TouchFieldIds::roomPreviewPadProperties()
{
    // corner comes before border, the reverse of their definition order, so filtering all() would
    // not give this list.
    static const std::array<juce::Identifier, 8> properties { x, y, width, height, colour, bgColour, corner, border };
    return properties;
}

} // namespace gd_touchfield
