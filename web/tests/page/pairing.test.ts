// The pairing and sign-in flows in the real page against the loopback test service: the
// window's side runs in the browser, the client's side is the independent SPAKE2, and the
// host commands are the fake bridge's.
import { createHash } from "node:crypto";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { SCREENSHOTS, SIGNED_OUT, bootstrap, frames, release, dispatch, usePageServer } from "./harness";
import { clientAnswer, useTestService } from "./service";

// Each case runs scrypt (N = 32768) a few times; a shared 2-core machine can take a while.
const SLOW = 120_000;

const site = usePageServer();
const service = useTestService();

type Answers = NonNullable<Parameters<typeof site.open>[0]>["answers"];

const textOf = (page: Page, id: string) => page.evaluate((i) => document.getElementById(i)!.textContent ?? "", id);
const sha256 = (text: string) => createHash("sha256").update(text).digest("hex");

async function waitText(page: Page, id: string, expected: string | RegExp): Promise<void> {
  const source = typeof expected === "string" ? { text: expected } : { pattern: expected.source };
  await page.waitForFunction(([i, s]) => {
    const now = document.getElementById(i as string)?.textContent ?? "";
    const want = s as { text?: string; pattern?: string };
    return want.text !== undefined ? now === want.text : new RegExp(want.pattern!).test(now);
  }, [id, source] as const);
}

async function callsOf(page: Page, cmd: string): Promise<any[]> {
  return page.evaluate((c) => (window as any).__fake.calls.filter((x: any) => x.cmd === c).map((x: any) => x.args), cmd);
}

async function waitCall(page: Page, cmd: string, count = 1): Promise<any> {
  await page.waitForFunction(([c, n]) => (window as any).__fake.calls.filter((x: any) => x.cmd === c).length >= (n as number), [cmd, count] as const);
  return (await callsOf(page, cmd))[count - 1];
}

async function waitHeld(page: Page, cmd: string, count = 1): Promise<void> {
  await page.waitForFunction(([c, n]) => (window as any).__fake.held.filter((h: any) => h.cmd === c).length === n, [cmd, count] as const);
}

// One turn of the page's event loop, so that work queued behind an answer has run.
const settle = (page: Page) => page.evaluate(() => new Promise((done) => setTimeout(done, 0)));

function signedOut(os = "linux", extra: Answers = {}): NonNullable<Parameters<typeof site.open>[0]> {
  const record = bootstrap({ ...SIGNED_OUT, config: { ...SIGNED_OUT.config, server_url: service.origin, device_id: "" }, platform: { os, os_version: "14.5.1" } });
  const signedIn = bootstrap({ config: { server_url: service.origin }, platform: { os } });
  return { answers: { get_bootstrap: { value: record }, complete_pairing: { value: signedIn }, complete_desktop_login: { value: signedIn }, ...extra } };
}

// Starts a first pairing and answers the shown code's pairing id with the service's record.
async function startFirstPairing(page: Page): Promise<{ pairingId: string; code: string; record: any }> {
  await page.click("#login-button");
  await page.waitForFunction(() => (document.getElementById("pairing-code")?.textContent ?? "") !== "");
  const code = await textOf(page, "pairing-code");
  const pairings = (await service.state()).pairings;
  const [pairingId, record] = Object.entries(pairings)[0] as [string, any];
  return { pairingId, code, record };
}

async function respond(pairingId: string, code: string, record: any) {
  const answer = clientAnswer(pairingId, code, record.initiator_share);
  await service.control(`pairings/${pairingId}/respond`, { responder_share: answer.responder_share, responder_confirm: answer.responder_confirm });
  return answer;
}

