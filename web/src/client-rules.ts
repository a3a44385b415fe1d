// How the client list reads its records: who is online now, a name's title and subtitle, the
// kind of device, and the times in the language's own format.
import type { RelaySnapshot } from "./types";

// A presence report older than this no longer says who is online.
export const PRESENCE_FRESH_MS = 6000;

export function onlineIds(snapshot: RelaySnapshot | null | undefined, now: number): string[] {
  if (!snapshot || snapshot.phase !== "connected" || !snapshot.browser_presence_observed_at) return [];
  const observed = Date.parse(snapshot.browser_presence_observed_at);
  if (Number.isNaN(observed) || now < observed || now - observed >= PRESENCE_FRESH_MS) return [];
  return Array.isArray(snapshot.online_browser_ids) ? snapshot.online_browser_ids : [];
}

const SEPARATOR = /\s*·\s*/;
const MOBILE_SYSTEM = /^(ios|ipados|android)/i;

// Clients name themselves "Quellora · <browser or device> · <system>"; the product name is
// left out of the title.
export function nameParts(name: string): { title: string; subtitle: string } {
  const parts = name.split(SEPARATOR);
  if (parts[0] === "Quellora" && parts.length >= 3 && MOBILE_SYSTEM.test(parts[parts.length - 1]))
    return { title: parts.slice(1, -1).join(" · "), subtitle: parts[parts.length - 1] };
  return { title: parts[0] || name, subtitle: parts.slice(1).join(" · ") };
}

export type DeviceKind = "tablet" | "phone" | "browser" | "computer";

export function deviceKind(name: string): DeviceKind {
  const lower = name.toLowerCase();
  const has = (...words: string[]) => words.some((word) => lower.includes(word.toLowerCase()));
  if (has("iPad", "tablet")) return "tablet";
  if (has("iPhone", "iOS", "Android")) return "phone";
  if (has("Chrome", "Safari", "Firefox", "Edge", "Brave", "Opera")) return "browser";
  return "computer";
}

function parse(value: string | null | undefined): Date | null {
  if (typeof value !== "string" || value === "") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

// Month, day, hour and minute, or "—".
export function formatDateTime(value: string | null | undefined, language: string): string {
  const date = parse(value);
  if (!date) return "—";
  return new Intl.DateTimeFormat(language, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(date);
}

// Month and day, with the year when it is not this year's; "—" when missing or invalid.
export function formatDate(value: string | null | undefined, language: string, now: number): string {
  const date = parse(value);
  if (!date) return "—";
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return new Intl.DateTimeFormat(language, { month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) }).format(date);
}

// "5 minutes ago", "yesterday", or a date for anything a week old; nothing for an invalid time.
// A time slightly in the future (clocks differ) reads as now.
export function relativeTime(value: string | null | undefined, language: string, now: number): string {
  const date = parse(value);
  if (!date) return "";
  const minutes = Math.max(0, Math.floor((now - date.getTime()) / 60000));
  const format = new Intl.RelativeTimeFormat(language, { numeric: "auto" });
  if (minutes < 60) return format.format(-minutes, "minute");
  if (minutes < 1440) return format.format(-Math.floor(minutes / 60), "hour");
  if (minutes < 10080) return format.format(-Math.floor(minutes / 1440), "day");
  return formatDate(value, language, now);
}
