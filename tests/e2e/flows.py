"""Steps that several end-to-end tests take in the real window, as a user would: clicks and
typing through WebDriver, the client side of a pairing played by the tests' own SPAKE2, and
screenshots."""

import os
import sys

from harness import WAIT, build_dir, pid_alive, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "spake2"))

import spake2_p256  # noqa: E402

SHOTS = os.path.join(build_dir(), "e2e-screenshots")


def element_ref(driver, selector):
    return next(iter(driver.find_css(selector).values()))


def click(driver, element_id=None, selector=None):
    """Clicks like a user: through WebDriver, on the element's centre."""
    ref = element_ref(driver, selector or "#" + element_id)
    driver._session("POST", "/element/%s/click" % ref, {})


def click_enabled(driver, element_id):
    """Clicks a control once the page lets it act (neither disabled nor marked busy)."""
    driver.wait_script("const e = document.getElementById(%r);"
                       "return !!e && !e.disabled && e.getAttribute('aria-disabled') !== 'true';"
                       % element_id, element_id + " to be enabled")
    click(driver, element_id)


def type_into(driver, element_id, text):
    """Empties a field and types `text` into it, key by key."""
    ref = element_ref(driver, "#" + element_id)
    driver._session("POST", "/element/%s/clear" % ref, {})
    driver._session("POST", "/element/%s/value" % ref, {"text": text})


def page_text(driver, element_id):
    return driver.execute("return document.getElementById(arguments[0]).textContent;", element_id)


def shown_script(element_id):
    return ("const e = document.getElementById(%r);"
            "return !!e && !e.classList.contains('is-hidden') && e.getClientRects().length > 0;"
            % element_id)


def wait_shown(driver, element_id, what=None, timeout=WAIT):
    driver.wait_script(shown_script(element_id), what or element_id, timeout=timeout)


def wait_dialog(driver, dialog_id, is_open=True):
    driver.wait_script("return document.getElementById(%r).open === %s;"
                       % (dialog_id, "true" if is_open else "false"),
                       "%s to %s" % (dialog_id, "open" if is_open else "close"))


def end_session(driver):
    """Ends the driver's session and waits until its host has ended."""
    pid = driver.host_pid()
    driver.__exit__(None, None, None)
    wait_for(lambda: not pid_alive(pid), what="the host to end")


def choose_language(driver, code):
    """Picks the page's language in the settings dialog."""
    click(driver, "open-settings")
    wait_dialog(driver, "settings-dialog")
    click(driver, selector="#language-picker [data-language=%r]" % code)
    driver.wait_script("return document.documentElement.lang === %r && "
                       "!document.getElementById('language-picker').hasAttribute('aria-busy');"
                       % code, "the page in " + code)
    click(driver, "settings-close")
    wait_dialog(driver, "settings-dialog", is_open=False)


class Screens:
    """Numbered screenshots of one run under build/e2e-screenshots/<folder>/."""

    def __init__(self, folder, suffix):
        self.folder = os.path.join(SHOTS, folder)
        self.suffix = suffix
        self.count = 0
        os.makedirs(self.folder, exist_ok=True)

    def path(self, name):
        self.count += 1
        return os.path.join(self.folder, "%02d-%s-%s.png" % (self.count, name, self.suffix))

    def take(self, driver, name, show=None):
        """A screenshot of the window; `show` names an element to scroll into view first."""
        if show:
            driver.execute("document.getElementById(arguments[0])"
                           ".scrollIntoView({block: 'center', behavior: 'instant'});", show)
        with open(self.path(name), "wb") as f:
            f.write(driver.screenshot_png())
        if show:
            # Back to the top, where the header's controls are.
            driver.execute("for (const e of document.querySelectorAll('*')) if (e.scrollTop) e.scrollTop = 0;"
                           "window.scrollTo(0, 0);")


def waiting_pairing(service, mode):
    """The one pairing of `mode` ("initial" or "browser") waiting at the service: (id, record)."""
    def find():
        with service.state.lock:
            found = [(k, v) for k, v in service.state.pairings.items()
                     if v.get("mode") == mode and v.get("status") == "waiting"]
        return found[0] if len(found) == 1 else None
    return wait_for(find, what="a waiting %s pairing at the service" % mode)


def answer_as_client(service, code, mode, browser_id):
    """Plays the client: reads the window's share at the service, answers it with the code the
    user typed, as the independent SPAKE2 computes it. Answers the client's own results."""
    pairing_id, record = waiting_pairing(service, mode)
    answer = spake2_p256.respond(pairing_id, code, record["initiator_share"])
    with service.state.lock:
        record.update(status="responded", responder_share=answer["responder_share"],
                      responder_confirm=answer["responder_confirm"], browser_id=browser_id)
    answer["pairing_id"] = pairing_id
    return answer
