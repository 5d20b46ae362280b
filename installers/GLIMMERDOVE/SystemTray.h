#pragma once

#include <functional>

/** The desktop's notification area, which docks tray icons. */
namespace SystemTray
{
    /** A test that says whether a notification area started on this screen since it was last asked (message
        thread). A panel that starts after the icon was handed over, or starts again, announces itself so, and
        docks only the icons that ask it anew. Never true without a display. */
    std::function<bool()> makeStartWatch();
}
