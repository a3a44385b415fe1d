// The page's link to the host: one call function that answers a Promise per command, and one
// dispatch function through which the host delivers its events.

interface BridgeHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quellora?: BridgeHandler } };
    __quelloraDispatch?: (name: string, payload: unknown) => void;
  }
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

window.__quelloraDispatch = (name, payload) => {
  for (const listener of listeners.get(name) ?? []) listener(payload);
};

export function listen(name: string, listener: Listener): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(listener);
  return () => set.delete(listener);
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.quellora;
  if (!handler) throw new Error("the host is not reachable");
  const answer = await handler.postMessage(JSON.stringify({ cmd, args }));
  return JSON.parse(answer) as T;
}
