// The diagnostics and feedback dialogs against the fake host: the log through the diagnostic
// table, the exit report's faces, and the feedback form's checks, images, submission JSON,
// success and failure.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import en from "../../src/i18n/locales/en.json";
import fr from "../../src/i18n/locales/fr.json";
import { bootstrap, dispatch, release, usePageServer } from "./harness";

const site = usePageServer();

const INFO = { app_version: "0.3.34", model: "ThinkPad X1", system: "Debian 12", email: "ada@example.com" };
const REPORT_TEXT = "Quellora exit diagnostics v1\nevents: 2\n2026-03-04T05:06:07Z relay_exited code=1\n";
const REPORT = { text: REPORT_TEXT, event_count: 2, unexpected_exits: 1, limited: false };

const clock = (iso: string, language = "en") => new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(new Date(iso));

async function home(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getElementById("home-view")?.classList.contains("is-hidden") === false);
}

const argsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__fake.calls.filter((call: { cmd: string }) => call.cmd === c).map((call: { args: unknown }) => call.args), cmd);

const setAnswer = (page: Page, cmd: string, answer: unknown) =>
  page.evaluate(([c, a]) => ((window as any).__fake.answers[c as string] = a), [cmd, answer] as const);

const status = (page: Page) => page.textContent(".feedback-dialog .feedback-status");
// The message shown under a field (the description, the e-mail) about that field.
const fieldMessage = (page: Page, field: string) => page.textContent(`#${field}-message`);
const reportStatus = (page: Page) => page.textContent(".feedback-dialog .feedback-report-status");

async function openFeedback(page: Page): Promise<void> {
  await home(page);
  await page.click("#open-settings");
  await page.click("#open-feedback");
  await page.waitForSelector(".feedback-dialog[open]");
  await page.waitForFunction(() => !(document.querySelector(".feedback-dialog .feedback-submit") as HTMLButtonElement).disabled);
}

type FileSpec = { name: string; type?: string; width?: number; height?: number; bytes?: number };

// Files made in the page (canvas PNGs or plain bytes) handed to the hidden chooser.
async function choose(page: Page, files: FileSpec[]): Promise<void> {
  await page.evaluate(async (specs) => {
    const transfer = new DataTransfer();
    for (const spec of specs) {
      let blob: Blob;
      if (spec.width) {
        const canvas = document.createElement("canvas");
        canvas.width = spec.width;
        canvas.height = spec.height!;
        const context = canvas.getContext("2d")!;
        context.fillStyle = "#c0392b";
        context.fillRect(0, 0, spec.width, spec.height!);
        blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b!), "image/png"));
      } else blob = new Blob([new Uint8Array(spec.bytes ?? 16)]);
      transfer.items.add(new File([blob], spec.name, { type: spec.type ?? "image/png" }));
    }
    const input = document.querySelector<HTMLInputElement>(".feedback-dialog .feedback-file")!;
    input.files = transfer.files;
    input.dispatchEvent(new Event("change"));
  }, files);
}

const idle = (page: Page) =>
  page.waitForFunction(() => document.querySelector(".feedback-dialog form")?.getAttribute("aria-busy") === null);

const tiles = (page: Page) => page.$$eval(".feedback-dialog .feedback-tile", (nodes) => nodes.length);

async function submissions(page: Page): Promise<Record<string, any>[]> {
  const calls = (await argsOf(page, "feedback_request")) as { action: string; submission: string | null }[];
  return calls.filter((call) => call.action === "submit").map((call) => JSON.parse(call.submission!));
}

