"""The real window for a keyboard user: real key presses (xdotool) under Xvfb with a window
manager, in a normal run of the host. WebDriver's automation moves the focus itself, so the
page is read through WebKit's remote inspector instead. The window takes the keyboard focus
whenever it is shown, also at the first start, and Tab and Shift+Tab go round the page or the
open dialog without a stop where nothing shows the focus and without leaving the page. Through
the pairing flows, with the loopback test service and the client played by the tests' own
SPAKE2, the focus stays on a control inside the window and the code to type shows there."""

import json
import os
import sys
import unittest

from flows import answer_as_client
from harness import Desktop, free_port, wait_for
from on_screen import open_tray_menu, tray_icon
from page_inspector import PageInspector
from x11 import request_close

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from test_service import TestService  # noqa: E402

# Where the keyboard focus is, as the user sees it: whether the page has the window's keyboard
# focus at all, the focused control, whether it is drawn, and whether its focus ring shows.
FOCUS = """(() => {
  const node = document.activeElement;
  const named = node && node !== document.body;
  const style = named ? getComputedStyle(node) : null;
  return JSON.stringify({
    page: document.hasFocus(),
    name: named ? (node.id || node.textContent.trim() || node.tagName) : "(nothing)",
    shown: named && node.getClientRects().length > 0,
    ring: named && node.matches(":focus-visible") && style.outlineStyle !== "none" &&
          parseFloat(style.outlineWidth) > 0,
    dialog: named ? (node.closest("dialog[open]") || {}).id || null : null,
  });
})()"""

# The focused element as the pairing rows check it: a control, not the document, lying inside
# the window; and whether the code given (an id, or null) shows there too.
FOCUS_IN_VIEW = """((codeId) => {
  const inView = (node) => {
    const box = node.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && box.top >= 0 && box.left >= 0 &&
           box.bottom <= window.innerHeight && box.right <= window.innerWidth;
  };
  const node = document.activeElement;
  const named = !!node && node !== document.body && node !== document.documentElement;
  const code = codeId && document.getElementById(codeId);
  return JSON.stringify({
    page: document.hasFocus(),
    name: named ? (node.id || node.getAttribute("data-revoke-browser") && "revoke" ||
                   node.textContent.trim() || node.tagName) : "(nothing)",
    inView: named && inView(node),
    code: code ? (code.textContent.trim() !== "" && inView(code)) : null,
  });
})(%s)"""

SIGN_IN_SHOWN = ("(() => { const v = document.getElementById('login-view');"
                 " return !!v && !v.classList.contains('is-hidden'); })()")


