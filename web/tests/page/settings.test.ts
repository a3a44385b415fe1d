// Settings against the fake host: the dialog's cancel and save, launch at login and the
// lock-prevention switch showing the host's answer, the working folder through the picker and
// the settings record, each validation code next to its field, the file-access warning, and
// signing out.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import en from "../../src/i18n/locales/en.json";
import { SIGNED_OUT, bootstrap, dispatch, release, usePageServer, visibleView } from "./harness";

const site = usePageServer();

const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };

async function home(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
}

const argsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).map((call: { args: unknown }) => call.args), cmd);

const waitForCall = (page: Page, cmd: string, count = 1) =>
  page.waitForFunction(([c, n]) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).length >= (n as number), [cmd, count] as const);

const toast = (page: Page, message: string) =>
  page.waitForFunction((t) => document.getElementById("toast")!.textContent === t, message);

const setAnswer = (page: Page, cmd: string, answer: unknown) =>
  page.evaluate(([c, a]) => ((window as any).__fake.answers[c as string] = a), [cmd, answer] as const);

describe("settings dialog", () => {
  it("opens, changes and cancels without sending anything, then focuses the opener", async () => {
    const { page, context } = await site.open();
    await home(page);
    await page.click("#open-settings");
    await page.waitForSelector("#settings-dialog[open]");
    expect(await page.isVisible("#settings-runtime")).toBe(true);
    await page.click("#launch-at-login");
    expect(await page.isChecked("#launch-at-login")).toBe(true);
    await page.click("#settings-cancel");
    await page.waitForSelector("#settings-dialog:not([open])", { state: "attached" });
    await page.waitForFunction(() => document.activeElement?.id === "open-settings");
    expect(await argsOf(page, "set_launch_at_login")).toEqual([]);
    await page.click("#open-settings");
    expect(await page.isChecked("#launch-at-login")).toBe(false);
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings-dialog:not([open])", { state: "attached" });
    expect(await argsOf(page, "set_launch_at_login")).toEqual([]);
    await context.close();
  });

  it("saves launch at login, and the value already in force calls nothing and closes", async () => {
    const { page, context } = await site.open({ answers: { set_launch_at_login: { hold: true } } });
    await home(page);
    await page.click("#open-settings");
    await page.click("#save-settings");
    await page.waitForSelector("#settings-dialog:not([open])", { state: "attached" });
    expect(await argsOf(page, "set_launch_at_login")).toEqual([]);

    await page.click("#open-settings");
    await page.click("#launch-at-login");
    await page.click("#save-settings");
    await waitForCall(page, "set_launch_at_login");
    expect(await page.textContent("#save-settings")).toBe(en.saving);
    expect(await page.isDisabled("#settings-cancel")).toBe(true);
    // Escape is ignored while saving.
    await page.keyboard.press("Escape");
    expect(await page.evaluate(() => (document.getElementById("settings-dialog") as HTMLDialogElement).open)).toBe(true);
    await release(page, "set_launch_at_login", { value: true });
    await page.waitForSelector("#settings-dialog:not([open])", { state: "attached" });
    expect(await argsOf(page, "set_launch_at_login")).toEqual([{ enabled: true }]);
    await page.click("#open-settings");
    expect(await page.isChecked("#launch-at-login")).toBe(true);
    await context.close();
  });

  it("shows the host's launch-at-login state, not the clicked one, when the answer differs", async () => {
    const { page, context } = await site.open({ answers: { set_launch_at_login: { value: false } } });
    await home(page);
    await page.click("#open-settings");
    await page.click("#launch-at-login");
    await page.click("#save-settings");
    await toast(page, en.autostartError);
    expect(await page.isChecked("#launch-at-login")).toBe(false);
    expect(await page.evaluate(() => (document.getElementById("settings-dialog") as HTMLDialogElement).open)).toBe(true);
    expect(await page.textContent('.field-error[data-error-for="launch-at-login"]')).toBe(en.autostartError);
    await page.waitForFunction(() => document.activeElement?.id === "launch-at-login");
    await context.close();
  });

  it("compact: launch at login and the lock-prevention switch show what the host answered", async () => {
    const status = (prevent: boolean, extra: Record<string, unknown> = {}) =>
      ({ supported: true, prevent_lock: prevent, lock_prevention_active: prevent, lock_prevention_stopping: false, error: false, ...extra });
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap(MAC) },
        get_agent_availability: { value: [] },
        get_keep_awake_status: { value: status(false) },
        set_prevent_automatic_lock: { hold: true },
        set_launch_at_login: { value: false },
      },
    });
    await home(page);
    await page.click("#open-settings");
    await page.waitForFunction(() => document.body.dataset.screen === "settings");
    await page.waitForFunction(() => !(document.getElementById("warm-prevent-lock-switch") as HTMLInputElement).disabled);

    await page.click("#warm-prevent-lock-switch");
    await waitForCall(page, "set_prevent_automatic_lock");
    expect(await argsOf(page, "set_prevent_automatic_lock")).toEqual([{ enabled: true }]);
    expect(await page.isChecked("#warm-prevent-lock-switch")).toBe(false);
    expect(await page.isDisabled("#warm-prevent-lock-switch")).toBe(true);
    // The host keeps the lock allowed and says it could not apply it.
    await setAnswer(page, "get_keep_awake_status", { value: status(true, { error: true, lock_prevention_active: false }) });
    await release(page, "set_prevent_automatic_lock", { value: status(true, { error: true, lock_prevention_active: false }) });
    await toast(page, en.keepAwakeError);
    await page.waitForFunction(() => (document.getElementById("warm-prevent-lock-switch") as HTMLInputElement).checked);
    expect(await page.textContent("#warm-prevent-lock-label")).toBe(en.preventLockUnavailable);

    await page.click("#warm-launch-at-login");
    await waitForCall(page, "set_launch_at_login");
    await toast(page, en.autostartError);
    await page.waitForFunction(() => !(document.getElementById("warm-launch-at-login") as HTMLInputElement).checked);
    await context.close();
  });

  it("drops a keep-awake read that answers after a lock change began", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap(MAC) },
        get_agent_availability: { value: [] },
        get_keep_awake_status: { value: { supported: true, prevent_lock: false } },
        set_prevent_automatic_lock: { hold: true },
      },
    });
    await home(page);
    await page.click("#open-settings");
    await page.waitForFunction(() => !(document.getElementById("warm-prevent-lock-switch") as HTMLInputElement).disabled);
    await setAnswer(page, "get_keep_awake_status", { hold: true });
    await dispatch(page, "keep-awake-changed", null);
    await waitForCall(page, "get_keep_awake_status", 2);
    await page.click("#warm-prevent-lock-switch");
    await waitForCall(page, "set_prevent_automatic_lock");
    await release(page, "get_keep_awake_status", { value: { supported: true, prevent_lock: false } });
    await setAnswer(page, "get_keep_awake_status", { value: { supported: true, prevent_lock: true } });
    await release(page, "set_prevent_automatic_lock", { value: { supported: true, prevent_lock: true } });
    await waitForCall(page, "get_keep_awake_status", 3);
    await page.waitForFunction(() => !(document.getElementById("warm-prevent-lock-switch") as HTMLInputElement).disabled);
    expect(await page.isChecked("#warm-prevent-lock-switch")).toBe(true);
    await context.close();
  });
});