describe("diagnostics dialog", () => {
  it("shows each log entry through the diagnostic table, from the button and from the tray event", async () => {
    const logs = [
      { at: "2026-03-04T05:06:07Z", level: "info", message: "quellora:relay_connected" },
      { at: "2026-03-04T05:06:08.123+00:00", level: "error", message: "quellora:relay_exited" },
      { at: "not a time", level: "error", message: "quellora:not_in_any_table" },
      { at: "2026-03-04T05:06:09Z", level: "info", message: "opened /home/ada/secret.txt with token abc" },
    ];
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap({ relay: { phase: "connected", logs } }) } },
    });
    await home(page);
    await page.click("#open-diagnostics");
    await page.waitForSelector("#diagnostics-dialog[open]");
    expect(await page.textContent("#diagnostic-summary")).toBe(en.diagnosticsHealthy);
    expect((await page.textContent("#diagnostic-log"))!.split("\n")).toEqual([
      `${clock(logs[0].at)}  ${en.infoLog}  ${en.relayConnectedDiagnostic}`,
      `${clock(logs[1].at)}  ${en.errorLog}  ${en.relayExitedError}`,
      `—  ${en.errorLog}  ${en.desktopUnknownError}`,
      `${clock(logs[3].at)}  ${en.infoLog}  ${en.diagnosticEventHidden}`,
    ]);
    await page.click("#close-diagnostics");
    await dispatch(page, "relay-status", { phase: "error", last_error: "quellora:relay_unauthorized", logs: [] });
    await dispatch(page, "open-diagnostics", null);
    await page.waitForSelector("#diagnostics-dialog[open]");
    expect(await page.textContent("#diagnostic-summary")).toBe(en.relayUnauthorizedError);
    expect(await page.textContent("#diagnostic-log")).toBe(en.noDiagnostics);
    await context.close();
  });

  it("keeps the log through events that repeat it, and writes it again in a new language", async () => {
    const logs = [{ at: "2026-03-04T05:06:08Z", level: "error", message: "quellora:relay_exited" }];
    const { page, context } = await site.open({
      answers: { get_bootstrap: { value: bootstrap({ relay: { phase: "connected", logs } }) } },
    });
    await home(page);
    const log = () => page.textContent("#diagnostic-log");
    expect(await log()).toBe(`${clock(logs[0].at)}  ${en.errorLog}  ${en.relayExitedError}`);
    await dispatch(page, "relay-status", { phase: "connected", logs: [...logs] });
    expect(await log()).toBe(`${clock(logs[0].at)}  ${en.errorLog}  ${en.relayExitedError}`);
    await page.evaluate(() => (document.querySelector('#language-picker [data-language="fr"]') as HTMLElement).click());
    await page.waitForFunction(() => document.documentElement.lang === "fr");
    const french = `${clock(logs[0].at, "fr")}  ${fr.errorLog}  ${fr.relayExitedError}`;
    expect(await log()).toBe(french);
    await dispatch(page, "relay-status", { phase: "starting", logs: [...logs] });
    expect(await log()).toBe(french);
    await context.close();
  });

  it("reports an exit problem: closes, opens feedback as a problem with the report loaded", async () => {
    const { page, context } = await site.open({
      answers: { feedback_request: { value: INFO }, get_exit_diagnostic_report: { value: REPORT } },
    });
    await home(page);
    await page.click("#open-diagnostics");
    await page.click("#report-exit-diagnostics");
    await page.waitForSelector(".feedback-dialog[open]");
    expect(await page.evaluate(() => (document.getElementById("diagnostics-dialog") as HTMLDialogElement).open)).toBe(false);
    await page.waitForFunction(() => !document.querySelector<HTMLElement>(".feedback-report-preview")!.hidden);
    expect(await page.getAttribute('.feedback-dialog [data-category="bug"]', "aria-pressed")).toBe("true");
    expect(await page.isChecked("#feedback-include-report")).toBe(true);
    expect(await page.textContent(".feedback-report-text")).toBe(REPORT_TEXT);
    expect(await page.getAttribute("#feedback-description", "placeholder")).toBe(en.feedbackBugHint);
    await context.close();
  });
});

