// The window's key exchange: its key schedule against the vectors of the test-side SPAKE2
// (tests/spake2), a whole exchange on fixed randomness computed live by that independent
// implementation, and the refusals of malformed shares and confirmations.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  base64url, displayPairingCode, fromBase64url, generatePairingCode, normalizePairingCode, pairingQrPayload,
} from "../../src/pairing/codes";
import {
  MESSAGES, beginPairingExchange, finishPairingExchange, passwordScalar, randomScalar, spake2Keys, spake2Share,
  type PairingExchange,
} from "../../src/pairing/exchange";
import {
  CLIENT_IDENTITY_LABEL, CONTENT_KEY_LABEL, DESKTOP_IDENTITY_LABEL, SCRYPT_SALT_LABEL,
} from "../../src/pairing/labels";

// Each case runs scrypt (N = 32768) a few times; a shared 2-core machine can take a while.
const SLOW = 120_000;

const REFERENCE = resolve(__dirname, "../../../tests/spake2");
const vectors = JSON.parse(readFileSync(resolve(REFERENCE, "vectors.json"), "utf8"));
const hex = (text: string) => Uint8Array.from(text.match(/../g)!.map((pair) => parseInt(pair, 16)));
const toHex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
const utf8 = (text: string) => new TextEncoder().encode(text);

function reference(request: Record<string, string>): Record<string, string> {
  return JSON.parse(execFileSync("python3", [resolve(REFERENCE, "spake2_p256.py")], { input: JSON.stringify(request) }).toString());
}

// A random source that hands out the given blocks in order.
function fixedRandom(...blocks: Uint8Array[]) {
  const queue = blocks.map((block) => Uint8Array.from(block));
  return (length: number) => {
    const next = queue.shift();
    if (!next || next.length !== length) throw new Error(`unexpected draw of ${length}`);
    return next;
  };
}

describe("labels", { timeout: SLOW }, () => {
  it("are ASCII texts of their fixed lengths, the same as the reference's", () => {
    const labels = [DESKTOP_IDENTITY_LABEL, CLIENT_IDENTITY_LABEL, SCRYPT_SALT_LABEL, CONTENT_KEY_LABEL];
    expect(labels.map((label) => utf8(label).length)).toEqual([16, 15, 30, 31]);
    expect(labels.every((label) => /^[\x20-\x7e]+$/.test(label))).toBe(true);
    const source = readFileSync(resolve(REFERENCE, "spake2_p256.py"), "utf8");
    for (const label of labels) expect(source).toContain(`b"${label}"`);
  });
});

describe("key schedule", { timeout: SLOW }, () => {
  const cases: [string, Record<string, string>][] = vectors.schedule.map((c: Record<string, string>) => [`A='${c.id_a}', B='${c.id_b}'`, c]);
  it.each(cases)(
    "matches the vector %s from both sides",
    (_name, c) => {
      const w = hex(c.w);
      const X = spake2Share("A", w, hex(c.x));
      const Y = spake2Share("B", w, hex(c.y));
      expect([toHex(X), toHex(Y)]).toEqual([c.X, c.Y]);
      const common = { w, idA: utf8(c.id_a), idB: utf8(c.id_b), aad: utf8(c.aad) };
      const a = spake2Keys({ ...common, role: "A", scalar: hex(c.x), ownShare: X, peerShare: Y });
      const b = spake2Keys({ ...common, role: "B", scalar: hex(c.y), ownShare: Y, peerShare: X });
      expect({ TT: toHex(a.transcript), Ke: toHex(a.ke), cA: toHex(a.ownConfirmation), cB: toHex(a.peerConfirmation) })
        .toEqual({ TT: c.TT, Ke: c.Ke, cA: c.cA, cB: c.cB });
      expect([toHex(b.transcript), toHex(b.ownConfirmation), toHex(b.peerConfirmation)]).toEqual([c.TT, c.cB, c.cA]);
    },
  );

  it("refuses a share that is not a point, the identity as K, and a changed own share", () => {
    const c = vectors.schedule[0];
    const w = hex(c.w);
    const X = hex(c.X);
    const Y = hex(c.Y);
    const base: Parameters<typeof spake2Keys>[0] = { role: "A", w, scalar: hex(c.x), ownShare: X, peerShare: Y, idA: utf8(""), idB: utf8(""), aad: utf8("") };
    const offCurve = Uint8Array.from(Y);
    offCurve[64] ^= 1;
    const compressed = Uint8Array.from([2, ...Y.subarray(1, 33)]);
    const otherShare = spake2Share("A", w, hex(c.y));
    const cases: [Partial<typeof base>, string][] = [
      [{ peerShare: offCurve }, MESSAGES.shareNotOnCurve],
      [{ peerShare: compressed }, MESSAGES.shareEncoding],
      [{ peerShare: Uint8Array.from([5, ...Y.subarray(1)]) }, MESSAGES.shareEncoding],
      [{ ownShare: otherShare }, MESSAGES.ownShareMismatch],
      // Y = w·N exactly: the unblinded point is the identity.
      [{ peerShare: wTimesN(w) }, MESSAGES.sharedIdentity],
      [{ w: new Uint8Array(31) }, "SPAKE2 password scalar 必须是 32 字节。"],
      [{ scalar: new Uint8Array(32) }, "SPAKE2 ephemeral scalar 超出 P-256 标量范围。"],
      [{ scalar: new Uint8Array(32).fill(0xff) }, "SPAKE2 ephemeral scalar 超出 P-256 标量范围。"],
    ];
    for (const [change, message] of cases) expect(() => spake2Keys({ ...base, ...change })).toThrow(message);
  });
});

