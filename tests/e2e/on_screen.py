"""The tray as a user meets it on the screen: finding the host's icon docked in the XEmbed tray,
opening its menu, hovering it for the tooltip, reading colours off a screenshot, and comparing
a drawing's shape with the logo's."""

import collections
import os
import subprocess
import tempfile
import time

from harness import WAIT, build_dir, wait_for


def tray_icon(desk, pid, main_wid=None):
    """The host's icon docked in the tray host: a small mapped window of the host."""
    for candidate in desk.xdotool("search", "--pid", str(pid)).split():
        if candidate == main_wid:
            continue
        info = desk.window_info(candidate)
        if int(info.get("Width", "0")) <= 64 and info.get("Map State") == "IsViewable":
            return candidate
    return None


def start_docked(desk):
    """Starts the host in the background; answers it and its icon once docked in the tray."""
    host = desk.start_host("--background")
    desk.wait_started(host)
    icon = wait_for(lambda: tray_icon(desk, host.pid, desk.main_window(host.pid)),
                    what="the docked icon")
    return host, icon


def window_type(desk, wid):
    """The window's _NET_WM_WINDOW_TYPE without its prefix ("POPUP_MENU", "TOOLTIP"), or ""."""
    out = desk.xprop(wid, "_NET_WM_WINDOW_TYPE")
    if "_NET_WM_WINDOW_TYPE_" not in out:
        return ""
    return out.split("_NET_WM_WINDOW_TYPE_", 1)[1].split(",")[0].strip()


def popup_of_type(desk, pid, kinds, before):
    """A window of the host shown since `before` whose type is one of `kinds`, or None."""
    shown = set(desk.xdotool("search", "--onlyvisible", "--pid", str(pid)).split()) - before
    for wid in shown:
        if window_type(desk, wid) in kinds:
            return wid
    return None


MENU_TYPES = ("POPUP_MENU", "DROPDOWN_MENU", "MENU")


def pointer_position(desk):
    """(x, y) of the pointer on the screen."""
    place = dict(line.split("=", 1) for line in
                 desk.xdotool("getmouselocation", "--shell").splitlines() if "=" in line)
    return int(place["X"]), int(place["Y"])


def point_at(desk, icon, x=8, y=8):
    """Moves the pointer onto the icon and returns once it rests there while the icon stays in
    place: the tray may still move a freshly docked icon, and a click must reach the icon."""
    def placed():
        before = geometry(desk, icon)
        desk.xdotool("mousemove", "--sync", "--window", icon, str(x), str(y))
        px, py = pointer_position(desk)
        left, top, width, height = geometry(desk, icon)
        return (before == (left, top, width, height) and left <= px < left + width and
                top <= py < top + height)

    wait_for(placed, what="the pointer on the tray icon")


def open_tray_menu(desk, pid, icon):
    """Clicks the icon once the pointer is on it; answers the menu's window once it shows."""
    before = set(desk.xdotool("search", "--onlyvisible", "--pid", str(pid)).split())
    point_at(desk, icon)
    desk.xdotool("click", "1")
    return wait_for(lambda: popup_of_type(desk, pid, MENU_TYPES, before),
                    what="the tray menu to open")


def hover_for_tooltip(desk, pid, icon):
    """Rests the pointer on the icon; answers the tooltip's window once it shows."""
    before = set(desk.xdotool("search", "--onlyvisible", "--pid", str(pid)).split())
    point_at(desk, icon, 6, 6)
    point_at(desk, icon, 8, 8)
    return wait_for(lambda: popup_of_type(desk, pid, ("TOOLTIP",), before),
                    what="the tray icon's tooltip")


def geometry(desk, wid):
    """(x, y, width, height) of a window on the screen."""
    info = desk.window_info(wid)
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]))


def screen_pixels(desk, area, keep_as=None):
    """The screen's pixels in `area` (x, y, width, height) as rows of 0xRRGGBB values; the
    whole screenshot is kept as `keep_as` when given."""
    x, y, w, h = area
    with tempfile.TemporaryDirectory() as tmp:
        shot = keep_as or os.path.join(tmp, "screen.png")
        desk.screenshot(shot)
        out = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                              "-depth", "8", "rgb:-"], capture_output=True, timeout=WAIT,
                             check=True).stdout
    rows = []
    for row in range(h):
        line = out[row * w * 3:(row + 1) * w * 3]
        rows.append([(line[i] << 16) | (line[i + 1] << 8) | line[i + 2]
                     for i in range(0, len(line), 3)])
    return rows


