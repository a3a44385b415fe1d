// Screenshots of every screen of this view set (home with a Relay error, settings, diagnostics,
// feedback, sign-out confirmation) in a left-to-right, a right-to-left and an Indic language, at
// the window's size and its minimum, in both layouts; none may scroll sideways.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { SCREENSHOTS, bootstrap, usePageServer } from "./harness";

const site = usePageServer();

const MAC = { platform: { os: "macos", arch: "aarch64", update_target: "darwin-aarch64", os_version: "15.1" } };
const LOGS = [
  { at: "2026-03-04T05:06:07Z", level: "info", message: "quellora:relay_starting" },
  { at: "2026-03-04T05:06:09Z", level: "error", message: "quellora:relay_exited" },
  { at: "2026-03-04T05:06:12Z", level: "info", message: "quellora:relay_connected" },
];
const RELAY = {
  phase: "error", last_error: "quellora:relay_unauthorized", started_at: "2026-03-04T05:06:07Z", logs: LOGS, file_access_limited: true,
};
const AGENTS = [
  { provider: "codex", status: "ready", version: "0.9.1", minimum_version: "0.5.0" },
  { provider: "claude", status: "not_logged_in", version: "2.0.1", minimum_version: "1.0.0" },
  { provider: "kimi", status: "not_installed", version: null, minimum_version: "1.0.0" },
];
const INFO = { app_version: "0.3.34", model: "ThinkPad X1 Carbon", system: "Debian GNU/Linux 12", email: "ada@example.com" };

type Screen = "home" | "settings" | "diagnostics" | "feedback" | "sign-out";

async function show(page: Page, screen: Screen): Promise<void> {
  await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
  await page.waitForFunction(() => !document.getElementById("agent-readiness")?.hasAttribute("aria-busy"));
  if (screen === "settings") {
    await page.click("#open-settings");
    await page.waitForFunction(() =>
      (document.getElementById("settings-dialog") as HTMLDialogElement).open || document.body.dataset.screen === "settings");
  } else if (screen === "diagnostics") {
    await page.evaluate(() => window.__quelloraDispatch?.("open-diagnostics", null));
    await page.waitForSelector("#diagnostics-dialog[open]");
  } else if (screen === "feedback") {
    await page.evaluate(() => window.__quelloraDispatch?.("open-diagnostics", null));
    await page.click("#report-exit-diagnostics");
    await page.waitForSelector(".feedback-dialog[open]");
    await page.waitForFunction(() => !(document.querySelector(".feedback-dialog .feedback-submit") as HTMLButtonElement).disabled);
  } else if (screen === "sign-out") {
    await page.evaluate(() => document.getElementById("logout-button")!.click());
    await page.waitForSelector("#logout-dialog[open]");
  }
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

describe("screens", () => {
  const sizes = [[440, 620], [380, 480]] as const;
  const languages = ["en", "ar", "hi"] as const;
  const layouts = [["one-page", {}], ["compact", MAC]] as const;
  const screens: Screen[] = ["home", "settings", "diagnostics", "feedback", "sign-out"];

  it("renders every screen in en, ar and hi at both sizes in both layouts without sideways scrolling", async () => {
    mkdirSync(SCREENSHOTS, { recursive: true });
    for (const [layout, platform] of layouts)
      for (const [width, height] of sizes)
        for (const language of languages)
          for (const screen of screens) {
            const { page, context } = await site.open({
              width, height, storage: { "quellora.locale": language },
              answers: {
                get_bootstrap: { value: bootstrap({ ...platform, relay: RELAY, config: { workspace: "/home/ada/projects/quellora/tasks" } }) },
                get_agent_availability: { value: AGENTS },
                get_keep_awake_status: { value: { supported: true, prevent_lock: false } },
                feedback_request: { value: INFO },
                get_exit_diagnostic_report: {
                  value: { text: "Quellora exit diagnostics v1\n2026-03-04T05:06:09Z relay_exited code=1\n", event_count: 3, unexpected_exits: 1, limited: false },
                },
              },
            });
            await show(page, screen);
            const where = `${layout} ${screen} ${width}x${height} ${language}`;
            expect(await page.evaluate(() => document.documentElement.dir), where).toBe(language === "ar" ? "rtl" : "ltr");
            const overflow = await page.evaluate(() => {
              const open = [...document.querySelectorAll<HTMLElement>("dialog[open] .dialog-card, dialog[open]")];
              const sideways = (node: HTMLElement) => node.scrollWidth - node.clientWidth;
              return Math.max(sideways(document.documentElement), ...open.map(sideways));
            });
            expect(overflow, `${where} scrolls sideways`).toBeLessThanOrEqual(0);
            await page.screenshot({ path: join(SCREENSHOTS, `screen-${layout}-${screen}-${width}x${height}-${language}.png`) });
            await context.close();
          }
  }, 600000);
});
