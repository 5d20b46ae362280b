"""What the bridge's window tests ask of the X server, through libX11 itself: window state and stacking as
xwininfo shows them, the close button's message, a window of the test's own, pointer clicks (XTest), and a
notification area that tray icons ask to dock in."""

import ctypes
import re
import select
import subprocess
import threading

CLIENT_MESSAGE = 33


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Display:
    """One connection to the server; used by one thread only."""

    def __init__(self, name):
        self.name = name
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                               ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        self.x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.handle = self.x.XOpenDisplay(name.encode())
        if not self.handle:
            raise RuntimeError("cannot open display %s" % name)
        self.xtest = None

    def close(self):
        if self.handle:
            self.x.XCloseDisplay(self.handle)
            self.handle = None

    def atom(self, name):
        return self.x.XInternAtom(self.handle, name.encode(), 0)

    def press_close_button(self, window):
        """What a window manager sends when the user clicks a window's close button."""
        event = _Event()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = self.atom("WM_DELETE_WINDOW")
        self.x.XSendEvent(self.handle, window, 0, 0, ctypes.byref(event))
        self.x.XSync(self.handle, 0)

    def make_window(self, x, y, width, height):
        """A plain mapped window of the test's own, on top of everything."""
        window = self.x.XCreateSimpleWindow(self.handle, self.x.XDefaultRootWindow(self.handle), x, y, width, height, 0, 0, 0)
        self.x.XMapRaised(self.handle, window)
        self.x.XSync(self.handle, 0)
        return window

    def click(self, x, y):
        """A left click at a point of the screen, as from the mouse."""
        if self.xtest is None:
            self.xtest = ctypes.CDLL("libXtst.so.6")
            self.xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
            self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtest.XTestFakeMotionEvent(self.handle, -1, int(x), int(y), 0)
        self.x.XSync(self.handle, 0)
        self.xtest.XTestFakeButtonEvent(self.handle, 1, 1, 30)
        self.xtest.XTestFakeButtonEvent(self.handle, 1, 0, 60)
        self.x.XSync(self.handle, 0)


class TrayHost:
    """A desktop's notification area, as the system tray protocol has it: it takes the selection of screen 0's tray,
    tells the root window that it manages it, and notes the windows that ask it to dock them. It ends with stop(),
    which gives up the selection as a panel that ends does."""

    def __init__(self, display_name):
        self.display = Display(display_name)
        self.docked = []
        self._stopping = False
        x, handle = self.display.x, self.display.handle
        root = x.XDefaultRootWindow(handle)
        self._selection = self.display.atom("_NET_SYSTEM_TRAY_S0")
        self._opcode = self.display.atom("_NET_SYSTEM_TRAY_OPCODE")
        self.window = x.XCreateSimpleWindow(handle, root, 0, 0, 200, 24, 0, 0, 0)
        x.XSetSelectionOwner(handle, self._selection, self.window, 0)
        event = _Event()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = root
        event.xclient.message_type = self.display.atom("MANAGER")
        event.xclient.format = 32
        event.xclient.data[1] = self._selection
        event.xclient.data[2] = self.window
        x.XSendEvent(handle, root, 0, 1 << 17, ctypes.byref(event))   # StructureNotifyMask
        x.XSync(handle, 0)
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        x, handle = self.display.x, self.display.handle
        fd = x.XConnectionNumber(handle)
        while not self._stopping:
            while x.XPending(handle):
                event = _Event()
                x.XNextEvent(handle, ctypes.byref(event))
                # SYSTEM_TRAY_REQUEST_DOCK is opcode 0, the window to dock its third number
                if event.type == CLIENT_MESSAGE and event.xclient.message_type == self._opcode and event.xclient.data[1] == 0:
                    with self._lock:
                        self.docked.append(event.xclient.data[2])
            select.select([fd], [], [], 0.05)

    def dock_requests(self):
        with self._lock:
            return list(self.docked)

    def stop(self):
        if not self._stopping:
            self._stopping = True
            self._thread.join()
            self.display.close()


def top_level_windows(env):
    """(id, name, x, y, width, height) of the root's children, bottom of the stack first."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    windows = []
    for match in re.finditer(r"^\s+(0x[0-9a-f]+) (\"[^\"]*\"|\(has no name\)).*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", tree, re.M):
        name = match.group(2).strip('"') if match.group(2).startswith('"') else None
        windows.append((int(match.group(1), 16), name, int(match.group(5)), int(match.group(6)),
                        int(match.group(3)), int(match.group(4))))
    return windows


def windows_named(env, name):
    return [w for w in top_level_windows(env) if w[1] == name]


def map_state(env, window):
    info = subprocess.run(["xwininfo", "-id", hex(window)], env=env, capture_output=True, text=True).stdout
    found = re.search(r"Map State: (\w+)", info)
    return found.group(1) if found else None