describe("first pairing", { timeout: SLOW }, () => {
  it("shows the code and its QR code, and hands the client's content key to the host", async () => {
    const { page } = await site.open(signedOut());
    const { pairingId, code, record } = await startFirstPairing(page);
    expect(code).toMatch(/^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/);
    expect(record).toMatchObject({ protocol: "SPAKE2-P256-SHA256-HKDF-HMAC", mode: "initial" });
    expect(record.initiator_share).toHaveLength(87);
    await page.waitForFunction(() => document.getElementById("login-pairing-qr")!.getAttribute("aria-label") !== null);
    expect(await page.evaluate(() => document.getElementById("login-pairing-qr-status")!.dataset.i18n)).toBe("scanToOpen");
    expect(await textOf(page, "login-pairing-expiry")).toMatch(/^Code expires in (10:00|9:5\d)$/);
    expect(await callsOf(page, "open_pairing_page")).toEqual([{ pairingId }]);
    expect(await textOf(page, "login-button")).toBe("Waiting for client…");

    const answer = await respond(pairingId, code, record);
    const input = (await waitCall(page, "complete_pairing")).input;
    const service_ = await service.state();
    const completed = service_.pairings[pairingId];
    expect(completed.desktop_confirm).toBe(answer.expected_desktop_confirm);
    expect(completed.name).toBe("Mac");
    expect(input).toEqual({
      server_url: service.origin, expected_device_id: "", device_id: completed.device_id, browser_id: completed.browser_id,
      device_token: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/), e2ee_key: answer.content_key,
    });
    expect(service_.devices[sha256(input.device_token)]).toBe(completed.device_id);
    await page.waitForFunction(() => !document.getElementById("home-view")!.classList.contains("is-hidden"));
    expect(await textOf(page, "toast")).toBe("This computer is securely connected");
    // Focus goes where the next pairing starts: with no client listed, the list's own add button.
    await page.waitForFunction(() => document.activeElement?.hasAttribute("data-add-browser") === true);
  });

  it("keeps a Relay status that arrived while the host completed the pairing over the answer's older one", async () => {
    const starting = bootstrap({ config: { server_url: service.origin }, platform: { os: "linux" }, relay: { phase: "starting", logs: [] } });
    const { page } = await site.open(signedOut("linux", { complete_pairing: { hold: true } }));
    const { pairingId, code, record } = await startFirstPairing(page);
    await respond(pairingId, code, record);
    await waitHeld(page, "complete_pairing");
    await dispatch(page, "relay-status", { phase: "connected", logs: [] });
    await release(page, "complete_pairing", { value: starting });
    await page.waitForFunction(() => !document.getElementById("home-view")!.classList.contains("is-hidden"));
    expect(await textOf(page, "status-label")).toBe("This computer is connected");
  });

  it("shows recovering on a 503 and goes back to waiting once the service answers", async () => {
    await service.control("behaviour", { path: "/api/pairings/start", status: 503, body: '{"error":{"code":"unavailable"}}' });
    const { page } = await site.open(signedOut());
    await page.click("#login-button");
    await waitText(page, "login-note", "Connection interrupted. Reconnecting…");
    expect(await textOf(page, "login-button")).toBe("Waiting for the connection…");
    await service.control("behaviour", { path: "/api/pairings/start" });
    await page.waitForFunction(() => (document.getElementById("pairing-code")?.textContent ?? "") !== "");
    await waitText(page, "login-note", "The code never leaves this computer in readable form.");
    expect(await textOf(page, "login-button")).toBe("Waiting for client…");
    const starts = (await service.state()).requests.filter((r: any) => r.path === "/api/pairings/start");
    expect(starts.length).toBeGreaterThanOrEqual(2);
    expect(new Set(starts.map((r: any) => r.body.pairing_id)).size).toBe(1);
  });

  it.each([
    ["the same share is taken as ours", undefined, null],
    ["another share is refused", { initiator_share: "someone-else" }, "Could not finish the secure connection. Try again."],
    ["a record of another mode is refused", { mode: "browser" }, "Could not finish the secure connection. Try again."],
  ])("a registration answered pairing_exists: %s", async (_name, patch, failure) => {
    await service.control("behaviour", {
      path: "/api/pairings/start", status: 409, body: '{"error":{"code":"pairing_exists"}}', handle: true, ...(patch ? { patch } : {}),
    });
    const { page } = await site.open(signedOut());
    await page.click("#login-button");
    if (failure === null) {
      await page.waitForFunction(() => (document.getElementById("pairing-code")?.textContent ?? "") !== "");
      expect(await textOf(page, "login-button")).toBe("Waiting for client…");
    } else {
      await waitText(page, "login-note", failure);
      expect(await textOf(page, "toast")).toBe(failure);
      expect(await textOf(page, "pairing-code")).toBe("");
      expect(await page.evaluate(() => document.getElementById("login-note")!.getAttribute("role"))).toBe("alert");
    }
  });

  it("ends with pairingUsed when the pairing turns out to be used", async () => {
    const { page } = await site.open(signedOut());
    const { pairingId } = await startFirstPairing(page);
    await service.control(`pairings/${pairingId}`, { status: "paired" });
    await waitText(page, "toast", "This connection has already been used. Start again.");
    await waitText(page, "login-note", "This connection has already been used. Start again.");
    expect(await callsOf(page, "complete_pairing")).toEqual([]);
  });

  it("gives a code without a readable expiry ten minutes", async () => {
    await service.control("behaviour", { path: "/api/pairings/start", status: 200, body: '{"expires_at": "soon"}', handle: true });
    const { page } = await site.open(signedOut());
    await startFirstPairing(page);
    expect(await textOf(page, "login-pairing-expiry")).toMatch(/^Code expires in (10:00|9:5\d)$/);
    await page.click("#login-cancel-pairing");
    await waitText(page, "toast", "Connection cancelled. You can start again now.");
    expect(await textOf(page, "pairing-code")).toBe("");
  });

  it("refuses a redirect from the service as requestFailed", async () => {
    await service.control("behaviour", { path_pattern: "/api/pairings/[^/]+/complete", redirect_to: `${service.origin}/api/instance` });
    const { page } = await site.open(signedOut());
    const { pairingId, code, record } = await startFirstPairing(page);
    await respond(pairingId, code, record);
    await waitText(page, "toast", "Could not reach the Relay service. Check your network and try again.");
    expect(await callsOf(page, "complete_pairing")).toEqual([]);
    const followed = (await service.state()).requests.filter((r: any) => r.path === "/api/instance");
    expect(followed).toEqual([]);
  });

  it("a confirmation made with another code fails the secure connection and hands nothing to the host", async () => {
    const { page } = await site.open(signedOut());
    const { pairingId, code, record } = await startFirstPairing(page);
    await respond(pairingId, code === "AAAA-AAAA" ? "BBBB-BBBB" : "AAAA-AAAA", record);
    await waitText(page, "toast", "Could not finish the secure connection. Try again.");
    expect(await callsOf(page, "complete_pairing")).toEqual([]);
    expect((await service.state()).pairings[pairingId].status).toBe("responded");
  });
});