// w·N as a share (from the reference): what a peer that knows w could send to force the
// shared point to the identity.
function wTimesN(w: Uint8Array): Uint8Array {
  return hex(reference({ op: "wn", w: toHex(w) }).point);
}

describe("whole exchange on fixed randomness", { timeout: SLOW }, () => {
  const c = vectors.exchange;
  const idBytes = fromBase64url(c.pairing_id.slice(5))!;

  it("agrees with the independent implementation on w, X, Y, both confirmations and the content key", async () => {
    const codeBytes = Uint8Array.from(normalizePairingCode(c.code), (s) => "ABCDEFGHJKLMNPQRSTUVWXYZ23456789".indexOf(s) + 32 * 3);
    const started = await beginPairingExchange(fixedRandom(idBytes, codeBytes, hex(c.x)));
    expect(started.pairingId).toBe(c.pairing_id);
    expect(started.code).toBe(c.code);
    expect(toHex(await passwordScalar(c.pairing_id, c.code))).toBe(c.w);
    const live = reference({ op: "exchange", pairing_id: c.pairing_id, code: c.code, x: c.x, y: c.y });
    for (const key of ["w", "X", "Y", "cA", "cB", "content_key"]) expect(live[key]).toBe(c[key]);
    expect(started.initiatorShare).toBe(live.initiator_share);
    const done = await finishPairingExchange(started, live.responder_share, live.responder_confirm);
    expect(done).toEqual({ desktopConfirm: live.desktop_confirm, contentKey: live.content_key });
    expect(started.ephemeralSecret.every((byte) => byte === 0)).toBe(true);
  });

  it("interoperates with a client on fresh randomness, and a wrong code gives the mismatch and no key", async () => {
    const started = await beginPairingExchange();
    expect(started.initiatorShare).toHaveLength(87);
    expect(started.pairingId).toMatch(/^pair_[A-Za-z0-9_-]{43}$/);
    const client = reference({ op: "respond", pairing_id: started.pairingId, code: started.code.toLowerCase(), initiator_share: started.initiatorShare });
    const copy = (): PairingExchange => ({ ...started, ephemeralSecret: Uint8Array.from(started.ephemeralSecret) });
    const done = await finishPairingExchange(copy(), client.responder_share, client.responder_confirm);
    expect(done).toEqual({ desktopConfirm: client.expected_desktop_confirm, contentKey: client.content_key });
    const other = started.code === "AAAA-AAAA" ? "BBBB-BBBB" : "AAAA-AAAA";
    const wrong = reference({ op: "respond", pairing_id: started.pairingId, code: other, initiator_share: started.initiatorShare });
    await expect(finishPairingExchange(copy(), wrong.responder_share, wrong.responder_confirm)).rejects.toThrow(MESSAGES.confirmationMismatch);
  });

  it("refuses malformed responder shares and confirmations with their messages", async () => {
    const state = (): PairingExchange => ({ pairingId: c.pairing_id, code: c.code, initiatorShare: c.initiator_share, ephemeralSecret: hex(c.x) });
    const shortShare = base64url(hex(c.Y).subarray(0, 64));
    const offCurve = hex(c.Y);
    offCurve[64] ^= 1;
    const cases: [string, string, string][] = [
      [`${c.responder_share}=`, c.responder_confirm, MESSAGES.shareNotBase64url],
      [c.responder_share.replace(/.$/, "+"), c.responder_confirm, MESSAGES.shareNotBase64url],
      ["", c.responder_confirm, MESSAGES.shareNotBase64url],
      [shortShare, c.responder_confirm, MESSAGES.shareLength],
      [base64url(offCurve), c.responder_confirm, MESSAGES.shareNotOnCurve],
      [base64url(Uint8Array.from([3, ...hex(c.Y).subarray(1)])), c.responder_confirm, MESSAGES.shareEncoding],
      [c.responder_share, c.responder_confirm.slice(0, -1), MESSAGES.confirmationMismatch],
      [c.responder_share, `${c.responder_confirm}A`, MESSAGES.confirmationMismatch],
      [c.responder_share, c.desktop_confirm, MESSAGES.confirmationMismatch],
      [c.responder_share, "", MESSAGES.confirmationMismatch],
    ];
    for (const [share, confirm, message] of cases) await expect(finishPairingExchange(state(), share, confirm)).rejects.toThrow(message);
    await expect(finishPairingExchange({ ...state(), pairingId: "pair_short" }, c.responder_share, c.responder_confirm))
      .rejects.toThrow("安全连接会话无效，请在桌面端重新开始。");
  });
});

