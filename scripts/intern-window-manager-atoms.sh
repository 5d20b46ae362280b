#!/usr/bin/env bash
# A bare virtual display has no window manager, so the window-manager atoms that JUCE looks up without creating
# them are missing and some of its window calls fail. This creates them once on the display in $DISPLAY.
set -euo pipefail

for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE \
            _NET_WM_PING _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_DIALOG \
            _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_WM_STATE_SKIP_TASKBAR \
            _NET_WM_STATE_ABOVE _NET_FRAME_EXTENTS _NET_WORKAREA _NET_ACTIVE_WINDOW _NET_WM_NAME \
            _NET_WM_ICON _NET_WM_PID _MOTIF_WM_HINTS _WIN_HINTS KWM_WIN_DECORATION \
            _KDE_NET_WM_WINDOW_TYPE_OVERRIDE; do
    xprop -root -f "TAVO_TEST_$atom" 32a -set "TAVO_TEST_$atom" "$atom"
done
