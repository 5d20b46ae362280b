#include "KeyboardIndicators.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstring>

namespace tavo::ui
{
    namespace
    {
        // A connection of our own, opened on first use and kept for the process: asked every 50 ms by the mode
        // switch, and JUCE's own connection is not reachable from outside its module
        Display* indicatorDisplay()
        {
            static Display* display = []
            {
                int major = XkbMajorVersion, minor = XkbMinorVersion, event = 0, error = 0, reason = 0;
                return XkbOpenDisplay (nullptr, &event, &error, &major, &minor, &reason);
            }();

            return display;
        }
    }

    bool isCapsLockOn()
    {
        auto* display = indicatorDisplay();

        if (display == nullptr)
            return false;

        static const Atom capsLockName = XInternAtom (display, "Caps Lock", False);
        Bool on = False;

        if (capsLockName != None && XkbGetNamedIndicator (display, capsLockName, nullptr, &on, nullptr, nullptr))
            return on != False;

        // A keyboard description without that indicator: the locked Lock modifier says the same
        XkbStateRec state;
        std::memset (&state, 0, sizeof (state));

        if (XkbGetState (display, XkbUseCoreKbd, &state) != Success)
            return false;

        return (state.locked_mods & LockMask) != 0;
    }

    std::optional<bool> isShiftDown()
    {
        auto* display = indicatorDisplay();

        if (display == nullptr)
            return std::nullopt;

        XkbStateRec state;
        std::memset (&state, 0, sizeof (state));

        if (XkbGetState (display, XkbUseCoreKbd, &state) != Success)
            return std::nullopt;

        return (state.mods & ShiftMask) != 0;
    }
}