describe("scalars and codes", { timeout: SLOW }, () => {
  it("draws scalars again until one is in range, and gives up after 128 draws", () => {
    const zero = new Uint8Array(32);
    const tooBig = new Uint8Array(32).fill(0xff);
    const good = hex(vectors.exchange.x);
    expect(toHex(randomScalar(fixedRandom(zero, tooBig, good)))).toBe(vectors.exchange.x);
    expect(() => randomScalar(() => new Uint8Array(32))).toThrow(MESSAGES.noRandomScalar);
  });

  it("gives different password scalars for the same code under two pairing ids", async () => {
    const other = `pair_${"B".repeat(43)}`;
    const [a, b] = await Promise.all([passwordScalar(vectors.exchange.pairing_id, "ABCD-EFGH"), passwordScalar(other, "ABCD-EFGH")]);
    expect(toHex(a)).not.toBe(toHex(b));
  });

  it.each([
    ["abcd-efgh", "ABCDEFGH"], ["ABCD EFGH", "ABCDEFGH"], ["abcdefgh", "ABCDEFGH"], [" 7k3m-\tq9tz ", "7K3MQ9TZ"],
    ["ABCD-EFG1", null], ["ABCD-EFGHJ", null], ["ABCD-EFGO", null], ["", null], ["ABCD-EFG", null],
  ])("normalises %j to %j", (input, expected) => {
    if (expected === null) expect(() => normalizePairingCode(input)).toThrow("请输入桌面端显示的 8 位连接码。");
    else {
      expect(normalizePairingCode(input)).toBe(expected);
      expect(displayPairingCode(input)).toBe(`${expected.slice(0, 4)}-${expected.slice(4)}`);
    }
  });

  it("maps each random byte to the symbol at byte mod 32", () => {
    const bytes = Uint8Array.from([0, 31, 32, 255, 8, 14, 24, 25]);
    expect(generatePairingCode(fixedRandom(bytes))).toBe("A9A9JQ23");
  });

  const id = vectors.exchange.pairing_id;
  it.each([
    [id, "abcd-efgh", `quellora-pairing:v1:${id}:ABCDEFGH`],
    [id, "7K3M Q9TZ", `quellora-pairing:v1:${id}:7K3MQ9TZ`],
    [`${id}A`, "ABCD-EFGH", "invalid pairing id"],
    ["pair_" + "*".repeat(43), "ABCD-EFGH", "invalid pairing id"],
    [id, "ABCD-EFG1", "invalid pairing code"],
    [id, "", "invalid pairing code"],
  ])("QR payload of %s and %j", (pairingId, code, expected) => {
    if (expected.startsWith("invalid")) expect(() => pairingQrPayload(pairingId, code)).toThrow(expected);
    else expect(pairingQrPayload(pairingId, code)).toBe(expected);
  });
});
