// The window's side of the pairing key exchange: SPAKE2 over P-256 with SHA-256, HKDF and
// HMAC, the password scalar from scrypt over the pairing code, the confirmation check and the
// client's content key. Loaded on the first pairing only; scrypt yields to the page every few
// milliseconds, so the window stays responsive while it runs.
import { p256 } from "@noble/curves/nist.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { scryptAsync } from "@noble/hashes/scrypt.js";
import { sha256 } from "@noble/hashes/sha2.js";
import {
  base64url, checkPairingId, displayPairingCode, fromBase64url, generatePairingCode, normalizePairingCode,
  platformRandom, type RandomSource,
} from "./codes";
import {
  CLIENT_IDENTITY_LABEL, CONFIRMATION_KEYS_LABEL, CONTENT_KEY_LABEL, DESKTOP_IDENTITY_LABEL, PAIRING_PROTOCOL,
  SCRYPT_SALT_LABEL,
} from "./labels";

type Point = InstanceType<typeof p256.Point>;
const Point = p256.Point;
const ORDER = Point.Fn.ORDER;
const M = Point.fromHex("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f");
const N = Point.fromHex("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49");
// A 4-bit window for the generator's table: a few multiplications per pairing do not repay
// the default table, whose one-off build is a long block of the page's main thread.
Point.BASE.precompute(4);

// Lets the page handle input and paint between the heavier steps.
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// scrypt gives the page back its main thread after every 25 ms of work. Where it yields through
// a timer (WebKit), each yield costs at least the timer's 4 ms clamp: at 10 ms slices that made
// it twice as slow as native code, at 25 ms about 1.3 times.
export const SCRYPT_PARAMS = { N: 32768, r: 8, p: 1, dkLen: 40, maxmem: 64 * 1024 * 1024, asyncTick: 25 } as const;

export const MESSAGES = {
  shareNotBase64url: "安全握手消息格式无效。",
  shareLength: "安全握手消息长度无效。",
  shareEncoding: "SPAKE2 P-256 share 必须使用 65 字节 SEC1 非压缩编码。",
  shareNotOnCurve: "SPAKE2 P-256 share 不是有效曲线点。",
  shareIdentity: "SPAKE2 公开 share 不能是单位元。",
  ownShareMismatch: "SPAKE2 本地状态与公开 share 不一致。",
  sharedIdentity: "SPAKE2 共享点不能是单位元。",
  passwordZero: "SPAKE2 口令标量不能为零。",
  sessionKeyLength: "SPAKE2 会话密钥长度无效。",
  noRandomScalar: "无法生成有效的 P-256 随机标量。",
  integerTooLarge: "整数无法编码到指定长度。",
  confirmationMismatch: "连接码不正确，或安全握手被中途修改。",
} as const;

const scalarLength = (name: string) => `SPAKE2 ${name} 必须是 32 字节。`;
const scalarRange = (name: string) => `SPAKE2 ${name} 超出 P-256 标量范围。`;

export type Role = "A" | "B";

export interface PairingExchange {
  pairingId: string;
  code: string;
  initiatorShare: string;
  ephemeralSecret: Uint8Array;
}

const encoder = new TextEncoder();

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

function toBigInt(bytes: Uint8Array): bigint {
  let value = 0n;
  for (const byte of bytes) value = (value << 8n) | BigInt(byte);
  return value;
}

export function encodeInteger(value: bigint, length: number): Uint8Array {
  if (value < 0n || value >= 1n << BigInt(8 * length)) throw new Error(MESSAGES.integerTooLarge);
  const out = new Uint8Array(length);
  for (let i = length - 1; i >= 0; i -= 1) {
    out[i] = Number(value & 0xffn);
    value >>= 8n;
  }
  return out;
}

function scalarOf(bytes: Uint8Array, name: string): bigint {
  if (bytes.length !== 32) throw new Error(scalarLength(name));
  const value = toBigInt(bytes);
  if (value <= 0n || value >= ORDER) throw new Error(scalarRange(name));
  return value;
}