describe("exit report in the feedback", () => {
  const faces = [
    ["empty", { value: { ...REPORT, event_count: 0 } }, en.exitDiagnosticsEmpty],
    ["failed", { error: "quellora:diagnostics_failed" }, en.exitDiagnosticsFailed],
    ["invalid", { value: { ...REPORT, text: "something else\n" } }, en.exitDiagnosticsFailed],
    ["too large", { value: { ...REPORT, text: REPORT_TEXT + "x".repeat(3800) } }, en.exitDiagnosticsFailed],
  ] as const;
  for (const [name, answer, message] of faces) {
    it(`unchecks the box and says so when the report is ${name}`, async () => {
      const { page, context } = await site.open({ answers: { feedback_request: { value: INFO }, get_exit_diagnostic_report: answer } });
      await openFeedback(page);
      await page.click("#feedback-include-report");
      await page.waitForFunction((t) => document.querySelector(".feedback-report-status")!.textContent === t, message);
      expect(await page.isChecked("#feedback-include-report")).toBe(false);
      expect(await page.isHidden(".feedback-report-preview")).toBe(true);
      await context.close();
    });
  }

  it("is appended to the description only while chosen, and a joined text over 8000 bytes is refused", async () => {
    const { page, context } = await site.open({
      answers: { feedback_request: { value: INFO }, get_exit_diagnostic_report: { hold: true } },
    });
    await openFeedback(page);
    await page.click("#feedback-include-report");
    expect(await reportStatus(page)).toBe(en.exitDiagnosticsLoading);
    expect(await page.isDisabled(".feedback-submit")).toBe(true);
    const big = REPORT_TEXT + "z".repeat(1500 - REPORT_TEXT.length);
    await release(page, "get_exit_diagnostic_report", { value: { ...REPORT, text: big } });
    await page.waitForFunction(() => !(document.querySelector(".feedback-submit") as HTMLButtonElement).disabled);
    await page.fill("#feedback-description", "x".repeat(10));
    // 7000 bytes, beyond what typing allows, with the report is too long.
    await page.evaluate(() => {
      const area = document.getElementById("feedback-description") as HTMLTextAreaElement;
      area.value = "y".repeat(7000);
      area.dispatchEvent(new Event("input"));
    });
    await page.click(".feedback-submit");
    expect(await status(page)).toBe(en.exitDiagnosticsTooLong);
    expect(await submissions(page)).toEqual([]);

    await page.fill("#feedback-description", "  It quit twice.  ");
    await setAnswer(page, "feedback_request", { hold: true });
    await page.click(".feedback-submit");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    const [withReport] = await submissions(page);
    expect(withReport.description).toBe(`It quit twice.\n\n--- User-selected exit diagnostics ---\n${big}`);
    await release(page, "feedback_request", { error: "quellora:feedback_failed" });
    await page.waitForFunction((t) => document.querySelector(".feedback-status")!.textContent === t, en.feedbackFailed);
    await page.click("#feedback-include-report");
    await page.click(".feedback-submit");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect((await submissions(page))[1].description).toBe("It quit twice.");
    await context.close();
  });
});

