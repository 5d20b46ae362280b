#pragma once

// Moves the X server's pointer and presses its first button as a user would, through the XTEST extension: the
// events reach whatever window lies under the pointer, a plug-in's own editor window included, which the host
// can reach no other way (the plug-in runs a framework of its own).

namespace pointer_injection
{
    enum class Action { press, drag, release };

    /** Screen pixels. False when the display or its XTEST extension is missing. */
    bool inject (Action action, int screenX, int screenY);
}
