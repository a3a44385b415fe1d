// The shell in a real browser engine: start-up faces, answer ordering, languages, and the policy.
import { describe, expect, it } from "vitest";
import en from "../../src/i18n/locales/en.json";
import { SIGNED_OUT, bootstrap, calls, release, dispatch, usePageServer, visibleView } from "./harness";

const site = usePageServer();

const textOf = (page: import("playwright-core").Page, id: string) => page.locator(`#${id}`).textContent();
const hidden = (page: import("playwright-core").Page, id: string) =>
  page.evaluate((i) => document.getElementById(i)!.classList.contains("is-hidden"), id);

describe("start-up", () => {
  it("shows preparing, then still preparing after 4 s, and a retry discards the first late answer", async () => {
    const { page, context } = await site.open({ clock: true, answers: { get_bootstrap: { hold: true } } });
    await page.waitForFunction(() => (document.getElementById("startup-message")?.textContent ?? "") !== "");
    expect(await textOf(page, "startup-message")).toBe("Preparing Quellora…");
    expect(await hidden(page, "startup-retry")).toBe(true);
    await page.clock.runFor(3900);
    expect(await hidden(page, "startup-retry")).toBe(true);
    await page.clock.runFor(200);
    expect(await textOf(page, "startup-message")).toBe(
      "This is taking longer than usual. You can try again or open Help & diagnostics.",
    );
    expect(await hidden(page, "startup-retry")).toBe(false);
    expect(await hidden(page, "startup-diagnostics")).toBe(false);

    await page.click("#startup-retry");
    await page.waitForFunction(() => (window as any).__fake.held.length === 2);
    await release(page, "get_bootstrap", { value: bootstrap({ version: "9.9.9-late" }) });
    await page.waitForTimeout(50);
    expect(await visibleView(page)).toEqual(["loading-view"]);
    await release(page, "get_bootstrap", { value: bootstrap({ version: "1.0.0" }) });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    expect(await textOf(page, "app-version")).toBe("v1.0.0");
    await context.close();
  });

  it("shows the failure face with the error's text, and two quick retries make one call", async () => {
    const { page, context } = await site.open({
      answers: { get_bootstrap: { error: "quellora:credential_access_failed" }, get_relay_snapshot: { error: "nope" } },
    });
    await page.waitForFunction(() => document.getElementById("startup-retry")?.classList.contains("is-hidden") === false);
    expect(await textOf(page, "startup-message")).toBe(
      "Quellora could not start. Check your connection, then try again or open Help & Diagnostics.",
    );
    expect(await textOf(page, "toast")).toContain("local encrypted vault");
    expect(await hidden(page, "startup-spinner")).toBe(true);
    await page.evaluate(() => ((window as any).__fake.answers.get_bootstrap = { hold: true }));
    await page.evaluate(() => {
      const retry = document.getElementById("startup-retry")!;
      retry.click();
      retry.click();
    });
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect((await calls(page)).filter((c) => c === "get_bootstrap")).toHaveLength(2);
    await release(page, "get_bootstrap", { value: bootstrap() });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    await context.close();
  });

  const AFTER_LOAD = ["get_bootstrap", "start_relay", "list_browser_authorizations", "get_agent_availability", "plugin:updater|check"];
  const madeAll = (page: import("playwright-core").Page, from: number) => page.waitForFunction(([names, first]) => {
    const made = (window as any).__fake.calls.slice(first).map((c: { cmd: string }) => c.cmd);
    return (names as string[]).slice(2).every((name) => made.includes(name));
  }, [AFTER_LOAD, from] as const);

  it("a retry starts a stopped Relay before it loads the clients, checks the agents and checks for updates", async () => {
    const { page, context } = await site.open({
      answers: { get_bootstrap: { error: "quellora:startup_failed" }, get_relay_snapshot: { error: "nope" }, start_relay: { hold: true } },
    });
    await page.waitForFunction(() => document.getElementById("startup-retry")?.classList.contains("is-hidden") === false);
    await page.evaluate((b) => ((window as any).__fake.answers.get_bootstrap = { value: b }), bootstrap({
      // The official service: automatic update checks run only there.
      config: { server_url: "https://quellora.app" }, relay: { phase: "stopped", logs: [] },
    }));
    const before = (await calls(page)).length;
    await page.click("#startup-retry");
    await page.waitForFunction(() => (window as any).__fake.held.some((h: { cmd: string }) => h.cmd === "start_relay"));
    await release(page, "start_relay", { value: { phase: "starting", logs: [] } });
    await madeAll(page, before);
    expect((await calls(page)).slice(before).filter((c) => AFTER_LOAD.includes(c))).toEqual(AFTER_LOAD);
    await context.close();
  });

  it("the first load loads the clients, then checks the agents, then checks for updates", async () => {
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap({ config: { server_url: "https://quellora.app" } }) } },
    });
    await madeAll(page, 0);
    expect((await calls(page)).filter((c) => AFTER_LOAD.includes(c))).toEqual(AFTER_LOAD.filter((c) => c !== "start_relay"));
    await context.close();
  });

  it("subscribes to relay-status before asking for the bootstrap, and a status event during the request wins", async () => {
    const { page, context } = await site.open({ answers: { get_bootstrap: { hold: true } } });
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    await dispatch(page, "relay-status", { phase: "error", logs: [] });
    await release(page, "get_bootstrap", { value: bootstrap() });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    expect(await textOf(page, "status-label")).toBe("Action needed");
    expect(await hidden(page, "retry-relay")).toBe(false);
    await dispatch(page, "relay-status", { phase: "connected", logs: [] });
    expect(await textOf(page, "status-label")).toBe("This computer is connected");
    await context.close();
  });

  it("sends the bootstrap request before the rest of the page loads, and a status event meanwhile still wins", async () => {
    let releaseShell!: () => void;
    const shellHeld = new Promise<void>((resolve) => (releaseShell = resolve));
    const { page, context } = await site.open({
      answers: { get_bootstrap: { hold: true } },
      beforeLoad: (fresh) =>
        fresh.route(/\/assets\/shell-[^/]*\.js$/, async (route) => {
          await shellHeld;
          await route.continue();
        }),
    });
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    await dispatch(page, "relay-status", { phase: "error", logs: [] });
    await release(page, "get_bootstrap", { value: bootstrap() });
    expect(await page.evaluate(() => document.getElementById("home-view"))).toBeNull();
    releaseShell();
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    expect(await textOf(page, "status-label")).toBe("Action needed");
    // One bootstrap request; the views the shell brings up may ask for their own data.
    expect((await calls(page)).filter((c) => c === "get_bootstrap")).toEqual(["get_bootstrap"]);
    await context.close();
  });

  it("shows the sign-in view without credentials, and home on macOS for a signed-in computer without clients", async () => {
    const signedOut = await site.open({ answers: { get_bootstrap: { value: bootstrap(SIGNED_OUT) } } });
    await signedOut.page.waitForFunction(() => document.getElementById("login-view")?.classList.contains("is-hidden") === false);
    expect(await visibleView(signedOut.page)).toEqual(["login-view"]);
    await signedOut.context.close();

    const noClients = { secrets: { device_token: true, e2ee_key: false }, config: { browser_ids: [] } };
    for (const [os, view] of [["macos", "home-view"], ["linux", "login-view"]] as const) {
      const { page, context } = await site.open({
        answers: { get_bootstrap: { value: bootstrap({ ...noClients, platform: { os } }) } },
      });
      await page.waitForFunction((v) => document.getElementById(v)?.classList.contains("is-hidden") === false, view);
      expect(await visibleView(page)).toEqual([view]);
      await context.close();
    }
  });

  it("inserts outside texts as text and reports no policy violation", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap({ config: { account_email: hostile, workspace: hostile } }) } },
    });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    expect(await textOf(page, "account-email")).toBe(hostile);
    expect(await textOf(page, "workspace-path")).toBe(hostile);
    expect(await page.evaluate(() => [document.querySelectorAll("img").length, (window as any).__pwned])).toEqual([0, undefined]);
    expect(await page.evaluate(() => (window as any).__fake.violations)).toEqual([]);
    await context.close();
  });
});

