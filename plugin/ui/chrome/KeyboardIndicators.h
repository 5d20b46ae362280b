#pragma once

#include <optional>

namespace tavo::ui
{
    /** The Caps Lock toggle of the keyboard, as its indicator shows it; false when the display cannot tell.
        JUCE reports held modifier keys only, not the lock state. Message thread.
    */
    bool isCapsLockOn();

    /** A Shift key is down on the keyboard, whichever window has the focus; nullopt when the display cannot
        tell. JUCE learns of modifier keys only from key events of its own focused windows. Message thread. */
    std::optional<bool> isShiftDown();
}
