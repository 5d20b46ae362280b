#pragma once

#include <optional>

namespace tavo::ui
{
    /** Keeps the connection that the two questions below use open while it lives: the connection opens at the
        first question and closes when its last holder goes, so that a plug-in unloaded and loaded again leaves
        no connection behind. Message thread. */
    class KeyboardIndicatorsUser
    {
    public:
        KeyboardIndicatorsUser();
        ~KeyboardIndicatorsUser();

        KeyboardIndicatorsUser (const KeyboardIndicatorsUser&) = delete;
        KeyboardIndicatorsUser& operator= (const KeyboardIndicatorsUser&) = delete;

        /** The number of holders, and whether the connection is open now */
        static int getNumUsers();
        static bool isConnectionOpen();
    };

    /** The Caps Lock toggle of the keyboard, as its indicator shows it; false when the display cannot tell, or
        when no KeyboardIndicatorsUser holds the connection.
        JUCE reports held modifier keys only, not the lock state. Message thread.
    */
    bool isCapsLockOn();

    /** A Shift key is down on the keyboard, whichever window has the focus; nullopt when the display cannot
        tell or no KeyboardIndicatorsUser holds the connection. JUCE learns of modifier keys only from key events
        of its own focused windows. Message thread. */
    std::optional<bool> isShiftDown();
}