describe("languages", () => {
  it("sets dir=rtl for Arabic and Urdu only", async () => {
    const seen: Record<string, string> = {};
    for (const code of ["en", "zh-CN", "hi", "es", "ar", "fr", "bn", "pt", "id", "ur"]) {
      const { page, context } = await site.open({ storage: { "quellora.locale": code } });
      await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
      seen[code] = await page.evaluate(() => `${document.documentElement.lang}:${document.documentElement.dir}`);
      await context.close();
    }
    expect(Object.entries(seen).filter(([, v]) => v.endsWith(":rtl")).map(([k]) => k)).toEqual(["ar", "ur"]);
    expect(seen["zh-CN"]).toBe("zh-CN:ltr");
  });

  it("starts in the saved language and follows the host's language, saving it", async () => {
    const { page, context } = await site.open({
      storage: { "quellora.locale": "fr" },
      answers: { get_bootstrap: { hold: true } },
    });
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    // The entry may ask for the bootstrap before the shell that applies the language loads.
    await page.waitForFunction(() => document.documentElement.lang === "fr");
    expect((await page.evaluate(() => (window as any).__fake.held.length))).toBe(1);
    await release(page, "get_bootstrap", { value: bootstrap({ config: { ui_language: "es" } }) });
    await page.waitForFunction(() => document.documentElement.lang === "es");
    expect(await page.evaluate(() => localStorage.getItem("quellora.locale"))).toBe("es");
    await context.close();
  });

  it("ignores a host language outside the ten and picks from the browser's languages", async () => {
    const { page, context } = await site.open({
      languages: ["zh-TW", "es-MX"],
      answers: { get_bootstrap: { value: bootstrap({ config: { ui_language: "de" } }) } },
    });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("es");
    await context.close();
  });

  it("flips back with one toast when the host refuses a switch, then pushes the old language again", async () => {
    const { page, context } = await site.open({
      answers: { set_ui_language: { error: "quellora:language_failed" } },
    });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    await page.evaluate(() => {
      (window as any).__langs = [document.documentElement.lang];
      new MutationObserver(() => {
        const langs = (window as any).__langs;
        if (langs[langs.length - 1] !== document.documentElement.lang) langs.push(document.documentElement.lang);
      }).observe(document.documentElement, {
        attributeFilter: ["lang"],
      });
      (window as any).__toasts = 0;
      new MutationObserver(() => (window as any).__toasts++).observe(document.getElementById("toast")!, { childList: true });
    });
    await page.click("#open-settings");
    await page.click('[data-language="ar"]');
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === "set_ui_language").length >= 2);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    expect(await page.evaluate(() => (window as any).__langs)).toEqual(["en", "ar", "en"]);
    expect(await textOf(page, "toast")).toBe("Could not update the menu bar or system tray language. Try again.");
    expect(await page.evaluate(() => (window as any).__toasts)).toBe(1);
    const args = await page.evaluate(() =>
      (window as any).__fake.calls.filter((c: any) => c.cmd === "set_ui_language").map((c: any) => c.args.language),
    );
    expect(args.slice(0, 2)).toEqual(["ar", "en"]);
    await context.close();
  });

  it("marks the sign-in view while the host's language is brought in line, and leaves settings usable after", async () => {
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap(SIGNED_OUT) }, set_ui_language: { hold: true } },
    });
    await page.waitForFunction(() => document.getElementById("login-view")?.classList.contains("is-hidden") === false);
    const signIn = () => page.evaluate(() => ({
      note: document.getElementById("login-note")!.textContent,
      busy: document.getElementById("login-button")!.getAttribute("aria-busy"),
    }));
    expect(await signIn()).toEqual({ note: en.loginNote, busy: null });
    // A refused switch leaves the host's language behind the page's: the page brings it in line.
    await page.click("#open-settings");
    await page.click('[data-language="fr"]');
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    await release(page, "set_ui_language", { error: "quellora:language_failed" });
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: { cmd: string }) => c.cmd === "set_ui_language").length === 2);
    expect(await signIn()).toEqual({ note: en.finishingSetup, busy: "true" });
    await release(page, "set_ui_language", { value: null });
    await page.waitForFunction(() => document.getElementById("login-button")!.getAttribute("aria-busy") === null);
    expect(await signIn()).toEqual({ note: en.loginNote, busy: null });
    await page.evaluate(() => (document.getElementById("settings-dialog") as HTMLDialogElement).close());
    expect(await page.isDisabled("#open-settings")).toBe(false);
    await page.click("#open-settings");
    await page.waitForFunction(() => (document.getElementById("settings-dialog") as HTMLDialogElement).open);
    await context.close();
  });

  it("moves through the language picker with arrow keys, mirrored in right-to-left", async () => {
    const { page, context } = await site.open({ storage: { "quellora.locale": "ar" } });
    await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
    await page.click("#open-settings");
    await page.focus('[data-language="en"]');
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction(() => document.documentElement.lang === "zh-CN");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-language"))).toBe("zh-CN");
    await context.close();
  });

  // Below 481 px the picker is one column, so a row is one option; wider it is two.
  for (const item of [
    { width: 440, from: "en", key: "ArrowDown", to: "zh-CN" },
    { width: 440, from: "fr", key: "ArrowDown", to: "bn" },
    { width: 440, from: "en", key: "ArrowUp", to: "ur" },
    { width: 700, from: "en", key: "ArrowDown", to: "hi" },
    { width: 700, from: "en", key: "ArrowUp", to: "id" },
  ]) {
    it(`moves ${item.key} by one row of the picker at ${item.width} px: ${item.from} to ${item.to}`, async () => {
      const { page, context } = await site.open({ width: item.width, storage: { "quellora.locale": item.from } });
      await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
      await page.click("#open-settings");
      await page.focus(`[data-language="${item.from}"]`);
      await page.keyboard.press(item.key);
      await page.waitForFunction((code) => document.documentElement.lang === code, item.to);
      expect(await page.evaluate(() => document.activeElement?.getAttribute("data-language"))).toBe(item.to);
      await context.close();
    });
  }
});