describe("feedback form", () => {
  it("checks the description and the e-mail before sending anything", async () => {
    const { page, context } = await site.open({ answers: { feedback_request: { value: INFO } } });
    await openFeedback(page);
    expect(await page.inputValue("#feedback-email")).toBe(INFO.email);
    expect(await page.textContent(".feedback-info-list")).toBe(`${en.feedbackVersion}0.3.34${en.feedbackModel}ThinkPad X1${en.feedbackSystem}Debian 12`);
    await page.click(".feedback-submit");
    expect(await fieldMessage(page, "feedback-description")).toBe(en.feedbackEmpty);
    expect(await page.getAttribute("#feedback-description", "aria-invalid")).toBe("true");
    expect(await status(page)).toBe("");
    await page.waitForFunction(() => document.activeElement?.id === "feedback-description");
    await page.fill("#feedback-description", "Dark mode please");
    expect(await fieldMessage(page, "feedback-description")).toBe("");
    expect(await page.getAttribute("#feedback-description", "aria-invalid")).toBeNull();
    expect(await page.textContent(".feedback-counter")).toBe("16 / 2000");
    for (const address of ["ada@example", "ada example@x.org", "@example.org", "ada@@example.org"]) {
      await page.fill("#feedback-email", address);
      await page.click(".feedback-submit");
      expect(await fieldMessage(page, "feedback-email"), address).toBe(en.feedbackEmailInvalid);
      expect(await status(page), address).toBe("");
      expect(await page.evaluate(() => document.activeElement?.id)).toBe("feedback-email");
    }
    expect(await submissions(page)).toEqual([]);
    // Typing in the field takes its message away.
    await page.fill("#feedback-email", "ada@");
    expect(await fieldMessage(page, "feedback-email")).toBe("");
    await page.fill("#feedback-email", "");
    await setAnswer(page, "feedback_request", { hold: true });
    await page.click(".feedback-submit");
    await page.waitForFunction(() => (window as any).__fake.held.length === 1);
    expect((await submissions(page))[0].contact).toEqual({ email: "", wechat: "" });
    await context.close();
  });

  // The user presses Send at the bottom of the form and is taken to the field: its message must
  // be on screen there, right under it.
  for (const item of [
    { field: "feedback-description", fill: {}, message: en.feedbackEmpty },
    { field: "feedback-email", fill: { "#feedback-description": "Dark mode please", "#feedback-email": "ada@example" }, message: en.feedbackEmailInvalid },
  ]) {
    it(`shows a refusal of ${item.field} under the field, in view where Send took the user`, async () => {
      const { page, context } = await site.open({ answers: { feedback_request: { value: INFO } } });
      await openFeedback(page);
      for (const [selector, value] of Object.entries(item.fill)) await page.fill(selector, value);
      await page.evaluate(() => document.querySelector(".feedback-submit")!.scrollIntoView({ block: "end" }));
      await page.click(".feedback-submit");
      await page.waitForFunction((id) => document.activeElement?.id === id, item.field);
      const box = await page.evaluate(([id, expected]) => {
        const card = document.querySelector(".feedback-dialog .dialog-card")!.getBoundingClientRect();
        const field = document.getElementById(id)!.getBoundingClientRect();
        const lines = [...document.querySelectorAll<HTMLElement>(".feedback-dialog p")].filter((node) => node.textContent === expected);
        return lines.map((node) => {
          const line = node.getBoundingClientRect();
          return { inView: line.top >= card.top && line.bottom <= card.bottom, gapBelowField: Math.round(line.top - field.bottom) };
        });
      }, [item.field, item.message] as const);
      expect(box).toHaveLength(1);
      expect(box[0].inView).toBe(true);
      // Under the field: after it, with at most its hint line between.
      expect(box[0].gapBelowField).toBeGreaterThanOrEqual(0);
      expect(box[0].gapBelowField).toBeLessThan(40);
      await context.close();
    });
  }

  it("sends the submission the host expects, and shows the reference on success", async () => {
    const { page, context } = await site.open({ answers: { feedback_request: { value: INFO } } });
    await openFeedback(page);
    await page.click('.feedback-dialog [data-category="bug"]');
    expect(await page.getAttribute("#feedback-description", "placeholder")).toBe(en.feedbackBugHint);
    await page.fill("#feedback-description", "  The tray icon vanished.\n");
    await page.fill("#feedback-email", " ada@example.org ");
    await page.fill("#feedback-wechat", " ada_w ");
    await choose(page, [{ name: "shot.png", width: 40, height: 30 }]);
    await page.waitForFunction(() => document.querySelectorAll(".feedback-dialog .feedback-tile").length === 1);
    // The host's answer carries the submission's own id.
    await page.evaluate(() => {
      const fake = (window as any).__fake;
      const post = (window as any).webkit.messageHandlers.quellora.postMessage;
      (window as any).webkit.messageHandlers.quellora.postMessage = (message: string) => {
        const { cmd, args } = JSON.parse(message);
        if (cmd === "feedback_request" && args.action === "submit") {
          fake.calls.push({ cmd, args });
          return Promise.resolve(JSON.stringify({ id: JSON.parse(args.submission).id, ok: true }));
        }
        return post(message);
      };
    });
    await page.click(".feedback-submit");
    await page.waitForSelector(".feedback-dialog .feedback-reference");
    const [sent] = await submissions(page);
    expect(Object.keys(sent)).toEqual(["id", "contact", "images", "category", "description", "environment", "client"]);
    expect(sent.id).toMatch(/^[0-9a-f]{32}$/);
    expect(sent).toMatchObject({
      contact: { email: "ada@example.org", wechat: "ada_w" },
      category: "bug",
      description: "The tray icon vanished.",
      environment: { app_version: "0.3.34", device_model: "ThinkPad X1", os_version: "Debian 12" },
      client: "desktop",
    });
    expect(sent.images).toHaveLength(1);
    expect(sent.images[0].mime_type).toBe("image/jpeg");
    expect(sent.images[0].data).not.toMatch(/^data:/);
    expect(await page.textContent(".feedback-dialog .feedback-reference")).toBe(sent.id);
    expect(await page.textContent(".feedback-dialog h2")).toBe(en.feedbackSuccess);
    await page.waitForFunction(() => document.activeElement?.textContent === "Done");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".feedback-dialog") === null);
    // The next opening starts a fresh form.
    await page.click("#open-feedback");
    await page.waitForSelector(".feedback-dialog[open]");
    expect(await page.inputValue("#feedback-description")).toBe("");
    await context.close();
  });

  it("keeps the draft after a failure, resends the same id, and a change makes a new one", async () => {
    const { page, context } = await site.open({ answers: { feedback_request: { value: INFO } } });
    await openFeedback(page);
    await page.fill("#feedback-description", "Please add a dark theme");
    await setAnswer(page, "feedback_request", { error: "quellora:feedback_failed" });
    for (let attempt = 0; attempt < 2; attempt += 1) {
      await page.click(".feedback-submit");
      await page.waitForFunction((n) => (window as any).__fake.calls.filter((c: any) => c.cmd === "feedback_request" && c.args.action === "submit").length === n, attempt + 1);
      await page.waitForFunction((t) => document.querySelector(".feedback-status")!.textContent === t, en.feedbackFailed);
      await idle(page);
    }
    // An answer for another submission is a failure too.
    await setAnswer(page, "feedback_request", { value: { id: "0".repeat(32) } });
    await page.fill("#feedback-description", "Please add a dark theme!");
    await page.click(".feedback-submit");
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === "feedback_request" && c.args.action === "submit").length === 3);
    await page.waitForFunction((t) => document.querySelector(".feedback-status")!.textContent === t, en.feedbackFailed);
    const [first, second, third] = await submissions(page);
    expect(second.id).toBe(first.id);
    expect(third.id).not.toBe(first.id);
    expect(await page.inputValue("#feedback-description")).toBe("Please add a dark theme!");
    expect(await page.isVisible(".feedback-reference")).toBe(false);
    await context.close();
  });

  it("still sends with unknown device facts when the info request fails", async () => {
    const { page, context } = await site.open({ answers: { feedback_request: { error: "quellora:feedback_failed" } } });
    await openFeedback(page);
    expect(await page.textContent(".feedback-info-list")).toBe(`${en.feedbackVersion}${en.feedbackUnknown}${en.feedbackModel}${en.feedbackUnknown}${en.feedbackSystem}${en.feedbackUnknown}`);
    await page.fill("#feedback-description", "Hello");
    await page.click(".feedback-submit");
    await page.waitForFunction((t) => document.querySelector(".feedback-status")!.textContent === t, en.feedbackFailed);
    expect((await submissions(page))[0].environment).toEqual({ app_version: en.feedbackUnknown, device_model: en.feedbackUnknown, os_version: en.feedbackUnknown });
    await context.close();
  });
});