describe("request time limit", { timeout: SLOW }, () => {
  it("ends a request that stays silent past 15 s with requestTimeout", async () => {
    await service.control("behaviour", { path_pattern: "/api/pairings/[^/]+/complete", delay_ms: 16_000, status: 200, body: "{}" });
    const { page, context } = await site.open({ ...signedOut(), clock: true });
    await page.click("#login-button");
    // Polls wait on the page's (fake) clock; move it on until the code shows.
    while ((await textOf(page, "pairing-code")) === "") await page.clock.runFor(200);
    const code = await textOf(page, "pairing-code");
    const [pairingId, record] = Object.entries((await service.state()).pairings)[0] as [string, any];
    await respond(pairingId, code, record);
    // Small steps: the time limit starts when the request leaves, a little before the service sees it.
    while (!(await service.state()).requests.some((r: any) => r.path.endsWith("/complete"))) await page.clock.runFor(100);
    await page.clock.runFor(14_000);
    expect(await textOf(page, "toast")).not.toContain("timed out");
    await page.clock.runFor(1_200);
    await waitText(page, "toast", "The connection timed out. Check your network and try again.");
    expect(await callsOf(page, "complete_pairing")).toEqual([]);
    await context.close();
  });
});

describe("desktop sign-in", { timeout: SLOW }, () => {
  const mac = (extra: Answers = {}) => signedOut("macos", { open_desktop_login_page: { value: null }, ...extra });

  it("completes once the request is approved in the browser", async () => {
    const { page } = await site.open(mac());
    await page.click("#login-button");
    const { requestId } = await waitCall(page, "open_desktop_login_page");
    expect(requestId).toMatch(/^dlogin_[A-Za-z0-9_-]{43}$/);
    expect(await textOf(page, "login-button")).toBe("Waiting for sign-in in your browser…");
    const { device_id } = await service.control(`desktop-login/${requestId}/approve`, { account_email: " ada@example.com " });
    const input = (await waitCall(page, "complete_desktop_login")).input;
    const login = (await service.state()).desktop_logins[requestId];
    expect(input).toEqual({
      server_url: service.origin, expected_device_id: "", device_id, device_token: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/),
      account_email: "ada@example.com",
    });
    expect(login.relay_token_hash).toBe(sha256(input.device_token));
    expect(login.name).toBe("Mac · macOS 14.5");
    await waitText(page, "toast", "This Mac is signed in");
    expect(await callsOf(page, "abandon_desktop_login")).toEqual([]);
  });

  it.each([
    ["a poll secret of 42 characters", "secret"],
    ["an approved device id with upper-case digits", "device"],
  ])("%s: cancels the request at the service and has the host revoke the token", async (_name, fault) => {
    if (fault === "secret") {
      const answer = { request_id: `dlogin_${"a".repeat(43)}`, poll_secret: "s".repeat(42), expires_at: new Date(Date.now() + 600_000).toISOString() };
      await service.control("behaviour", { path: "/api/desktop-login/start", status: 200, body: JSON.stringify(answer) });
    }
    const { page } = await site.open(mac());
    await page.click("#login-button");
    let requestId = `dlogin_${"a".repeat(43)}`;
    if (fault === "device") {
      requestId = (await waitCall(page, "open_desktop_login_page")).requestId;
      await service.control(`desktop-login/${requestId}/approve`, { device_id: `dev_${"ABCDEF0123456789".repeat(2)}`, account_email: "ada@example.com" });
    }
    const abandon = await waitCall(page, "abandon_desktop_login");
    await waitText(page, "login-note", "Could not sign in this Mac. Check your network and try again.");
    const state = await service.state();
    const cancel = state.requests.find((r: any) => r.path === `/api/desktop-login/${requestId}/cancel`);
    expect(cancel?.method).toBe("POST");
    expect(cancel?.["x-relay-desktop-login-secret"]).toBe(fault === "secret" ? "s".repeat(42) : state.desktop_logins[requestId].poll_secret);
    expect(abandon).toEqual({ deviceToken: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/), serverUrl: service.origin });
    if (fault === "device") {
      expect(sha256(abandon.deviceToken)).toBe(state.desktop_logins[requestId].relay_token_hash);
      expect(state.desktop_logins[requestId].status).toBe("cancelled");
    }
    expect(await callsOf(page, "complete_desktop_login")).toEqual([]);
  });
});

