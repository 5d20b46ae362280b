#pragma once

/** The settings of one envelope; times in seconds, levels 0 to 1. */
struct EnvelopeParameters
{
    float attack = 0.1f;
    float decay = 0.1f;
    float hold = 0.1f;
    float sustain = 1.0f;
    float release = 0.1f;

    /** True: runs attack, decay, hold and release by itself; false (gated): holds the sustain until the note ends. */
    bool oneShot = false;

    float attackCurve = 0.0f;
    float decayCurve = 0.0f;
    float releaseCurve = 0.0f;

    /** How far the level moves during a one-shot hold, added to the sustain level. */
    float holdTilt = 0.0f;
};