describe("working folder", () => {
  const saved = (workspace: string) => bootstrap({ config: { workspace } });

  it("saves the picked folder in the whole record and shows the answered path, shortened", async () => {
    const picked = "/home/ada/projects/quellora/tasks/today";
    const { page, context } = await site.open({
      answers: {
        select_workspace: { value: picked },
        save_settings: { value: saved(picked) },
      },
    });
    await home(page);
    expect(await page.textContent("#workspace-path")).toBe("/home/ada/work");
    await page.click("#choose-workspace");
    await waitForCall(page, "save_settings");
    expect(await argsOf(page, "select_workspace")).toEqual([{ current: "/home/ada/work", language: "en" }]);
    const sent = (await argsOf(page, "save_settings"))[0] as { input: { config: Record<string, unknown> } };
    const before = (bootstrap() as { config: Record<string, unknown> }).config;
    expect(sent.input.config).toEqual({ ...before, ui_language: "en", workspace: picked });
    await page.waitForFunction(() => document.getElementById("workspace-path")!.textContent === "…/quellora/tasks/today");
    expect(await page.getAttribute("#workspace-path", "title")).toBe(picked);
    await page.waitForFunction((t) => document.getElementById("saved-state")!.textContent === t, en.saved);
    await context.close();
  });

  it("shows a Windows path of three parts whole, and nothing for an empty one", async () => {
    for (const [path, shown] of [["C:\\Users\\ada", "C:\\Users\\ada"], ["C:\\Users\\ada\\work\\x", "…\\ada\\work\\x"], ["", en.noFolder]]) {
      const { page, context } = await site.open({ answers: { get_bootstrap: { value: saved(path) } } });
      await home(page);
      expect(await page.textContent("#workspace-path")).toBe(shown);
      await context.close();
    }
  });

  it("keeps the old path when the pick is cancelled, refused or fails", async () => {
    for (const [answer, message] of [
      [{ value: null }, null],
      [{ error: "quellora:workspace_picker_failed" }, en.workspacePickerError],
      [{ error: "quellora:language_failed" }, en.languageError],
      [{ error: "the dialog went away" }, en.workspacePickerError],
    ] as const) {
      const { page, context } = await site.open({ answers: { select_workspace: answer } });
      await home(page);
      await page.click("#choose-workspace");
      await waitForCall(page, "select_workspace");
      if (message) {
        await toast(page, message);
        expect(await page.textContent('.field-error[data-error-for="choose-workspace"]')).toBe(message);
      }
      await page.waitForFunction(() => !(document.getElementById("choose-workspace") as HTMLButtonElement).disabled);
      expect(await argsOf(page, "save_settings")).toEqual([]);
      expect(await page.textContent("#workspace-path")).toBe("/home/ada/work");
      await context.close();
    }
  });

  it("shows each validation code the host answers next to its field", async () => {
    const cases = [
      ["workspace_invalid", "choose-workspace", en.workspaceInvalidError],
      ["codex_path_invalid", "adapter-segments", en.codexPathInvalidError],
      ["kimi_path_invalid", "adapter-segments", en.kimiPathInvalidError],
      ["claude_path_invalid", "adapter-segments", en.claudePathInvalidError],
      ["settings_invalid", "saved-state", en.settingsInvalidError],
      ["server_url_invalid", "saved-state", en.serverUrlInvalidError],
      ["settings_save_failed", "saved-state", en.settingsSaveError],
    ] as const;
    for (const [code, field, message] of cases) {
      const { page, context } = await site.open({
        answers: { select_workspace: { value: "/tmp/elsewhere" }, save_settings: { error: `quellora:${code}` } },
      });
      await home(page);
      await page.click("#choose-workspace");
      await toast(page, message);
      const errors = await page.$$eval(".field-error", (nodes) => nodes.map((node) => [(node as HTMLElement).dataset.errorFor, node.textContent]));
      expect(errors, code).toEqual([[field, message]]);
      // The failed save reloads the host's settings: the old folder stays.
      expect(await page.textContent("#workspace-path")).toBe("/home/ada/work");
      await context.close();
    }
  });

  it("shows the file-access warning, and its retry calls the host once while it runs", async () => {
    const { page, context } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ relay: { phase: "connected", file_access_limited: true, logs: [] } }) },
        retry_file_access: { hold: true },
      },
    });
    await home(page);
    expect(await page.isVisible("#file-access-warning")).toBe(true);
    // Its system-settings button belongs to macOS only.
    expect(await page.isVisible("#open-file-access-settings")).toBe(false);
    await page.click("#retry-file-access");
    expect(await page.isDisabled("#retry-file-access")).toBe(true);
    await release(page, "retry_file_access", { value: null });
    await page.waitForFunction(() => !(document.getElementById("retry-file-access") as HTMLButtonElement).disabled);
    await dispatch(page, "relay-status", { phase: "connected", file_access_limited: false, logs: [] });
    expect(await page.isVisible("#file-access-warning")).toBe(false);
    await setAnswer(page, "retry_file_access", { error: "quellora:workspace_invalid" });
    await dispatch(page, "relay-status", { phase: "connected", file_access_limited: true, logs: [] });
    await page.click("#retry-file-access");
    await toast(page, en.workspaceInvalidError);
    expect(await argsOf(page, "retry_file_access")).toHaveLength(2);
    await context.close();
  });

  it("compact: asks for Documents access directly and says what the host answered", async () => {
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap(MAC) }, get_agent_availability: { value: [] }, request_workspace_access: { value: false } },
    });
    await home(page);
    await page.click("#open-settings");
    await page.click("#prepare-task-files");
    await toast(page, en.folderAccessLimited);
    await context.close();
  });
});