describe("client pairing", { timeout: SLOW }, () => {
  const signedIn = (extra: Answers = {}) => ({
    answers: {
      get_bootstrap: { value: bootstrap({ config: { server_url: service.origin } }) },
      start_browser_pairing: { hold: true }, list_browser_authorizations: { value: [{ id: "web_1", name: "Old phone", created_at: "2026-01-01T00:00:00Z" }] }, ...extra,
    } as Answers,
  });

  // What the Relay's one-shot action does for the host: the pairing registered at the service and
  // its answer released to the page; answers the code the page then shows.
  async function registerAtService(page: Page, token: string, start: Record<string, string>): Promise<string> {
    const registered = await fetch(`${service.origin}/api/relay/pairings/start`, {
      method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ pairing_id: start.pairing_id, protocol: start.protocol, initiator_share: start.initiator_share }),
    }).then((r) => r.json());
    await release(page, "start_browser_pairing", { value: registered });
    await page.waitForFunction(() => (document.getElementById("replacement-pairing-code")?.textContent ?? "") !== "");
    return textOf(page, "replacement-pairing-code");
  }

  // The new client answers the code at the service.
  async function respondAsClient(start: Record<string, string>, code: string) {
    const answer = clientAnswer(start.pairing_id, code, start.initiator_share);
    const { browser_id } = await service.control(`pairings/${start.pairing_id}/respond`, { responder_share: answer.responder_share, responder_confirm: answer.responder_confirm });
    return { answer, browser_id };
  }

  // The host's answer to the completion: the new client stored, or refused because one more
  // client would not fit in the Relay's environment; a refused pairing is withdrawn at the service.
  it.each([
    ["pairs a further client through the host and the service", null, "New client authorized"],
    ["says why the host refuses one client too many", "quellora:browser_limit_reached",
      "This computer is connected to as many clients as the Relay can take. Remove a client you no longer use, then connect the new one."],
  ])("%s", async (_name, refusal, toast) => {
    const token = "T".repeat(43);
    await service.control("devices", { token, device_id: "dev_0123456789abcdef0123456789abcdef" });
    const completion = refusal ? { error: refusal } : { value: bootstrap({ config: { server_url: service.origin } }) };
    const { page } = await site.open(signedIn({ complete_browser_pairing: completion }));
    await page.click("#new-pairing");
    const start = (await waitCall(page, "start_browser_pairing")).input;
    expect(start).toMatchObject({ server_url: service.origin, expected_device_id: "dev_0123456789abcdef0123456789abcdef", protocol: "SPAKE2-P256-SHA256-HKDF-HMAC" });
    const code = await registerAtService(page, token, start);
    await page.waitForFunction(() => document.getElementById("replacement-pairing-qr-status")!.dataset.i18n === "scanOtherDevice");
    expect(await textOf(page, "pairing-panel-status")).not.toBe("");
    const { answer, browser_id } = await respondAsClient(start, code);
    const input = (await waitCall(page, "complete_browser_pairing")).input;
    expect(input).toEqual({
      server_url: service.origin, expected_device_id: "dev_0123456789abcdef0123456789abcdef", e2ee_key: answer.content_key,
      pairing_id: start.pairing_id, browser_id, desktop_confirm: answer.expected_desktop_confirm,
    });
    await waitText(page, "toast", toast);
    // A completed pairing gives focus to where the next one starts, once the list is in.
    if (!refusal) await page.waitForFunction(() => document.activeElement?.id === "new-pairing" && !document.getElementById("browser-list")!.hasAttribute("aria-busy"));
    const cancels = refusal ? [{ pairingId: start.pairing_id, serverUrl: service.origin }] : [];
    if (refusal) await waitCall(page, "cancel_browser_pairing");
    expect(await callsOf(page, "cancel_browser_pairing")).toEqual(cancels);
  });

  it("leaves focus where the user went while the list of clients came in after a pairing", async () => {
    const token = "T".repeat(43);
    await service.control("devices", { token, device_id: "dev_0123456789abcdef0123456789abcdef" });
    const listed = { value: [{ id: "web_1", name: "Old phone", created_at: "2026-01-01T00:00:00Z" }] };
    const { page } = await site.open(signedIn({
      complete_browser_pairing: { value: bootstrap({ config: { server_url: service.origin } }) },
      list_browser_authorizations: { hold: true },
    }));
    await waitHeld(page, "list_browser_authorizations", 1);
    await release(page, "list_browser_authorizations", listed);
    await page.click("#new-pairing");
    const start = (await waitCall(page, "start_browser_pairing")).input;
    await respondAsClient(start, await registerAtService(page, token, start));
    await waitHeld(page, "list_browser_authorizations", 1);
    // While the list loads the status card holds focus; the user goes on to the settings.
    await page.waitForFunction(() => document.activeElement?.id === "status-card");
    await page.focus("#open-settings");
    await release(page, "list_browser_authorizations", listed);
    await page.waitForFunction(() => !document.getElementById("browser-list")!.hasAttribute("aria-busy"));
    await frames(page);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("open-settings");
  });

  it("keeps cancelling one pairing id in order, then lets a new attempt start", async () => {
    const { page } = await site.open(signedIn({ cancel_browser_pairing: { hold: true } }));
    await page.click("#new-pairing");
    const first = (await waitCall(page, "start_browser_pairing")).input.pairing_id;
    await page.click("#cancel-pairing");
    await waitText(page, "toast", "Client connection cancelled. Existing access is unchanged.");
    await waitHeld(page, "cancel_browser_pairing", 1);
    expect(await textOf(page, "new-pairing")).toBe("Cancelling…");
    await page.evaluate(() => document.getElementById("new-pairing")!.click());
    await release(page, "start_browser_pairing", { value: { expires_at: new Date(Date.now() + 600_000).toISOString() } });
    await settle(page);
    // The failed attempt's own cancellation waits behind the first one.
    expect(await callsOf(page, "cancel_browser_pairing")).toEqual([{ pairingId: first, serverUrl: service.origin }]);
    await release(page, "cancel_browser_pairing", { value: null });
    await waitCall(page, "cancel_browser_pairing", 2);
    expect((await callsOf(page, "cancel_browser_pairing"))[1]).toEqual({ pairingId: first, serverUrl: service.origin });
    expect(await textOf(page, "new-pairing")).toBe("Cancelling…");
    await release(page, "cancel_browser_pairing", { value: null });
    await waitText(page, "new-pairing", "Connect new client");
    expect(await callsOf(page, "start_browser_pairing")).toHaveLength(1);
    await page.click("#new-pairing");
    const second = (await waitCall(page, "start_browser_pairing", 2)).input.pairing_id;
    expect(second).not.toBe(first);
  });
});