describe("feedback images", () => {
  it("adds up to three with preview and removal, refuses a fourth, and scales a large one", async () => {
    const { page, context } = await site.open({ answers: { feedback_request: { value: INFO } } });
    await openFeedback(page);
    await choose(page, [{ name: "big.png", width: 4000, height: 3000 }, { name: "small.png", width: 20, height: 10 }]);
    await page.waitForFunction(() => document.querySelectorAll(".feedback-dialog .feedback-tile").length === 2);
    await idle(page);
    expect(await page.textContent(".feedback-image-counter")).toBe("2 / 3");
    const sizes = await page.$$eval(".feedback-thumbnail img", (images) =>
      Promise.all(images.map(async (image) => {
        await (image as HTMLImageElement).decode();
        return [(image as HTMLImageElement).naturalWidth, (image as HTMLImageElement).naturalHeight];
      })));
    expect(sizes).toEqual([[2048, 1536], [20, 10]]);

    await choose(page, [{ name: "a.png", width: 10, height: 10 }, { name: "b.png", width: 10, height: 10 }]);
    expect(await status(page)).toBe(en.feedbackImageLimit);
    expect(await tiles(page)).toBe(2);

    await choose(page, [{ name: "c.png", width: 10, height: 10 }]);
    await page.waitForFunction(() => document.querySelectorAll(".feedback-dialog .feedback-tile").length === 3);
    expect(await page.$(".feedback-add")).toBeNull();
    await choose(page, [{ name: "d.png", width: 10, height: 10 }]);
    expect(await status(page)).toBe(en.feedbackImageLimit);

    await page.click(`.feedback-thumbnail[aria-label="${en.feedbackImagePreview} 1"]`);
    await page.waitForSelector(".feedback-viewer[open]");
    await page.click(".feedback-viewer button");
    await page.waitForFunction(() => document.querySelector(".feedback-viewer") === null);

    await page.click(`.feedback-remove[aria-label="${en.feedbackRemoveImage} 2"]`);
    expect(await tiles(page)).toBe(2);
    expect(await status(page)).toBe("");
    expect(await page.isVisible(".feedback-add")).toBe(true);
    await context.close();
  });

  it("refuses a file that is not an image or is too large, adding nothing of that choice", async () => {
    const { page, context } = await site.open({ answers: { feedback_request: { value: INFO } } });
    await openFeedback(page);
    for (const files of [
      [{ name: "notes.txt", type: "text/plain", bytes: 100 }],
      [{ name: "huge.png", type: "image/png", bytes: 20 * 1024 * 1024 }],
      [{ name: "ok.png", width: 10, height: 10 }, { name: "broken.png", type: "image/png", bytes: 64 }],
    ]) {
      await choose(page, files);
      await page.waitForFunction((t) => document.querySelector(".feedback-status")!.textContent === t, en.feedbackImageFailed);
      await idle(page);
      expect(await tiles(page)).toBe(0);
      await page.fill("#feedback-description", "clears the status");
    }
    await context.close();
  });
});
