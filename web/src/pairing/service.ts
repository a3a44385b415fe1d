// The page's HTTP client for the service's pairing and desktop sign-in endpoints: one time
// limit per request, no redirects, no cookies, and failures as text keys the flows can show.
import type { TextKey } from "../i18n/catalogue";
import { state } from "../state";

export const REQUEST_TIMEOUT_MS = 15_000;

export class PairingFlowError extends Error {
  readonly translationKey: TextKey;
  constructor(key: TextKey) {
    super(key);
    this.name = "PairingFlowError";
    this.translationKey = key;
  }
}

export class PairingCancelledError extends PairingFlowError {
  constructor() {
    super("pairingCancelled");
  }
}

export class PairingRequestError extends PairingFlowError {
  readonly retryable: boolean;
  readonly code: string;
  constructor(key: TextKey, retryable: boolean, code: string) {
    super(key);
    this.name = "PairingRequestError";
    this.retryable = retryable;
    this.code = code;
  }
}

export function serviceErrorCode(body: unknown): string {
  if (!body || typeof body !== "object") return "";
  const error = (body as { error?: unknown }).error;
  if (!error || typeof error !== "object") return "";
  const code = (error as { code?: unknown }).code;
  return typeof code === "string" ? code : "";
}

export function trimOrigin(origin: string): string {
  return origin.replace(/\/+$/, "");
}

export interface ServiceRequestOptions {
  method?: "GET" | "POST";
  body?: unknown;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

export async function serviceRequest<T = unknown>(path: string, options: ServiceRequestOptions = {}, origin?: string): Promise<T> {
  const bootstrap = state.bootstrap;
  if (!bootstrap) throw new PairingFlowError("notReady");
  const url = trimOrigin(origin ?? bootstrap.config?.server_url ?? "") + path;
  const timer = new AbortController();
  const timeout = setTimeout(() => timer.abort(), REQUEST_TIMEOUT_MS);
  const signal = options.signal ? AbortSignal.any([options.signal, timer.signal]) : timer.signal;
  let response: Response;
  let body: unknown;
  try {
    response = await fetch(url, {
      method: options.method ?? "GET",
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      headers: { ...(options.headers ?? {}), "Content-Type": "application/json" },
      cache: "no-store",
      credentials: "omit",
      redirect: "error",
      signal,
    });
    const raw = await response.text();
    try {
      body = raw === "" ? null : JSON.parse(raw);
    } catch {
      body = null;
    }
  } catch (failure) {
    if (options.signal?.aborted) throw failure;
    if (timer.signal.aborted) throw new PairingRequestError("requestTimeout", true, "request_timeout");
    throw new PairingRequestError("requestFailed", true, "network_failed");
  } finally {
    clearTimeout(timeout);
  }
  if (response.status < 200 || response.status > 299) {
    const code = serviceErrorCode(body);
    const key: TextKey = code === "pairing_expired" ? "pairingExpired" : code === "pairing_already_used" ? "pairingUsed" : "secureConnectionFailed";
    throw new PairingRequestError(key, response.status === 429 || response.status >= 500, code);
  }
  return body as T;
}
