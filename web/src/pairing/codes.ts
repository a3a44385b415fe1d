// The pairing code, the pairing id's form, the QR payload and base64url: the parts of the
// exchange that need no curve, so the views use them without loading the cryptography.
import { QR_PAYLOAD_PREFIX } from "./labels";

export const PAIRING_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
export const PAIRING_ID_PATTERN = /^pair_[A-Za-z0-9_-]{43}$/;

export const CODE_INVALID = "请输入桌面端显示的 8 位连接码。";
export const PAIRING_ID_INVALID = "安全连接会话无效，请在桌面端重新开始。";

export type RandomSource = (length: number) => Uint8Array;

export const platformRandom: RandomSource = (length) => crypto.getRandomValues(new Uint8Array(length));

// 256 is a multiple of 32, so every byte maps to a uniform symbol.
export function generatePairingCode(random: RandomSource = platformRandom): string {
  let code = "";
  while (code.length < 8) {
    const bytes = random(8);
    for (const byte of bytes) if (code.length < 8) code += PAIRING_ALPHABET[byte % 32];
    bytes.fill(0);
  }
  return code;
}

export function normalizePairingCode(code: string): string {
  const cleaned = code.toUpperCase().replace(/[\s-]/g, "");
  if (cleaned.length !== 8 || [...cleaned].some((symbol) => !PAIRING_ALPHABET.includes(symbol)))
    throw new Error(CODE_INVALID);
  return cleaned;
}

export function displayPairingCode(code: string): string {
  const normalized = normalizePairingCode(code);
  return `${normalized.slice(0, 4)}-${normalized.slice(4)}`;
}

export function checkPairingId(pairingId: string): void {
  if (!PAIRING_ID_PATTERN.test(pairingId)) throw new Error(PAIRING_ID_INVALID);
}

export function pairingQrPayload(pairingId: string, code: string): string {
  if (!PAIRING_ID_PATTERN.test(pairingId)) throw new Error("invalid pairing id");
  let normalized: string;
  try {
    normalized = normalizePairingCode(code);
  } catch {
    throw new Error("invalid pairing code");
  }
  return `${QR_PAYLOAD_PREFIX}${pairingId}:${normalized}`;
}

export function base64url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

const BASE64URL = /^[A-Za-z0-9_-]+$/;

// Null for text that is not unpadded base64url.
export function fromBase64url(text: string): Uint8Array | null {
  if (!BASE64URL.test(text) || text.length % 4 === 1) return null;
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