class Window:
    """The host on a desktop with a window manager and a tray, its page open in the inspector."""

    def __init__(self, test, desk, *args, service=None, language="en"):
        self.desk = desk
        if service is not None:
            os.makedirs(os.path.dirname(desk.config_path()), exist_ok=True)
            with open(desk.config_path(), "w") as f:
                json.dump({"server_url": service.origin, "device_id": "dev_" + "a" * 32,
                           "adapter": "codex", "default_provider": "codex", "workspace": desk.home,
                           "browser_ids": [], "ui_language": language}, f)
        port = free_port()
        desk.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % port
        self.host = desk.start_host(*args)
        desk.wait_started(self.host)
        self.wid = wait_for(lambda: desk.main_window(self.host.pid), what="the window main")
        self.page = PageInspector(port).connect()
        test.addCleanup(self.page.close)
        wait_for(lambda: self.page.evaluate(SIGN_IN_SHOWN), what="the sign-in view")

    def focus(self):
        return json.loads(self.page.evaluate(FOCUS))

    def wait_focus(self, what, **expected):
        """Waits until the focus matches `expected` (and the page has the keyboard focus)."""
        expected.setdefault("page", True)
        last = {}

        def matches():
            last.update(self.focus())
            return all(last.get(k) == v for k, v in expected.items())
        try:
            wait_for(matches, what=what)
        except TimeoutError:
            raise AssertionError("%s: the focus is %r" % (what, last)) from None
        return dict(last)

    def press(self, key):
        self.desk.xdotool("key", "--clearmodifiers", key)

    def moved_from(self, before):
        now = self.focus()
        return now if now != before else None

    def shown(self):
        wait_for(lambda: self.desk.is_viewable(self.wid), what="the window to be shown")
        # The window manager gives the shown window the input focus.
        wait_for(lambda: self.desk.xdotool("getactivewindow") == self.wid,
                 what="the window to be active")

    def in_view(self, code=None):
        """The focused element as FOCUS_IN_VIEW sees it, with the code of id `code`."""
        return json.loads(self.page.evaluate(FOCUS_IN_VIEW % json.dumps(code)))

    def press_until(self, key, name):
        """Presses `key` until the focus is on `name` (a control's id), at most 40 times."""
        for _ in range(40):
            before = self.focus()
            if before["name"] == name:
                return
            self.press(key)
            wait_for(lambda: self.moved_from(before),
                     what="%s to move the focus from %s" % (key, before["name"]))
        raise AssertionError("%s never reached %s" % (key, name))

    def cycle(self, key):
        """Presses `key` until the focus is back where it started; answers every stop."""
        start = before = self.focus()
        stops = []
        for _ in range(40):
            self.press(key)
            before = wait_for(lambda: self.moved_from(before),
                              what="%s to move the focus from %s" % (key, before["name"]))
            stops.append(before)
            if before["name"] == start["name"]:
                return stops
        raise AssertionError("%s never came back to %s: %r" % (key, start["name"], stops))


class FocusWhenShown(unittest.TestCase):
    def test_at_the_first_start_return_on_the_focused_sign_in_button_starts_the_sign_in(self):
        with TestService() as service, Desktop(wm=True, tray=True) as desk:
            window = Window(self, desk, service=service)
            window.shown()
            window.wait_focus("the sign-in button focused", name="login-button", ring=True)
            window.press("Return")
            wait_for(lambda: len(service.state.pairings) == 1,
                     what="Return to start the sign-in (a pairing at the service)")

    def test_a_window_shown_later_or_again_takes_the_keyboard_focus(self):
        with Desktop(wm=True, tray=True) as desk:
            window = Window(self, desk, "--background")
            self.assertFalse(desk.is_viewable(window.wid))

            def from_the_tray():
                icon = wait_for(lambda: tray_icon(desk, window.host.pid, window.wid),
                                what="the docked icon")
                open_tray_menu(desk, window.host.pid, icon)
                # The first item that acts is "Show"; the menu has the keyboard while open.
                window.press("Down")
                window.press("Return")

            shows = [("a second launch", lambda: self.assertEqual(desk.run_host(), 0)),
                     ("the tray menu", from_the_tray),
                     ("a second launch after a hide", lambda: self.assertEqual(desk.run_host(), 0))]
            for name, show in shows:
                with self.subTest(shown_by=name):
                    show()
                    window.shown()
                    before = window.wait_focus("the page focused once shown")
                    window.press("Tab")
                    wait_for(lambda: window.focus()["name"] != before["name"],
                             what="Tab to reach the page")
                    window.wait_focus("the focus still in the page", ring=True, shown=True)
                    request_close(desk.display, window.wid)
                    wait_for(lambda: not desk.is_viewable(window.wid), what="the window to hide")


