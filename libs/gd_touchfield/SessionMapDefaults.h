#pragma once

namespace gd_touchfield
{

/** What an absent property of the session map reads as. An absent property is not the same as one set to
    its default (the canonical order and the validation tell them apart), so readers use these and writers
    do not fill them in.
*/
namespace SessionMapDefaults
{
    // PAD and the edge inputs
    inline constexpr bool padVisible = true;
    inline constexpr bool edgeExclusive = false;

    // NOTE: -1 keeps the incoming note and velocity
    inline constexpr int noteNote = -1;
    inline constexpr int noteVelocity = -1;
    inline constexpr int noteChannel = 1;

    // CCX, CCY: -1 keeps the incoming controller number
    inline constexpr int ccNumber = -1;
    inline constexpr int ccChannel = 1;

    inline constexpr bool actionPassthru = true;

    // QUANTIZER: grid lines per whole note (16 = sixteenths)
    inline constexpr int quantizerGrid = 16;
    inline constexpr bool quantizeCc = false;
    inline constexpr bool quantizeNoteOff = false;

    // STEPS
    inline constexpr int advanceOnNoteOn = 1;
    inline constexpr int advanceOnNoteOff = 0;
    inline constexpr int advanceOnControlChange = 0;
    inline constexpr bool loop = false;
    inline constexpr int loopStart = 0;
    inline constexpr int loopEnd = 1;

    // SHAKE_X, SHAKE_Y
    inline constexpr int shakeThreshold = 0;

    // CLOCK
    inline constexpr double clockBpm = 120.0;
    inline constexpr double clockDurationMs = 50.0;
    inline constexpr int clockVelocity = 100;
    inline constexpr int clockNote = 60;

    // MAP: absent means no shift and a sun clock that follows the time
    inline constexpr double sunClockShiftHours = 0.0;
    inline constexpr long long sunClockLockedMinute = 0;
}

} // namespace gd_touchfield