// A sign-out or an instance switch first withdraws a waiting client pairing at the service and
// waits for that, so the service keeps no live pairing for a device that is gone. The host ends a
// hung withdrawal at its time limit for Relay actions with a failure; the page then goes on.
describe("abandoning a waiting client pairing", { timeout: SLOW }, () => {
  const token = "T".repeat(43);
  const deviceId = "dev_0123456789abcdef0123456789abcdef";
  // What the host's Relay actions do at the service, played for the fake bridge's commands.
  const relayAction = (path: string, body: unknown = {}) =>
    fetch(`${service.origin}/api/relay/${path}`, {
      method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: JSON.stringify(body),
    }).then((r) => r.json());

  type Way = "sign-out" | "switch";
  type Answer = { value?: unknown; error?: string };
  const cases: [string, Way, Answer, Answer | "ok"][] = [
    ["sign-out: the pairing is withdrawn at the service before the host signs out", "sign-out", { value: null }, "ok"],
    ["sign-out: a withdrawal the host gives up on (failure or time limit) lets the sign-out go on", "sign-out",
      { error: "quellora:browser_access_failed" }, "ok"],
    ["sign-out: a failed sign-out after the withdrawal keeps the home view, the pairing ended", "sign-out",
      { value: null }, { error: "quellora:sign_out_failed" }],
    ["instance switch: the pairing is withdrawn at the old service before the host switches", "switch", { value: null }, "ok"],
  ];

  it.each(cases)("%s", async (_name, way, cancelAnswer, hostAnswer) => {
    await service.control("devices", { token, device_id: deviceId });
    const hostCommand = way === "sign-out" ? "logout" : "switch_instance";
    const { page } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ config: { server_url: service.origin, device_id: deviceId } }) },
        start_browser_pairing: { hold: true }, cancel_browser_pairing: { hold: true }, [hostCommand]: { hold: true },
        list_browser_authorizations: { value: [{ id: "web_1", name: "Old phone", created_at: "2026-01-01T00:00:00Z" }] },
        probe_instance: { value: { schema_version: 1, auth_mode: "email", setup_required: false } },
      },
    });
    await page.click("#new-pairing");
    const start = (await waitCall(page, "start_browser_pairing")).input;
    const registered = await relayAction("pairings/start", { pairing_id: start.pairing_id, protocol: start.protocol, initiator_share: start.initiator_share });
    await release(page, "start_browser_pairing", { value: registered });
    await page.waitForFunction(() => (document.getElementById("replacement-pairing-code")?.textContent ?? "") !== "");

    if (way === "sign-out") {
      // "Sign out" itself is locked while a pairing runs; the dialog is opened as if it were open already.
      await page.evaluate(() => (document.getElementById("logout-dialog") as HTMLDialogElement).showModal());
      await page.click("#confirm-logout");
    } else {
      await page.click("#open-instance-settings");
      await page.selectOption("#instance-kind", "custom");
      await page.fill("#instance-origin", "https://relay.example.org");
      await page.click("#instance-probe");
      await page.check("#instance-confirm");
      await page.waitForFunction(() => !(document.getElementById("instance-save") as HTMLButtonElement).disabled);
      await page.click("#instance-save");
    }

    // Every withdrawal is answered before the host is asked; while one is held, the page waits.
    let withdrawals = 0;
    for (;;) {
      const next = await page.waitForFunction((c) => {
        const fake = (window as any).__fake;
        if (fake.calls.some((x: any) => x.cmd === c)) return "host";
        return fake.held.some((h: any) => h.cmd === "cancel_browser_pairing") ? "cancel" : false;
      }, hostCommand).then((handle) => handle.jsonValue());
      if (next === "host") break;
      withdrawals += 1;
      if (way === "sign-out") {
        expect(await textOf(page, "replacement-pairing-code")).toBe("");
        expect(await textOf(page, "confirm-logout")).toBe("Signing out…");
        expect(await page.isDisabled("#cancel-logout")).toBe(true);
      } else {
        // The switch itself begins only after the withdrawal: the pairing is not yet cleared
        // and the dialog not yet taken over.
        expect(await textOf(page, "replacement-pairing-code")).not.toBe("");
        expect(await page.evaluate(() => document.getElementById("instance-form")!.inert)).toBe(false);
      }
      await settle(page);
      expect(await callsOf(page, hostCommand)).toEqual([]);
      if (cancelAnswer.error === undefined) await relayAction(`pairings/${encodeURIComponent(start.pairing_id)}/cancel`);
      await release(page, "cancel_browser_pairing", cancelAnswer);
    }
    expect(await page.evaluate(() => (window as any).__fake.held.filter((h: any) => h.cmd === "cancel_browser_pairing").length)).toBe(0);
    expect(withdrawals).toBeGreaterThanOrEqual(1);
    const cancels = await callsOf(page, "cancel_browser_pairing");
    expect(new Set(cancels.map((c) => JSON.stringify(c)))).toEqual(new Set([JSON.stringify({ pairingId: start.pairing_id, serverUrl: service.origin })]));
    expect((await service.state()).pairings[start.pairing_id].status).toBe(cancelAnswer.error === undefined ? "cancelled" : "waiting");

    if (hostAnswer !== "ok") {
      await release(page, hostCommand, hostAnswer);
      await waitText(page, "toast", "Could not sign out safely. You are still signed in. Try again.");
      expect(await page.evaluate(() => document.getElementById("home-view")!.classList.contains("is-hidden"))).toBe(false);
      expect(await page.evaluate(() => document.getElementById("pairing-panel")!.classList.contains("is-hidden"))).toBe(true);
      expect(await callsOf(page, "start_browser_pairing")).toHaveLength(1);
      return;
    }
    // The host's sign-out (or switch) revokes this device's token at the service: after the withdrawal.
    await relayAction("revoke");
    const paths = (await service.state()).requests.map((r: any) => r.path as string);
    const revoked = paths.indexOf("/api/relay/revoke");
    if (cancelAnswer.error === undefined) expect(paths.indexOf(`/api/relay/pairings/${start.pairing_id}/cancel`)).toBeLessThan(revoked);
    const signedOutHere = bootstrap({ ...SIGNED_OUT, config: { ...SIGNED_OUT.config, server_url: way === "switch" ? "https://relay.example.org" : service.origin } });
    await release(page, hostCommand, { value: signedOutHere });
    await page.waitForFunction(() => !document.getElementById("login-view")!.classList.contains("is-hidden"));
    if (way === "sign-out") await waitText(page, "toast", "Signed out");
    expect(await callsOf(page, "cancel_browser_pairing")).toHaveLength(cancels.length);
  });
});

