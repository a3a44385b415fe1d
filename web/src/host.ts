// The page's only link to the host. Everything else calls `invoke` and `listen` from here, so
// tests can swap the bridge (`setHostBridge`) without touching the page code.

interface BridgeHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quellora?: BridgeHandler } };
    __quelloraDispatch?: (name: string, payload: unknown) => void;
  }
}

export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, listener: (payload: unknown) => void): Promise<() => void>;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

function dispatch(name: string, payload: unknown): void {
  for (const listener of [...(listeners.get(name) ?? [])]) listener(payload);
}

// Answers travel as JSON text; a failure arrives as a rejected Promise whose reason is the
// host's error text (a JSON string) or a plain message.
function decodeFailure(reason: unknown): unknown {
  const text = reason instanceof Error ? reason.message : reason;
  if (typeof text !== "string") return reason;
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "string" ? parsed : text;
  } catch {
    return text;
  }
}

const webkitBridge: HostBridge = {
  async invoke(cmd, args) {
    const handler = window.webkit?.messageHandlers?.quellora;
    if (!handler) throw new Error("the host is not reachable");
    let answer: string;
    try {
      answer = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (reason) {
      throw decodeFailure(reason);
    }
    return answer === undefined || answer === null || answer === "" ? null : JSON.parse(answer);
  },
  async listen(name, listener) {
    if (typeof window !== "undefined" && !window.__quelloraDispatch) window.__quelloraDispatch = dispatch;
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    set.add(listener);
    const owned = set;
    return () => void owned.delete(listener);
  },
};

let bridge: HostBridge = webkitBridge;

export function setHostBridge(replacement: HostBridge): void {
  bridge = replacement;
}

export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return bridge.invoke(cmd, args);
}

export function listen(name: string, listener: Listener): Promise<() => void> {
  return bridge.listen(name, listener);
}

if (typeof window !== "undefined") window.__quelloraDispatch = dispatch;