def luminance(rgb):
    def channel(value):
        c = value / 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return (0.2126 * channel((rgb >> 16) & 0xff) + 0.7152 * channel((rgb >> 8) & 0xff) +
            0.0722 * channel(rgb & 0xff))


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def background_and_ink(rows):
    """The most common colour (the background) and the most common of the colours that differ
    clearly from it (the drawing's solid colour, not its anti-aliased edges)."""
    counts = collections.Counter(p for row in rows for p in row)
    background = counts.most_common(1)[0][0]
    ink = [(n, p) for p, n in counts.items() if contrast(p, background) > 1.5]
    return background, (max(ink)[1] if ink else None)


def icon_background_and_ink(rows):
    """Like background_and_ink for an icon that may cover most of its area: the background is
    the most common colour of the area's border."""
    border = rows[0] + rows[-1] + [row[0] for row in rows] + [row[-1] for row in rows]
    background = collections.Counter(border).most_common(1)[0][0]
    counts = collections.Counter(p for row in rows for p in row)
    ink = [(n, p) for p, n in counts.items() if contrast(p, background) > 1.5]
    return background, (max(ink)[1] if ink else None)


def ink_centre(rows):
    """The mean column of the pixels that differ clearly from the background, or None."""
    background, _ = background_and_ink(rows)
    columns = [x for row in rows for x, p in enumerate(row) if contrast(p, background) > 1.5]
    return sum(columns) / len(columns) if columns else None


def ink_mask(rows, background, ink):
    """Which pixels are nearer the drawing's colour than the background's, row by row."""
    lb, li = luminance(background), luminance(ink)
    return [[abs(luminance(p) - li) < abs(luminance(p) - lb) for p in row] for row in rows]


def logo_mask(size=64):
    """The logo's silhouette as the application icon shows it: its light pixels (the disc
    with the wave cut out) on its dark square."""
    path = os.path.join(build_dir(), "share", "icons", "hicolor", "%dx%d" % (size, size), "apps",
                        "quellora.png")
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                         timeout=WAIT, check=True).stdout
    return [[raw[(y * size + x) * 4 + 3] > 128 and raw[(y * size + x) * 4 + 1] > 0x85
             for x in range(size)] for y in range(size)]


def shape_cells(mask, cells):
    """The mask's drawing, cut to its bounds, as a `cells` x `cells` grid of covered shares."""
    points = [(x, y) for y, row in enumerate(mask) for x, on in enumerate(row) if on]
    if not points:
        return None
    left, right = min(x for x, _ in points), max(x for x, _ in points) + 1
    top, bottom = min(y for _, y in points), max(y for _, y in points) + 1
    sums = [[0.0] * cells for _ in range(cells)]
    counts = [[0] * cells for _ in range(cells)]
    for y in range(top, bottom):
        for x in range(left, right):
            cx = min(cells - 1, (x - left) * cells // (right - left))
            cy = min(cells - 1, (y - top) * cells // (bottom - top))
            sums[cy][cx] += mask[y][x]
            counts[cy][cx] += 1
    return [[sums[y][x] / counts[y][x] if counts[y][x] else 0.0 for x in range(cells)]
            for y in range(cells)]


def shape_likeness(mask, reference, cells=8):
    """How alike two drawings are in shape, whatever their size and place: the overlap of their
    covered cells over their union, 0 to 1."""
    a, b = shape_cells(mask, cells), shape_cells(reference, cells)
    if a is None or b is None:
        return 0.0
    both = sum(1 for y in range(cells) for x in range(cells) if a[y][x] >= 0.5 and b[y][x] >= 0.5)
    either = sum(1 for y in range(cells) for x in range(cells) if a[y][x] >= 0.5 or b[y][x] >= 0.5)
    return both / either if either else 0.0
