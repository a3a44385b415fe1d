// The dialog's own address rule, including the loopback forms the window's policy cannot reach.
import { describe, expect, it } from "vitest";
import { OFFICIAL_ORIGIN, isOfficial, normalizeOrigin, refusedStatus, type OriginFailure } from "../../src/instance-rules";

type Case = [input: string, expected: string | OriginFailure];

const CASES: Case[] = [
  // Accepted, reduced to the origin.
  ["  HTTPS://Quellora.APP/  ", "https://quellora.app"],
  ["https://quellora.app", "https://quellora.app"],
  ["https://relay.example:443/", "https://relay.example"],
  ["https://relay.example:8443", "https://relay.example:8443"],
  ["https://192.168.1.20:3443/", "https://192.168.1.20:3443"],
  ["https://quellora.app/./", "https://quellora.app"],
  // Plain HTTP to the two loopback hosts the policy reaches, in any spelling that parses to them.
  ["http://localhost", "http://localhost"],
  ["http://LocalHost:8080/", "http://localhost:8080"],
  ["http://localhost:80/", "http://localhost"],
  ["http://127.0.0.1:3000", "http://127.0.0.1:3000"],
  ["http://127.1:3000", "http://127.0.0.1:3000"],
  ["http://0x7f.0.0.1/", "http://127.0.0.1"],
  ["http://2130706433:9", "http://127.0.0.1:9"],
  ["http://127.0.0.1.:5000", "http://127.0.0.1:5000"],
  // Over HTTPS every loopback form is fine: the policy allows https to any host.
  ["https://[::1]:8443", "https://[::1]:8443"],
  ["https://127.0.0.2", "https://127.0.0.2"],
  // Plain HTTP to a loopback form the policy does not reach.
  ["http://127.0.0.2", "loopback_unreachable"],
  ["http://127.255.255.254:8080/", "loopback_unreachable"],
  ["http://[::1]", "loopback_unreachable"],
  ["http://[::1]:8080/", "loopback_unreachable"],
  ["http://[0:0:0:0:0:0:0:1]:8080", "loopback_unreachable"],
  ["http://0x7f.0.0.2", "loopback_unreachable"],
  ["http://2130706434", "loopback_unreachable"],
  // Plain HTTP to anything that is not loopback.
  ["http://quellora.app", "https_required"],
  ["http://192.168.1.20:3000", "https_required"],
  ["http://10.0.0.1", "https_required"],
  ["http://localhost.", "https_required"],
  ["http://[::ffff:127.0.0.1]", "https_required"],
  ["ftp://quellora.app", "https_required"],
  ["file:///etc/passwd", "https_required"],
  // More than an origin.
  ["https://quellora.app/api", "origin_required"],
  ["https://quellora.app/?x=1", "origin_required"],
  ["https://quellora.app/?", "origin_required"],
  ["https://quellora.app/#", "origin_required"],
  ["https://quellora.app/#top", "origin_required"],
  ["https://ada@quellora.app", "origin_required"],
  ["https://:secret@quellora.app", "origin_required"],
  ["http://ada@localhost:8080", "origin_required"],
  // Not an absolute URL.
  ["quellora.app", "invalid"],
  ["", "invalid"],
  ["https://", "invalid"],
  ["https://exa mple.com", "invalid"],
];

describe("normalizeOrigin", () => {
  it.each(CASES)("%j gives %s", (input, expected) => {
    const check = normalizeOrigin(input);
    if (expected.includes("://")) expect(check).toEqual({ ok: true, origin: expected });
    else expect(check).toEqual({ ok: false, failure: expected });
  });
});

describe("isOfficial", () => {
  it("holds for the official origin in any spelling and for nothing else", () => {
    expect(OFFICIAL_ORIGIN).toBe("https://quellora.app");
    expect(["https://quellora.app", "HTTPS://QUELLORA.APP:443/", " https://quellora.app/ "].map(isOfficial)).toEqual([true, true, true]);
    expect(["https://relay.quellora.app", "http://quellora.app", "https://quellora.app/x", "nonsense"].map(isOfficial))
      .toEqual([false, false, false, false]);
  });
});

describe("refusedStatus", () => {
  it("names an unreachable loopback address as invalid and shows the one failure text for the rest", () => {
    expect(refusedStatus("loopback_unreachable")).toEqual({ error: "server_url_invalid" });
    for (const failure of ["invalid", "https_required", "origin_required", null] as const)
      expect(refusedStatus(failure)).toEqual({ instance: "failure" });
  });
});
