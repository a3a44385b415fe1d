// The service-instance dialog's own check of an address, before the host checks and probes it.
import type { DesktopErrorCode } from "./commands";
import type { InstanceTextKey } from "./i18n/instance-texts";

export const OFFICIAL_ORIGIN = "https://quellora.app";

export type OriginFailure = "invalid" | "https_required" | "origin_required" | "loopback_unreachable";
export type OriginCheck = { ok: true; origin: string } | { ok: false; failure: OriginFailure };

const IPV4_LOOPBACK = /^127(\.\d{1,3}){3}$/;
// The window's content security policy lets plain HTTP reach these two hosts only. Another
// loopback form would pass the host's rules and probe, and the page could then not talk to the
// service it switched to, so the dialog refuses it.
const PLAIN_HTTP_HOSTS = new Set(["127.0.0.1", "localhost"]);

const fail = (failure: OriginFailure): OriginCheck => ({ ok: false, failure });

// The URL parser has already brought every spelling of a host to one form (letter case, IPv4
// in hexadecimal or short forms, IPv6 zero runs), so the host compares by plain equality.
export function normalizeOrigin(input: string): OriginCheck {
  let url: URL;
  try {
    url = new URL(input.trim());
  } catch {
    return fail("invalid");
  }
  const host = url.hostname;
  const loopback = host === "localhost" || host === "[::1]" || IPV4_LOOPBACK.test(host);
  if (url.protocol === "http:" && loopback && !PLAIN_HTTP_HOSTS.has(host)) return fail("loopback_unreachable");
  if (url.protocol !== "https:" && !(url.protocol === "http:" && loopback)) return fail("https_required");
  // Anything beyond the origin and "/" (user, password, path, query, fragment, even an empty
  // "?" or "#") shows up in the serialised URL.
  if (url.href !== `${url.origin}/`) return fail("origin_required");
  return { ok: true, origin: url.origin };
}

export function isOfficial(input: string): boolean {
  const check = normalizeOrigin(input);
  return check.ok && check.origin === OFFICIAL_ORIGIN;
}

// What the status line says after a refused or failed probe: the one failure text, except for
// a loopback address the page cannot reach, which is named as an invalid address.
export type ProbeStatus = { instance: InstanceTextKey } | { error: DesktopErrorCode };

export function refusedStatus(failure: OriginFailure | null): ProbeStatus {
  return failure === "loopback_unreachable" ? { error: "server_url_invalid" } : { instance: "failure" };
}
