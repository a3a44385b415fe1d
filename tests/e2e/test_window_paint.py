"""The page as the real window paints it on an X server without a compositing manager (Xvfb):
from the first frame the window shows, in a light and a dark GTK theme, no colour but the page's
own; and what a tooltip, menu or popup covered is drawn again once it goes. Some frames are
kept under the build folder's screenshots/."""

import collections
import os
import subprocess
import time
import unittest

from harness import WAIT, Desktop, build_dir, wait_for
from on_screen import geometry
from x11 import Cover, ScreenReader

# Frames a second while the window starts: about the rate of a screen recording.
FRAME_INTERVAL = 0.03
# How far a colour may stray from one the page shows and still be the page's (rounding of its
# gradients).
TOLERANCE = 2
# The share of a frame in colours the page never shows that makes the frame foreign: far above
# what anti-aliasing adds, far below a blank window.
FOREIGN_SHARE = 0.05


def screenshot_path(name):
    path = os.path.join(build_dir(), "screenshots")
    os.makedirs(path, exist_ok=True)
    return os.path.join(path, name)


def keep_png(pixels, width, height, name):
    """Writes full-resolution pixels (0xRRGGBB, row after row) as a PNG under screenshots/."""
    header = b"P6 %d %d 255\n" % (width, height)
    body = bytes(c for p in pixels for c in ((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))
    subprocess.run(["convert", "ppm:-", screenshot_path(name)], input=header + body, check=True,
                   timeout=WAIT)


def shown_window(desk, host):
    wid = wait_for(lambda: desk.main_window(host.pid), interval=0.01, what="the window main")
    wait_for(lambda: desk.is_viewable(wid), interval=0.01, what="the window to be shown")
    return wid


def page_area(desk, wid):
    """The window's area below its title bar, where only the page paints."""
    x, y, width, height = geometry(desk, wid)
    return (x, y + height // 8, width, height - height // 8)


def near_colours(palette):
    """Every colour within TOLERANCE of one of `palette`, per channel."""
    steps = range(-TOLERANCE, TOLERANCE + 1)
    near = set()
    for c in palette:
        r, g, b = (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF
        near.update(((r + dr) << 16) | ((g + dg) << 8) | (b + db)
                    for dr in steps for dg in steps for db in steps)
    return near


class FirstFrames(unittest.TestCase):
    """Until the page has loaded the web view is not drawn: the window behind it must already
    show the page's colour, not the theme's."""

    def record_start(self, theme):
        name = "window-start-%s" % ("dark" if theme.endswith(":dark") else "light")
        with Desktop() as desk:
            desk.env["GTK_THEME"] = theme
            host = desk.start_host()
            area = page_area(desk, shown_window(desk, host))
            frames = []
            with ScreenReader(desk.display) as screen:
                kept = {"first": screen.grab(area)}
                page_shown_at = None
                started = time.monotonic()
                # Every frame until the page has shown for a second.
                while page_shown_at is None or time.monotonic() - page_shown_at < 1.0:
                    self.assertLess(time.monotonic() - started, WAIT, "the page never showed")
                    frame = screen.grab(area, step=4)
                    frames.append(frame)
                    # A window without its page shows one colour (and its frame's edges).
                    if page_shown_at is None and len(set(frame)) > 10:
                        page_shown_at = time.monotonic()
                        kept["page"] = screen.grab(area)
                    time.sleep(FRAME_INTERVAL)
        for moment, pixels in kept.items():
            keep_png(pixels, area[2], area[3], "%s-%s.png" % (name, moment))
        page = near_colours(set(frames[-1]))
        foreign = [i for i, frame in enumerate(frames)
                   if sum(p not in page for p in frame) > FOREIGN_SHARE * len(frame)]
        if foreign:
            most = collections.Counter(frames[foreign[0]]).most_common(1)[0][0]
            self.fail("%d of %d frames show a colour the page does not, first frame %d mostly "
                      "#%06x" % (len(foreign), len(frames), foreign[0], most))

    def test_light_theme(self):
        self.record_start("Adwaita")

    def test_dark_theme(self):
        self.record_start("Adwaita:dark")


class UncoveredRegions(unittest.TestCase):
    """A popup over the page (a tooltip, a menu, a dialog: override-redirect windows of another
    client here) leaves the page as it was once it goes."""

    # Where the cover sits in the page's area: (left, top, width, height) as shares of it.
    COVERS = [
        ("a tooltip over the heading", (0.2, 0.30, 0.45, 0.06)),
        ("a menu over most of the page", (0.05, 0.05, 0.8, 0.7)),
    ]

    def test_the_page_is_drawn_again_where_a_popup_was(self):
        with Desktop() as desk:
            host = desk.start_host()
            area = page_area(desk, shown_window(desk, host))
            x, y, width, height = area
            with ScreenReader(desk.display) as screen:
                last = [None]

                def settled():
                    # The page has drawn (not one colour) and stays as it is.
                    frame, last[0] = last[0], screen.grab(area)
                    return frame == last[0] and len(set(frame)) > 10 and frame

                before = wait_for(settled, interval=0.2, what="the page to settle")
                for number, (what, (left, top, w, h)) in enumerate(self.COVERS):
                    with self.subTest(what):
                        cover = (x + int(left * width), y + int(top * height), int(w * width),
                                 int(h * height))
                        with Cover(desk.display, cover, colour=0xC03030):
                            wait_for(lambda: 0xC03030 in screen.grab(area), what="the cover")
                        try:
                            wait_for(lambda: screen.grab(area) == before,
                                     what="the page where %s was" % what)
                        except TimeoutError:
                            keep_png(screen.grab(area), width, height,
                                     "window-uncovered-%d.png" % number)
                            raise


if __name__ == "__main__":
    unittest.main()