// Equal length and equal bytes, without an early exit.
export function constantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
  let difference = a.length ^ b.length;
  for (let i = 0; i < a.length; i += 1) difference |= a[i] ^ (b[i] ?? 0);
  return difference === 0;
}

export function decodeShare(bytes: Uint8Array): Point {
  if (bytes.length !== 65 || bytes[0] !== 0x04) throw new Error(MESSAGES.shareEncoding);
  let point: Point;
  try {
    point = Point.fromBytes(bytes);
    point.assertValidity();
  } catch {
    throw new Error(MESSAGES.shareNotOnCurve);
  }
  if (point.is0()) throw new Error(MESSAGES.shareNotOnCurve);
  return point;
}

export function randomScalar(random: RandomSource = platformRandom): Uint8Array {
  for (let attempt = 0; attempt < 128; attempt += 1) {
    const bytes = random(32);
    const value = toBigInt(bytes);
    if (bytes.length === 32 && value > 0n && value < ORDER) return bytes;
    bytes.fill(0);
  }
  throw new Error(MESSAGES.noRandomScalar);
}

export async function passwordScalar(pairingId: string, code: string): Promise<Uint8Array> {
  checkPairingId(pairingId);
  const password = encoder.encode(normalizePairingCode(code));
  const salt = concat(encoder.encode(SCRYPT_SALT_LABEL), new Uint8Array([0]), encoder.encode(pairingId));
  const started = performance.now();
  const stretched = await scryptAsync(password, salt, SCRYPT_PARAMS);
  // Read by the benchmarks, in this page and in the host's web view.
  performance.measure("pairing-scrypt", { start: started, end: performance.now() });
  try {
    const w = toBigInt(stretched) % ORDER;
    if (w === 0n) throw new Error(MESSAGES.passwordZero);
    return encodeInteger(w, 32);
  } finally {
    stretched.fill(0);
  }
}

export function identities(pairingId: string): { idA: Uint8Array; idB: Uint8Array } {
  const tail = concat(new Uint8Array([0]), encoder.encode(pairingId));
  return { idA: concat(encoder.encode(DESKTOP_IDENTITY_LABEL), tail), idB: concat(encoder.encode(CLIENT_IDENTITY_LABEL), tail) };
}

export function spake2Share(role: Role, w: Uint8Array, scalar: Uint8Array): Uint8Array {
  const wValue = scalarOf(w, "password scalar");
  const own = scalarOf(scalar, "ephemeral scalar");
  const share = Point.BASE.multiply(own).add((role === "A" ? M : N).multiply(wValue));
  if (share.is0()) throw new Error(MESSAGES.shareIdentity);
  return share.toBytes(false);
}

export interface KeyScheduleInput {
  role: Role;
  w: Uint8Array;
  scalar: Uint8Array;
  ownShare: Uint8Array;
  peerShare: Uint8Array;
  idA: Uint8Array;
  idB: Uint8Array;
  aad: Uint8Array;
}

export interface KeySchedule {
  transcript: Uint8Array;
  ke: Uint8Array;
  ownConfirmation: Uint8Array;
  peerConfirmation: Uint8Array;
}

function lengthPrefixed(bytes: Uint8Array): Uint8Array {
  const prefix = new Uint8Array(8);
  new DataView(prefix.buffer).setBigUint64(0, BigInt(bytes.length), true);
  return concat(prefix, bytes);
}