describe("after an instance switch", { timeout: SLOW }, () => {
  it("sends nothing more to the old service for a pairing started there", async () => {
    const next = "https://relay.example.org";
    const { page } = await site.open({
      answers: {
        get_bootstrap: { value: bootstrap({ config: { server_url: service.origin } }) },
        start_browser_pairing: { hold: true }, cancel_browser_pairing: { value: null },
        list_browser_authorizations: { value: [{ id: "web_1", name: "Old phone", created_at: "2026-01-01T00:00:00Z" }] },
        probe_instance: { value: { schema_version: 1, auth_mode: "email", setup_required: false } },
        switch_instance: { value: bootstrap({ ...SIGNED_OUT, config: { ...SIGNED_OUT.config, server_url: next } }) },
      },
    });
    await page.click("#new-pairing");
    const pairingId = (await waitCall(page, "start_browser_pairing")).input.pairing_id;
    await page.click("#open-instance-settings");
    await page.selectOption("#instance-kind", "custom");
    await page.fill("#instance-origin", next);
    await page.click("#instance-probe");
    await page.check("#instance-confirm");
    await page.waitForFunction(() => !(document.getElementById("instance-save") as HTMLButtonElement).disabled);
    await page.click("#instance-save");
    await page.waitForFunction(() => !document.getElementById("login-view")!.classList.contains("is-hidden"));
    expect(await callsOf(page, "cancel_browser_pairing")).toEqual([{ pairingId, serverUrl: service.origin }]);
    // The old attempt's start answers late and withdraws its pairing once more: not at the old service.
    await release(page, "start_browser_pairing", { value: { expires_at: new Date(Date.now() + 600_000).toISOString() } });
    await waitCall(page, "cancel_browser_pairing", 2);
    expect((await callsOf(page, "cancel_browser_pairing"))[1]).toEqual({ pairingId, serverUrl: next });
  });
});

