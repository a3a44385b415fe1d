"""Small X11 requests the end-to-end tests make through Xlib (ctypes, no extra packages):
the window manager's close request, a tray's move of an icon, reading a window's icons, covering
part of the screen with a window of another client, and reading the screen's pixels fast enough
for a frame series."""

import ctypes
import ctypes.util


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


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
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateWindow.restype = ctypes.c_ulong
    x.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                                ctypes.POINTER(XSetWindowAttributes)]
    x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
        [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
    x.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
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


def nudge(display, wid):
    """Moves a window one pixel within its parent and back, as a tray moves its icons whenever it
    lays them out anew (another icon docks, the panel changes): the window's client is told of
    each move. Answers once the X server has made both."""
    with _Display(display) as d:
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        sizes = [ctypes.c_uint() for _ in range(4)]
        if not d.x.XGetGeometry(d.dpy, int(wid), ctypes.byref(root), ctypes.byref(x),
                                ctypes.byref(y), *[ctypes.byref(v) for v in sizes]):
            raise RuntimeError("no window %s" % wid)
        d.x.XMoveWindow(d.dpy, int(wid), x.value + 1, y.value)
        d.x.XMoveWindow(d.dpy, int(wid), x.value, y.value)
        d.x.XSync(d.dpy, 0)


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


class Cover:
    """A plain window of another client over `area` (x, y, width, height) of the screen, as a
    tooltip, a menu or a popup is: override-redirect, so no window manager moves it, filled by
    the X server in `colour` (0xRRGGBB). Shown on entry, destroyed on exit."""

    def __init__(self, display, area, colour=0xC03030):
        self.display_name = display
        self.area = area
        self.colour = colour
        self.display = None
        self.wid = 0

    def __enter__(self):
        self.display = _Display(self.display_name)
        d = self.display
        attributes = XSetWindowAttributes()
        attributes.background_pixel = self.colour
        attributes.override_redirect = 1
        x, y, width, height = self.area
        # CWBackPixel | CWOverrideRedirect; depth and visual from the parent (CopyFromParent).
        self.wid = d.x.XCreateWindow(d.dpy, d.x.XDefaultRootWindow(d.dpy), x, y, width, height,
                                     0, 0, 1, None, (1 << 1) | (1 << 9),
                                     ctypes.byref(attributes))
        d.x.XMapRaised(d.dpy, self.wid)
        d.x.XSync(d.dpy, 0)
        return self

    def __exit__(self, *exc):
        d = self.display
        d.x.XDestroyWindow(d.dpy, self.wid)
        d.x.XSync(d.dpy, 0)
        d.__exit__()


class ScreenReader:
    """Reads rectangles of the screen as lists of 0xRRGGBB values, a few milliseconds each (a
    24-bit TrueColor screen, as Xvfb's, keeps 32 bits a pixel)."""

    def __init__(self, display):
        self.display = _Display(display)
        self.root = self.display.x.XDefaultRootWindow(self.display.dpy)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.display.__exit__()

    def grab(self, area, step=1):
        """Every `step`-th pixel of every `step`-th row of `area`, row after row."""
        x, y, width, height = area
        d = self.display
        image = d.x.XGetImage(d.dpy, self.root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("cannot read the screen at %s" % (area,))
        try:
            info = image.contents
            if info.bits_per_pixel != 32:
                raise RuntimeError("%d bits a pixel" % info.bits_per_pixel)
            raw = ctypes.string_at(info.data, info.bytes_per_line * height)
            stride = info.bytes_per_line // 4
        finally:
            d.x.XFree(image.contents.data)
            d.x.XFree(image)
        words = memoryview(raw).cast("I")
        pixels = []
        for row in range(0, height, step):
            pixels.extend(p & 0xFFFFFF for p in words[row * stride:row * stride + width:step])
        return pixels
