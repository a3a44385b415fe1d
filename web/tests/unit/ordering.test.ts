// @vitest-environment happy-dom
// Answer ordering of the page's bootstrap requests, with a scripted host: only the newest state is ever shown.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { setHostBridge, type HostBridge } from "../../src/host";

type Pending = { cmd: string; resolve: (value: unknown) => void; reject: (error: unknown) => void };
const pending: Pending[] = [];
const listeners = new Map<string, (payload: unknown) => void>();
const bridge: HostBridge = {
  invoke: (cmd) => new Promise((resolve, reject) => pending.push({ cmd, resolve, reject })),
  listen: async (name, listener) => {
    listeners.set(name, listener);
    return () => listeners.delete(name);
  },
};

function answer(cmd: string, value: unknown): void {
  const index = pending.findIndex((p) => p.cmd === cmd);
  if (index < 0) throw new Error(`no pending ${cmd}`);
  pending.splice(index, 1)[0].resolve(value);
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function record(version: string, phase = "connected") {
  return {
    config: { browser_ids: ["web_1"], account_email: "ada@example.com", ui_language: "en" },
    secrets: { device_token: true, e2ee_key: true },
    relay: { phase, logs: [] },
    version,
    platform: { os: "linux" },
  };
}

let shell: typeof import("../../src/shell");
let actions: typeof import("../../src/actions/bootstrap");
let pageState: typeof import("../../src/state");

beforeAll(async () => {
  // The page's repeating timers (the spinners' turn, the list's refresh) are not what this file
  // tests, and a real one could fire after the file's document is gone, whenever the machine
  // lets it run: they stay still here.
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  document.body.innerHTML = '<div id="app"></div>';
  setHostBridge(bridge);
  shell = await import("../../src/shell");
  actions = await import("../../src/actions/bootstrap");
  pageState = await import("../../src/state");
  shell.start();
  await settle();
  answer("get_bootstrap", record("1.0.0"));
  await settle();
});

afterAll(() => {
  vi.useRealTimers();
});

describe("answer ordering", () => {
  it("drops a reload that was overtaken by a command's answer", async () => {
    const reload = actions.reloadBootstrap();
    await settle();
    actions.applyBootstrap(record("2.0.0-saved"), pageState.state.relayEvents);
    answer("get_bootstrap", record("1.5.0-stale"));
    expect(await reload).toBe(false);
    expect(pageState.state.bootstrap?.version).toBe("2.0.0-saved");
    expect(document.getElementById("app-version")!.textContent).toBe("v2.0.0-saved");
  });

  it("only the newest of two reloads applies", async () => {
    const first = actions.reloadBootstrap();
    const second = actions.reloadBootstrap();
    await settle();
    answer("get_bootstrap", record("3.0.0"));
    answer("get_bootstrap", record("2.5.0-older"));
    expect([await first, await second]).toEqual([false, true]);
    expect(pageState.state.bootstrap?.version).toBe("2.5.0-older");
  });

  it("keeps the status of an event that arrived during the reload", async () => {
    const reload = actions.reloadBootstrap();
    await settle();
    listeners.get("relay-status")!({ phase: "stopping", logs: [] });
    answer("get_bootstrap", record("4.0.0", "connected"));
    expect(await reload).toBe(true);
    expect(pageState.state.bootstrap?.relay.phase).toBe("stopping");
    expect(document.getElementById("status-label")!.textContent).toBe("Reconnecting");
  });

  it.each([
    ["an event that arrived while the command ran wins over its answer", true, "stopping"],
    ["an event from before the command was sent does not", false, "connected"],
  ])("a command's answer and the Relay status: %s", (_name, duringCommand, shown) => {
    const sentBeforeEvent = pageState.state.relayEvents;
    listeners.get("relay-status")!({ phase: "stopping", logs: [] });
    const eventsBefore = duringCommand ? sentBeforeEvent : pageState.state.relayEvents;
    actions.applyBootstrap(record("4.5.0", "connected"), eventsBefore);
    expect(pageState.state.bootstrap?.relay.phase).toBe(shown);
  });

  it("rejects a failed reload that is still current, and swallows one that is not", async () => {
    const current = actions.reloadBootstrap();
    await settle();
    pending.splice(pending.findIndex((p) => p.cmd === "get_bootstrap"), 1)[0].reject("quellora:startup_failed");
    await expect(current).rejects.toMatchObject({ code: "startup_failed" });

    const overtaken = actions.reloadBootstrap();
    await settle();
    actions.applyBootstrap(record("5.0.0"), pageState.state.relayEvents);
    pending.splice(pending.findIndex((p) => p.cmd === "get_bootstrap"), 1)[0].reject("quellora:startup_failed");
    expect(await overtaken).toBe(false);
  });
});
