"""Small X11 requests the end-to-end tests make through Xlib (ctypes, no extra packages):
the window manager's close request and reading a window's icons."""

import ctypes
import ctypes.util


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def _xlib():
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


class _Display:
    def __init__(self, name):
        self.x = _xlib()
        self.dpy = self.x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the display " + name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.x.XCloseDisplay(self.dpy)

    def atom(self, name):
        return self.x.XInternAtom(self.dpy, name.encode(), 0)


def request_close(display, wid):
    """What a window manager sends when the user closes a window: WM_DELETE_WINDOW."""
    with _Display(display) as d:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(wid)
        event.xclient.message_type = d.atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = d.atom("WM_DELETE_WINDOW")
        event.xclient.data[1] = 0  # CurrentTime
        d.x.XSendEvent(d.dpy, int(wid), 0, 0, ctypes.byref(event))
        d.x.XFlush(d.dpy)


def window_icons(display, wid):
    """The window's _NET_WM_ICON: {size: [ARGB pixel, ...]} for each square icon it carries."""
    with _Display(display) as d:
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        status = d.x.XGetWindowProperty(d.dpy, int(wid), d.atom("_NET_WM_ICON"), 0, 1 << 24, 0,
                                        6,  # XA_CARDINAL
                                        ctypes.byref(actual_type), ctypes.byref(actual_format),
                                        ctypes.byref(count), ctypes.byref(after),
                                        ctypes.byref(data))
        if status != 0 or not data:
            return {}
        try:
            # Format 32 comes back as one C long a value.
            values = [data[i] & 0xFFFFFFFF for i in range(count.value)]
        finally:
            d.x.XFree(data)
    icons = {}
    i = 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + width * height]
        if width == height:
            icons[width] = pixels
        i += 2 + width * height
    return icons
