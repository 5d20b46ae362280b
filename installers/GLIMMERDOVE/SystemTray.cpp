// The X11 calls of the framework's own window system are declared only with the X headers
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "SystemTray.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
    // A connection of its own: the framework's takes every event of its windows for itself, and the root window's
    // are none of its concern
    class StartWatch
    {
    public:
        StartWatch()
        {
            auto* x11 = juce::X11Symbols::getInstance();
            display = x11->xOpenDisplay (nullptr);

            if (display == nullptr)
                return;

            const auto screen = x11->xDefaultScreen (display);
            selection = x11->xInternAtom (display, ("_NET_SYSTEM_TRAY_S" + juce::String (screen)).toRawUTF8(), False);
            managerAtom = x11->xInternAtom (display, "MANAGER", False);

            // A new manager of a selection tells the root window of its screen, to its structure listeners
            x11->xSelectInput (display, x11->xRootWindow (display, screen), StructureNotifyMask);
            x11->xSync (display, False);
        }

        ~StartWatch()
        {
            if (display != nullptr)
                juce::X11Symbols::getInstance()->xCloseDisplay (display);
        }

        bool hasManagerStarted()
        {
            if (display == nullptr)
                return false;

            auto* x11 = juce::X11Symbols::getInstance();
            auto started = false;

            while (x11->xPending (display) > 0)
            {
                XEvent event;
                x11->xNextEvent (display, &event);

                if (event.type == ClientMessage && event.xclient.message_type == managerAtom
                     && (Atom) event.xclient.data.l[1] == selection)
                    started = true;
            }

            return started;
        }

    private:
        ::Display* display = nullptr;
        Atom selection = None, managerAtom = None;

        JUCE_DECLARE_NON_COPYABLE (StartWatch)
    };
}

std::function<bool()> SystemTray::makeStartWatch()
{
    auto watch = std::make_shared<StartWatch>();
    return [watch] { return watch->hasManagerStarted(); };
}
