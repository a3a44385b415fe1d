"""The tray as a StatusNotifier host sees it: the real host exports its item and menu over
D-Bus (org.kde.StatusNotifierItem, com.canonical.dbusmenu) once a watcher runs on the session
bus. The test reads the exported menu, the tooltip and the icon's accessible description in
English and in Arabic, and quits through the exported quit item. The D-Bus side runs under a
Python with python3-gi (sni_watcher.py, dbus_query.py)."""

import unittest

from harness import Desktop, WebDriver, wait_for

ITEM = "org.kde.StatusNotifierItem"


EXPECTED = {
    "en": {
        "status": "Status: Not connected",
        "show": "Show Quellora",
        "keep_awake": "Keep computer awake \u00b7 Off \u00b7 Off",
        "modes": ["Off", "Plugged in", "Always"],
        "update": "Check for Updates\u2026",
        "quit": "Quit Quellora",
        "tooltip": "Quellora \u00b7 Not connected",
        "description": "Quellora, Not connected",
        "direction": "ltr",
    },
    "ar": {
        "status": "\u0627\u0644\u062d\u0627\u0644\u0629: \u063a\u064a\u0631 \u0645\u062a\u0635\u0644",
        "show": "\u0625\u0638\u0647\u0627\u0631 Quellora",
        "keep_awake": "\u0625\u0628\u0642\u0627\u0621 \u0627\u0644\u0643\u0645\u0628\u064a\u0648\u062a\u0631 "
                      "\u0645\u0633\u062a\u064a\u0642\u0638\u064b\u0627 \u00b7 \u0625\u064a\u0642\u0627\u0641 "
                      "\u00b7 \u063a\u064a\u0631 \u0645\u0641\u0639\u0651\u0644",
        "modes": ["\u0625\u064a\u0642\u0627\u0641", "\u0628\u0627\u0644\u0643\u0647\u0631\u0628\u0627\u0621",
                  "\u062f\u0627\u0626\u0645\u064b\u0627"],
        "update": "\u0627\u0644\u0628\u062d\u062b \u0639\u0646 \u062a\u062d\u062f\u064a\u062b\u0627\u062a\u2026",
        "quit": "\u0625\u0646\u0647\u0627\u0621 Quellora",
        "tooltip": "Quellora \u00b7 \u063a\u064a\u0631 \u0645\u062a\u0635\u0644",
        "description": "Quellora\u060c \u063a\u064a\u0631 \u0645\u062a\u0635\u0644",
        "direction": "rtl",
    },
}


class ExportedTrayMenu(unittest.TestCase):
    def check_language(self, language):
        want = EXPECTED[language]
        with Desktop(sni=True) as desk:
            desk.env["LANGUAGE"] = language
            host = desk.start_host()
            desk.wait_started(host)
            owner, path = wait_for(lambda: desk.dbus_query("item"), what="the tray item")
            prop = lambda name: desk.dbus_query("property", owner, path, ITEM, name)
            self.assertEqual(prop("Status"), "Active")
            menu_path = prop("Menu")
            menu = wait_for(lambda: (lambda m: m if len(m) == 8 else None)(
                desk.dbus_query("layout", owner, menu_path)), what="the whole exported menu")

            self.assertEqual([e["type"] for e in menu],
                             ["standard", "separator", "standard", "separator", "standard",
                              "separator", "standard", "standard"])
            status, _, show, _, keep_awake, _, update, quit_item = menu
            self.assertEqual(status["label"], want["status"])
            self.assertFalse(status["enabled"], "the status line is only a display")
            self.assertEqual(show["label"], want["show"])
            self.assertEqual(keep_awake["label"], want["keep_awake"])
            choices = [c for c in keep_awake["children"] if c["type"] != "separator"]
            self.assertEqual([c["label"] for c in choices[:3]], want["modes"])
            # The three exclusive modes are radio items, "Off" the chosen one; the lock
            # prevention is a check box of its own.
            self.assertEqual([c["toggle"] for c in choices], ["radio"] * 3 + ["checkmark"])
            self.assertEqual([c["state"] for c in choices], [1, 0, 0, 0])
            # The host lays the exported menu out in the language's direction.
            self.assertEqual(desk.dbus_query("property", owner, menu_path,
                                             "com.canonical.dbusmenu", "TextDirection"),
                             want["direction"])
            self.assertEqual(update["label"], want["update"])
            self.assertEqual(quit_item["label"], want["quit"])

            # The decoration runs once the item is up: wait for its texts.
            wait_for(lambda: prop("IconAccessibleDesc") == want["description"],
                     what="the icon's accessible description")
            self.assertEqual(prop("Title"), want["tooltip"])

            # A click on the exported quit item ends the host like the tray's own menu.
            desk.dbus_query("click", owner, menu_path, str(quit_item["id"]))
            self.assertEqual(host.wait(timeout=60), 0)

    def test_english(self):
        self.check_language("en")

    def test_arabic(self):
        self.check_language("ar")


class LanguageSwitch(unittest.TestCase):
    def test_the_exported_menu_and_tooltip_follow_each_language_change(self):
        with Desktop(sni=True) as desk:
            with WebDriver(desk, args=("--automation", "--background")) as driver:
                owner, path = wait_for(lambda: desk.dbus_query("item"), what="the tray item")
                prop = lambda name: desk.dbus_query("property", owner, path, ITEM, name)
                menu_path = prop("Menu")
                direction = lambda: desk.dbus_query("property", owner, menu_path,
                                                    "com.canonical.dbusmenu", "TextDirection")
                for language in ("ar", "en", "ar"):
                    self.assertIn("ok", driver.call_host("set_ui_language",
                                                         {"language": language}))
                    want = EXPECTED[language]
                    wait_for(lambda: direction() == want["direction"],
                             what="the menu laid out for " + language)
                    self.assertEqual(prop("Title"), want["tooltip"])
                    self.assertEqual(desk.dbus_query("layout", owner, menu_path)[0]["label"],
                                     want["status"])


if __name__ == "__main__":
    unittest.main()