describe("signing out", () => {
  it("asks first, then signs out and shows the sign-in view", async () => {
    const { page, context } = await site.open({
      answers: { logout: { hold: true } },
    });
    await home(page);
    await page.click("#logout-button");
    await page.waitForSelector("#logout-dialog[open]");
    expect(await argsOf(page, "logout")).toEqual([]);
    await page.click("#cancel-logout");
    expect(await argsOf(page, "logout")).toEqual([]);
    await page.click("#logout-button");
    await page.click("#confirm-logout");
    await waitForCall(page, "logout");
    expect(await page.textContent("#confirm-logout")).toBe(en.signingOut);
    expect(await page.isDisabled("#cancel-logout")).toBe(true);
    await release(page, "logout", { value: bootstrap(SIGNED_OUT) });
    await page.waitForSelector("#logout-dialog:not([open])", { state: "attached" });
    expect(await visibleView(page)).toEqual(["login-view"]);
    await toast(page, en.signedOut);
    await page.waitForFunction(() => document.activeElement?.id === "login-button");
    expect(await page.textContent("#confirm-logout")).toBe(en.signOut);
    await context.close();
  });

  it("keeps the home view and shows the error when signing out fails while still signed in", async () => {
    const { page, context } = await site.open({ answers: { logout: { error: "quellora:sign_out_failed" } } });
    await home(page);
    await page.click("#logout-button");
    await page.click("#confirm-logout");
    await toast(page, en.signOutError);
    expect(await visibleView(page)).toEqual(["home-view"]);
    expect(await page.evaluate(() => (document.getElementById("logout-dialog") as HTMLDialogElement).open)).toBe(true);
    await context.close();
  });

  it("shows the sign-in view and the error when the reload after a failure is signed out", async () => {
    const { page, context } = await site.open({ answers: { logout: { error: "quellora:credential_access_failed" } } });
    await home(page);
    await setAnswer(page, "get_bootstrap", { value: bootstrap(SIGNED_OUT) });
    await page.click("#logout-button");
    await page.click("#confirm-logout");
    await toast(page, en.credentialAccessError);
    expect(await visibleView(page)).toEqual(["login-view"]);
    expect(await page.evaluate(() => (document.getElementById("logout-dialog") as HTMLDialogElement).open)).toBe(false);
    await context.close();
  });
});
