"""The real window's first start, with no language stored, on desktops set to other languages:
the page starts in the desktop's language and direction, like the tray menu beside it. A
screenshot of each window is kept under the build folder's screenshots/ for a look by eye
(Simplified Chinese shows glyphs only when a CJK font is installed)."""

import os
import unittest

from harness import Desktop, WebDriver, build_dir, wait_for

PAGE_LANGUAGE = """
    const root = document.documentElement;
    const shown = document.getElementById("loading-view")?.classList.contains("is-hidden");
    return shown ? [root.lang, root.dir, document.body.innerText] : null;
"""

# Each desktop setting, the page's language and direction, a run of characters of its script,
# and the tray's first item as it reads in that language.
CASES = [
    ({"LANGUAGE": "ar"}, "ar", "rtl", "\u0600-\u06ff",
     "\u0627\u0644\u062d\u0627\u0644\u0629: \u063a\u064a\u0631 \u0645\u062a\u0635\u0644"),
    ({"LANG": "ar_EG.UTF-8"}, "ar", "rtl", "\u0600-\u06ff",
     "\u0627\u0644\u062d\u0627\u0644\u0629: \u063a\u064a\u0631 \u0645\u062a\u0635\u0644"),
    ({"LANGUAGE": "zh_CN"}, "zh-CN", "ltr", "\u4e00-\u9fff",
     "\u72b6\u6001\uff1a\u5c1a\u672a\u8fde\u63a5"),
    ({"LANG": "hi_IN.UTF-8"}, "hi", "ltr", "\u0900-\u097f",
     "\u0938\u094d\u0925\u093f\u0924\u093f: \u0915\u0928\u0947\u0915\u094d\u091f "
     "\u0928\u0939\u0940\u0902 \u0939\u0948"),
    ({"LANG": "C.UTF-8"}, "en", "ltr", "A-Za-z", "Status: Not connected"),
]


def has_script(text, span):
    low, _, high = span.partition("-")
    return any(low <= ch <= high for ch in text)


class FirstStartLanguage(unittest.TestCase):
    def test_the_page_starts_in_the_desktops_language_like_the_tray(self):
        shots = os.path.join(build_dir(), "screenshots")
        os.makedirs(shots, exist_ok=True)
        for env, lang, direction, script, tray_status in CASES:
            with self.subTest(env=env), Desktop(sni=True) as desk:
                desk.env.pop("LANGUAGE", None)
                desk.env.update(env)
                with WebDriver(desk, args=("--automation",)) as driver:
                    page_lang, page_dir, text = wait_for(
                        lambda: driver.execute(PAGE_LANGUAGE), what="the page's first view")
                    self.assertEqual((page_lang, page_dir), (lang, direction))
                    self.assertTrue(has_script(text, script), text[:200])
                    with open(os.path.join(shots, "window-first-start-%s.png" % lang), "wb") as f:
                        f.write(driver.screenshot_png())
                    owner, path = wait_for(lambda: desk.dbus_query("item"), what="the tray item")
                    menu = desk.dbus_query("property", owner, path, "org.kde.StatusNotifierItem",
                                           "Menu")
                    layout = wait_for(lambda: desk.dbus_query("layout", owner, menu),
                                      what="the exported menu")
                    self.assertEqual(layout[0]["label"], tray_status)


if __name__ == "__main__":
    unittest.main()
