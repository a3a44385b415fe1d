// The loopback test service (tests/service/test_service.py) for page tests, and the client
// side of a pairing played by the test-side SPAKE2 (tests/spake2).
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { resolve } from "node:path";
import { afterAll, beforeAll, beforeEach } from "vitest";

const ROOT = resolve(__dirname, "../../..");

export interface Service {
  origin: string;
  control(path: string, body?: unknown): Promise<any>;
  state(): Promise<any>;
}

export function useTestService(): Service {
  let child: ChildProcess | undefined;
  const service: Service = {
    origin: "",
    async control(path, body = {}) {
      const answer = await fetch(`${service.origin}/_test/${path}`, { method: "POST", body: JSON.stringify(body), headers: { "Content-Type": "application/json" } });
      return answer.json();
    },
    async state() {
      return (await fetch(`${service.origin}/_test/state`)).json();
    },
  };
  beforeAll(async () => {
    child = spawn("python3", [resolve(ROOT, "tests/service/test_service.py")], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout! });
    service.origin = await new Promise<string>((done, fail) => {
      lines.once("line", (line) => done(JSON.parse(line).origin));
      child!.once("exit", () => fail(new Error("the test service ended")));
    });
  });
  beforeEach(async () => {
    await service.control("reset");
  });
  afterAll(() => {
    child?.stdin?.end();
  });
  return service;
}

export interface ClientAnswer {
  responder_share: string;
  responder_confirm: string;
  expected_desktop_confirm: string;
  content_key: string;
}

// The client's answer to a window's share, computed by the independent implementation.
export function clientAnswer(pairingId: string, code: string, initiatorShare: string): ClientAnswer {
  const input = JSON.stringify({ op: "respond", pairing_id: pairingId, code, initiator_share: initiatorShare });
  return JSON.parse(execFileSync("python3", [resolve(ROOT, "tests/spake2/spake2_p256.py")], { input }).toString());
}