export function spake2Keys(input: KeyScheduleInput): KeySchedule {
  const w = scalarOf(input.w, "password scalar");
  const own = scalarOf(input.scalar, "ephemeral scalar");
  decodeShare(input.ownShare);
  const peer = decodeShare(input.peerShare);
  const recomputed = spake2Share(input.role, input.w, input.scalar);
  if (!constantTimeEqual(recomputed, input.ownShare)) throw new Error(MESSAGES.ownShareMismatch);
  const unblinded = peer.subtract((input.role === "A" ? N : M).multiply(w));
  if (unblinded.is0()) throw new Error(MESSAGES.sharedIdentity);
  const k = unblinded.multiply(own);
  if (k.is0()) throw new Error(MESSAGES.sharedIdentity);
  const [x, y] = input.role === "A" ? [input.ownShare, input.peerShare] : [input.peerShare, input.ownShare];
  const transcript = concat(
    ...[input.idA, input.idB, x, y, k.toBytes(false), input.w].map(lengthPrefixed),
  );
  const digest = sha256(transcript);
  const ke = digest.slice(0, 16);
  const ka = digest.slice(16, 32);
  const confirmationKeys = hkdf(sha256, ka, new Uint8Array(0), concat(encoder.encode(CONFIRMATION_KEYS_LABEL), input.aad), 32);
  const cA = hmac(sha256, confirmationKeys.subarray(0, 16), transcript);
  const cB = hmac(sha256, confirmationKeys.subarray(16, 32), transcript);
  ka.fill(0);
  confirmationKeys.fill(0);
  digest.fill(0);
  return input.role === "A"
    ? { transcript, ke, ownConfirmation: cA, peerConfirmation: cB }
    : { transcript, ke, ownConfirmation: cB, peerConfirmation: cA };
}

export function contentKeyOf(ke: Uint8Array): Uint8Array {
  if (ke.length !== 16) throw new Error(MESSAGES.sessionKeyLength);
  return hkdf(sha256, ke, new Uint8Array(0), encoder.encode(CONTENT_KEY_LABEL), 32);
}

export async function beginPairingExchange(random: RandomSource = platformRandom): Promise<PairingExchange> {
  const idBytes = random(32);
  const pairingId = `pair_${base64url(idBytes)}`;
  idBytes.fill(0);
  const code = generatePairingCode(random);
  const x = randomScalar(random);
  let w: Uint8Array | null = null;
  try {
    w = await passwordScalar(pairingId, code);
    await nextTask();
    const share = spake2Share("A", w, x);
    return { pairingId, code: displayPairingCode(code), initiatorShare: base64url(share), ephemeralSecret: x };
  } catch (error) {
    x.fill(0);
    throw error;
  } finally {
    w?.fill(0);
  }
}

function decodeShareText(text: string): Uint8Array {
  const bytes = fromBase64url(text);
  if (!bytes) throw new Error(MESSAGES.shareNotBase64url);
  if (bytes.length !== 65) throw new Error(MESSAGES.shareLength);
  return bytes;
}

export interface FinishedExchange {
  desktopConfirm: string;
  contentKey: string;
}

export async function finishPairingExchange(
  exchange: PairingExchange, responderShare: string, responderConfirm: string,
): Promise<FinishedExchange> {
  const wipe: Uint8Array[] = [exchange.ephemeralSecret];
  try {
    checkPairingId(exchange.pairingId);
    const ownShare = decodeShareText(exchange.initiatorShare);
    wipe.push(ownShare);
    const peerShare = decodeShareText(responderShare);
    wipe.push(peerShare);
    const w = await passwordScalar(exchange.pairingId, exchange.code);
    wipe.push(w);
    const { idA, idB } = identities(exchange.pairingId);
    await nextTask();
    const keys = spake2Keys({
      role: "A", w, scalar: exchange.ephemeralSecret, ownShare, peerShare, idA, idB, aad: encoder.encode(PAIRING_PROTOCOL),
    });
    wipe.push(keys.ke, keys.transcript, keys.ownConfirmation, keys.peerConfirmation);
    const expected = encoder.encode(base64url(keys.peerConfirmation));
    if (!constantTimeEqual(expected, encoder.encode(responderConfirm))) throw new Error(MESSAGES.confirmationMismatch);
    const contentKey = contentKeyOf(keys.ke);
    wipe.push(contentKey);
    return { desktopConfirm: base64url(keys.ownConfirmation), contentKey: base64url(contentKey) };
  } finally {
    for (const bytes of wipe) bytes.fill(0);
  }
}
