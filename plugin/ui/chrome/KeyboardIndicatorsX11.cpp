#include "KeyboardIndicators.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstring>

namespace tavo::ui
{
    namespace
    {
        // A connection of our own, asked every 50 ms by the mode switch (JUCE's own connection is not reachable
        // from outside its module): opened at the first question, closed when the last user goes
        int users = 0;
        Display* display = nullptr;
        Atom capsLockName = None;

        Display* indicatorDisplay()
        {
            if (users == 0)
                return nullptr;

            if (display == nullptr)
            {
                int major = XkbMajorVersion, minor = XkbMinorVersion, event = 0, error = 0, reason = 0;
                display = XkbOpenDisplay (nullptr, &event, &error, &major, &minor, &reason);
                capsLockName = display != nullptr ? XInternAtom (display, "Caps Lock", False) : None;
            }

            return display;
        }
    }

    KeyboardIndicatorsUser::KeyboardIndicatorsUser()
    {
        ++users;
    }

    KeyboardIndicatorsUser::~KeyboardIndicatorsUser()
    {
        if (--users == 0 && display != nullptr)
        {
            XCloseDisplay (display);
            display = nullptr;
            capsLockName = None;
        }
    }

    int KeyboardIndicatorsUser::getNumUsers()          { return users; }
    bool KeyboardIndicatorsUser::isConnectionOpen()    { return display != nullptr; }

    bool isCapsLockOn()
    {
        auto* connection = indicatorDisplay();

        if (connection == nullptr)
            return false;

        Bool on = False;

        if (capsLockName != None && XkbGetNamedIndicator (connection, capsLockName, nullptr, &on, nullptr, nullptr))
            return on != False;

        // A keyboard description without that indicator: the locked Lock modifier says the same
        XkbStateRec state;
        std::memset (&state, 0, sizeof (state));

        if (XkbGetState (connection, XkbUseCoreKbd, &state) != Success)
            return false;

        return (state.locked_mods & LockMask) != 0;
    }

    std::optional<bool> isShiftDown()
    {
        auto* connection = indicatorDisplay();

        if (connection == nullptr)
            return std::nullopt;

        XkbStateRec state;
        std::memset (&state, 0, sizeof (state));

        if (XkbGetState (connection, XkbUseCoreKbd, &state) != Success)
            return std::nullopt;

        return (state.mods & ShiftMask) != 0;
    }
}
