"""The tray as the user sees it on the screen: the icon is the product's logo (the disc with the
wave cut out, the application icon's silhouette) and stands out against a dark and a light
panel, docked in an XEmbed tray (where the host picks the shade from the panel behind it) and
shown by a StatusNotifier host that does not recolour it (where the host picks the shade from
the GTK theme); the icon's tooltip in the XEmbed tray; the menu laid out right to left in
Arabic; and the menu's place at its first opening after a language switch. Screenshots are kept
under the build folder's screenshots/."""

import os
import unittest

from harness import Desktop, WebDriver, build_dir, gi_python, wait_for
from on_screen import (background_and_ink, contrast, geometry, hover_for_tooltip,
                       icon_background_and_ink, ink_centre, ink_mask, logo_mask, open_tray_menu,
                       screen_pixels, shape_likeness, start_docked, tray_icon)

DARK_PANEL = 0x202124
LIGHT_PANEL = 0xF2F2F2
# The theme a desktop with such a panel uses; only a StatusNotifier host needs it.
THEME_FOR_PANEL = {DARK_PANEL: "Adwaita:dark", LIGHT_PANEL: "Adwaita"}
# The least overlap of the icon's shape with the logo's, at the coarse grid that a tray's size
# leaves (a glyph of another shape, such as a ring with a tail, stays well below it).
LOGO_LIKENESS = 0.8


def screenshot_path(name):
    path = os.path.join(build_dir(), "screenshots")
    os.makedirs(path, exist_ok=True)
    return os.path.join(path, name)


class IconContrast(unittest.TestCase):
    def check(self, kind, panel):
        name = "tray-icon-%s-%s.png" % (kind, "dark" if panel == DARK_PANEL else "light")
        with Desktop(tray=True, sni=(kind == "sni"), panel=panel) as desk:
            desk.env["GTK_THEME"] = THEME_FOR_PANEL[panel] if kind == "sni" else "Adwaita"
            if kind == "sni":
                host = desk.start_host("--background")
                desk.wait_started(host)
                owner, path = wait_for(lambda: desk.dbus_query("item"), what="the tray item")
                prop = lambda p: desk.dbus_query("property", owner, path,
                                                 "org.kde.StatusNotifierItem", p)
                # A host that recolours symbolic icons finds one in the item's icon folder.
                self.assertTrue(prop("IconName").endswith("-symbolic"))
                self.assertTrue(os.path.exists(os.path.join(prop("IconThemePath"),
                                                            prop("IconName") + ".svg")))
                script = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "sni_panel_host.py")
                shown_by = desk._spawn([gi_python(), script, owner, path], "sni-panel-host.log")
                icon = wait_for(lambda: tray_icon(desk, shown_by.pid), what="the shown icon")
            else:
                _, icon = start_docked(desk)

            def readable():
                rows = screen_pixels(desk, geometry(desk, icon), screenshot_path(name))
                background, ink = icon_background_and_ink(rows)
                return (ink is not None and contrast(background, ink) >= 3 and
                        (rows, background, ink))

            # The icon may be drawn once before its shade is chosen: wait for the choice.
            rows, background, ink = wait_for(readable, what="a readable icon (%s)" % name)
            # What was measured is the panel asked for, not another surface.
            self.assertLess(contrast(background, panel), 1.1, "%06x" % background)
            likeness = shape_likeness(ink_mask(rows, background, ink), logo_mask())
            self.assertGreater(likeness, LOGO_LIKENESS, "the icon's shape is not the logo's")

    def test_xembed_dark_panel(self):
        self.check("xembed", DARK_PANEL)

    def test_xembed_light_panel(self):
        self.check("xembed", LIGHT_PANEL)

    def test_status_notifier_dark_panel(self):
        self.check("sni", DARK_PANEL)

    def test_status_notifier_light_panel(self):
        self.check("sni", LIGHT_PANEL)


