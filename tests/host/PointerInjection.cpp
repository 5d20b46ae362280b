/*
 * Turns one mouse step into XTEST events, over a single X connection that is opened on first use
 * and kept, a failed one included.
 */
#include "PointerInjection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pointer_injection
{
    namespace
    {
        constexpr unsigned int firstButton = 1;

        Display* display()
        {
            static Display* const opened = XOpenDisplay (nullptr);
            return opened;
        }
    }

    bool inject (Action action, int screenX, int screenY)
    {
        auto* d = display();
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;

        if (d == nullptr || ! XTestQueryExtension (d, &eventBase, &errorBase, &major, &minor))
            return false;

        // The move comes first so that the button acts at the new point; a drag is the move alone.
        XTestFakeMotionEvent (d, -1, screenX, screenY, CurrentTime);

        if (action == Action::press)
            XTestFakeButtonEvent (d, firstButton, True, CurrentTime);
        else if (action == Action::release)
            XTestFakeButtonEvent (d, firstButton, False, CurrentTime);

        // Without this the events could stay in Xlib's buffer.
        XFlush (d);
        return true;
    }
}