class TabGoesRound(unittest.TestCase):
    def assert_round(self, window, first, scope):
        """From `first`, Shift+Tab and Tab each go round every control of `scope` (a dialog's
        id, or None for the page) and back, each stop a shown control with its focus ring,
        the page keeping the keyboard focus throughout."""
        window.page.evaluate("document.getElementById(%r).focus(); true" % first)
        window.wait_focus("the first control", name=first)
        backward = window.cycle("shift+Tab")
        forward = window.cycle("Tab")
        for stop in backward + forward:
            self.assertEqual((stop["page"], stop["shown"], stop["ring"], stop["dialog"]),
                             (True, True, True, scope), stop)
        names = [stop["name"] for stop in forward]
        # Backward is forward reversed: the first Shift+Tab lands on the last control.
        self.assertEqual([stop["name"] for stop in backward],
                         names[:-1][::-1] + names[-1:])
        self.assertGreaterEqual(len(names), 3, names)

    def test_shift_tab_and_tab_go_round_the_sign_in_view_and_the_settings_dialog(self):
        with Desktop(wm=True, tray=True) as desk:
            window = Window(self, desk)
            window.shown()
            window.wait_focus("the sign-in button focused", name="login-button")
            with self.subTest(scope="sign-in view"):
                self.assert_round(window, "open-settings", None)
            with self.subTest(scope="settings dialog"):
                window.page.evaluate("document.getElementById('open-settings').focus(); true")
                window.wait_focus("the settings button", name="open-settings")
                window.press("Return")
                window.wait_focus("the dialog's close button", name="settings-close",
                                  dialog="settings-dialog")
                self.assert_round(window, "settings-close", "settings-dialog")


class PairingFlowsByKeyboard(unittest.TestCase):
    """From the sign-in to the sign-out with the keyboard alone, at the window's default size:
    after each step the focus is on the control a keyboard user goes on from, inside the window,
    and a code to type shows inside the window too."""

    def run_flows(self, language):
        with TestService() as service, Desktop(wm=True, tray=True) as desk:
            window = Window(self, desk, service=service, language=language)
            window.shown()
            window.wait_focus("the sign-in button focused", name="login-button")

            def code_of(element_id):
                return window.page.evaluate(
                    "document.getElementById(%r).textContent.trim()" % element_id)

            def client_answers(mode, client):
                element_id = "pairing-code" if mode == "initial" else "replacement-pairing-code"
                answer_as_client(service, code_of(element_id), mode, client)

            def revoke():
                window.press("Tab")  # from "Connect new client" into the list of clients
                wait_for(lambda: window.in_view()["name"] == "revoke", what="a revoke button")
                window.press("Return")
                window.wait_focus("the revoke dialog", dialog="revoke-browser-dialog")
                window.press_until("Tab", "confirm-revoke-browser")
                window.press("Return")

            def sign_out():
                # Back round the page's first controls to its last one, "Sign out".
                window.press_until("shift+Tab", "logout-button")
                window.press("Return")
                window.wait_focus("the sign-out dialog", dialog="logout-dialog")
                window.press_until("Tab", "confirm-logout")
                window.press("Return")

            # (step, what the user does, the focused control expected, the code shown or None)
            rows = [
                ("the sign-in view: Return on Sign in", lambda: window.press("Return"),
                 "login-button", "pairing-code"),
                ("the client answers the code",
                 lambda: client_answers("initial", "web_" + "1" * 32), "new-pairing", None),
                ("the home view: Return on Connect new client", lambda: window.press("Return"),
                 "cancel-pairing", "replacement-pairing-code"),
                ("the new client answers the code",
                 lambda: client_answers("browser", "web_" + "2" * 32), "new-pairing", None),
                ("a revoke through its dialog", revoke, "new-pairing", None),
                ("a sign-out through its dialog", sign_out, "login-button", None),
            ]
            # A row that fails leaves the next rows nothing to start from: the table stops there.
            for step, act, expected, code in rows:
                act()
                last = {}

                def settled():
                    last.update(window.in_view(code))
                    return (last["page"] and last["name"] == expected and last["inView"]
                            and (code is None or last["code"]))
                try:
                    wait_for(settled, timeout=120, what=step)
                except TimeoutError:
                    self.fail("%s, in %s: expected the focus on %s inside the window%s, found %r"
                              % (step, language, expected, " with the code" if code else "", last))

    def test_the_pairing_flows_in_english_and_arabic(self):
        for language in ("en", "ar"):
            self.run_flows(language)


if __name__ == "__main__":
    unittest.main()