class XEmbedTooltip(unittest.TestCase):
    def test_hovering_the_icon_shows_its_tooltip(self):
        with Desktop(tray=True) as desk:
            host, icon = start_docked(desk)
            tip = hover_for_tooltip(desk, host.pid, icon)
            # "Quellora · Not connected" in one line of text.
            _, _, width, height = geometry(desk, tip)
            self.assertGreater(width, 100)
            self.assertLess(height, 60)
            _, ink = background_and_ink(screen_pixels(desk, geometry(desk, tip),
                                                      screenshot_path("tray-tooltip-en.png")))
            self.assertIsNotNone(ink, "the tooltip shows text")


class MenuDirection(unittest.TestCase):
    def status_row_side(self, language):
        """Where the menu's first item (the status line with its dot) sits: "left" or "right"."""
        with Desktop(tray=True) as desk:
            desk.env["LANGUAGE"] = language
            host, icon = start_docked(desk)
            menu = open_tray_menu(desk, host.pid, icon)
            x, y, width, height = geometry(desk, menu)
            row = screen_pixels(desk, (x, y + 2, width, min(28, height - 2)),
                                screenshot_path("tray-menu-direction-%s.png" % language))
            centre = ink_centre(row)
            self.assertIsNotNone(centre, "the first item shows its text")
            return "left" if centre < width / 2 else "right"

    def test_english_is_laid_out_left_to_right(self):
        self.assertEqual(self.status_row_side("en"), "left")

    def test_arabic_is_laid_out_right_to_left(self):
        self.assertEqual(self.status_row_side("ar"), "right")


class MenuAfterLanguageSwitch(unittest.TestCase):
    """A menu opened before a switch and relabelled by it: its first opening afterwards is
    placed for its new width, as every later one is."""

    # (language before, language after): the menu grows, grows from narrow glyphs, shrinks.
    SWITCHES = (("en", "es"), ("zh-CN", "pt"), ("es", "en"))

    def open_menu(self, desk, pid, icon):
        """Opens the menu by a click on the icon; answers its window and its place once two
        looks at it agree (a window may still be moved or resized just after it shows)."""
        menu = open_tray_menu(desk, pid, icon)

        def settled():
            first = geometry(desk, menu)
            return first == geometry(desk, menu) and first

        return menu, wait_for(settled, what="the menu in place")

    def close_menu(self, desk, menu):
        desk.xdotool("key", "Escape")
        wait_for(lambda: not desk.is_viewable(menu), what="the menu to close")

    def check(self, before, after):
        with Desktop(tray=True) as desk:
            with WebDriver(desk, args=("--automation", "--background")) as driver:
                pid = driver.host_pid()
                icon = wait_for(lambda: tray_icon(desk, pid, desk.main_window(pid)),
                                what="the docked icon")
                self.assertIn("ok", driver.call_host("set_ui_language", {"language": before}))
                menu, old = self.open_menu(desk, pid, icon)
                self.close_menu(desk, menu)

                self.assertIn("ok", driver.call_host("set_ui_language", {"language": after}))
                menu, first = self.open_menu(desk, pid, icon)
                screen_pixels(desk, first, screenshot_path(
                    "tray-menu-after-switch-%s-%s.png" % (before, after)))
                self.close_menu(desk, menu)
                _, later = self.open_menu(desk, pid, icon)

                screen_width = int(desk.xdotool("getdisplaygeometry").split()[0])
                x, y, width, height = first
                ix, iy, iwidth, iheight = geometry(desk, icon)
                where = "%s -> %s: menu at %s, icon at %s, before the switch %s" % (
                    before, after, first, (ix, iy, iwidth, iheight), old)
                self.assertNotEqual(width, old[2], "the new labels change the menu's width")
                self.assertGreaterEqual(x, 0, where)
                self.assertLessEqual(x + width, screen_width, where)
                # Attached to the icon: below it, and across its column.
                self.assertEqual(y, iy + iheight, where)
                self.assertLessEqual(x, ix, where)
                self.assertGreaterEqual(x + width, ix + iwidth, where)
                self.assertEqual(first, later, where)

    def test_switches(self):
        for before, after in self.SWITCHES:
            with self.subTest(before=before, after=after):
                self.check(before, after)


if __name__ == "__main__":
    unittest.main()