describe("pairing display", { timeout: SLOW }, () => {
  it.each([
    ["en", "Code expires in ", "", ""],
    ["ar", "تنتهي صلاحية الرمز خلال ", "\u2066", "\u2069"],
  ])("shows the code, the QR code and the countdown in %s", async (language, prefix, open, close) => {
    const { page } = await site.open({ ...signedOut(), languages: [language] });
    await startFirstPairing(page);
    await page.waitForFunction(() => document.getElementById("login-pairing-qr")!.getAttribute("aria-label") !== null);
    const line = await textOf(page, "login-pairing-expiry");
    expect(line.startsWith(prefix)).toBe(true);
    // Minutes and two-digit seconds in the language's own number format, isolated left-to-right in Arabic.
    const [ten, nine, zero, fiftyNine] = await page.evaluate((l) => [10, 9, 0, 59].map((n) => new Intl.NumberFormat(l, { minimumIntegerDigits: n === 0 ? 2 : 1 }).format(n)), language);
    expect([`${open}${ten}:${zero}${close}`, `${open}${nine}:${fiftyNine}${close}`]).toContain(line.slice(prefix.length));
    // The QR code is drawn: dark modules in the configured colour on white.
    const colours = await page.evaluate(() => {
      const canvas = document.getElementById("login-pairing-qr") as HTMLCanvasElement;
      const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      const seen = new Set<string>();
      for (let i = 0; i < data.length; i += 4) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
      return { width: canvas.width, seen: [...seen].sort() };
    });
    expect(colours).toEqual({ width: 148, seen: ["23,63,53", "255,255,255"] });
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: join(SCREENSHOTS, `pairing-code-${language}.png`) });
  });

  it("keeps copy and open refused until the code is shown, and copies the pairing page link", async () => {
    const { page } = await site.open(signedOut("linux", { open_pairing_page: { value: null } }));
    // Watched from inside the page at every change, however soon the code comes: no moment has
    // either button usable while no code shows.
    await page.waitForSelector("#login-button");
    await page.evaluate(() => {
      const seen: { disabledAtFirst: boolean; usableWithoutCode: boolean } = { disabledAtFirst: false, usableWithoutCode: false };
      (window as unknown as { __linkButtons: typeof seen }).__linkButtons = seen;
      const buttons = () => ["login-copy-pairing-link", "login-open-pairing-page"].map((id) => document.getElementById(id) as HTMLButtonElement | null);
      const look = () => {
        const noCode = (document.getElementById("pairing-code")?.textContent ?? "") === "";
        if (noCode && buttons().some((button) => button !== null && !button.disabled)) seen.usableWithoutCode = true;
      };
      seen.disabledAtFirst = buttons().every((button) => button?.disabled === true);
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await page.click("#login-button");
    await page.waitForFunction(() => (document.getElementById("pairing-code")?.textContent ?? "") !== "");
    expect(await page.evaluate(() => (window as unknown as { __linkButtons: object }).__linkButtons)).toEqual({ disabledAtFirst: true, usableWithoutCode: false });
    const pairingId = Object.keys((await service.state()).pairings)[0];
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
    await page.click("#login-copy-pairing-link");
    await waitText(page, "toast", "Connection link copied. Sign in there, then enter the 8-character code shown on this computer.");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`${service.origin}/?pair=${encodeURIComponent(pairingId)}`);
    await page.click("#login-open-pairing-page");
    await waitText(page, "toast", "Connection page opened on this computer.");
    expect(await callsOf(page, "open_pairing_page")).toEqual([{ pairingId }, { pairingId }]);
  });
});

describe("compact layout", { timeout: SLOW }, () => {
  it("shows the pairing screen, offers a new code once the shown one expired, and starts again from there", async () => {
    await service.control("behaviour", { path_pattern: "/api/pairings/[^/]+", delay_ms: 4000, status: 200, body: '{"status": "waiting"}' });
    const mac = bootstrap({ config: { server_url: service.origin }, platform: { os: "macos", os_version: "14.5" } });
    const { page } = await site.open({ answers: { get_bootstrap: { value: mac }, start_browser_pairing: { hold: true }, cancel_browser_pairing: { value: null } } });
    await page.waitForFunction(() => document.body.classList.contains("minimal-macos") && document.body.dataset.screen === "home");
    await page.click("#minimal-connect");
    await waitCall(page, "start_browser_pairing");
    expect(await page.evaluate(() => document.body.dataset.screen)).toBe("pairing");
    await release(page, "start_browser_pairing", { value: { expires_at: new Date(Date.now() + 1500).toISOString() } });
    await page.waitForFunction(() => (document.getElementById("replacement-pairing-code")?.textContent ?? "") !== "");
    await waitText(page, "pairing-panel-status", "Waiting for client…");
    await page.waitForFunction(() => !document.getElementById("minimal-regenerate")!.classList.contains("is-hidden"));
    await waitText(page, "pairing-panel-status", "The 8-character code expired. Start again.");
    expect(await page.evaluate(() => document.body.dataset.screen)).toBe("pairing");
    expect(await textOf(page, "replacement-pairing-code")).toBe("");
    await page.waitForFunction(() => !(document.getElementById("minimal-regenerate") as HTMLButtonElement).disabled);
    const first = (await callsOf(page, "start_browser_pairing"))[0].input.pairing_id;
    expect((await callsOf(page, "cancel_browser_pairing")).map((c) => c.pairingId)).toEqual([first, first]);
    await page.click("#minimal-regenerate");
    const second = (await waitCall(page, "start_browser_pairing", 2)).input.pairing_id;
    expect(second).not.toBe(first);
    expect(await page.evaluate(() => document.getElementById("minimal-regenerate")!.classList.contains("is-hidden"))).toBe(true);
    // Cancel hides the pairing and goes home.
    await page.click("#cancel-pairing");
    await page.waitForFunction(() => document.body.dataset.screen === "home");
  });
});
