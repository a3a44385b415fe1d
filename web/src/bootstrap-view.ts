// A short summary of the host's state until the full screens arrive.
export function renderBootstrap(target: HTMLElement, bootstrap: Record<string, unknown>): void {
  const platform = (bootstrap.platform ?? {}) as Record<string, unknown>;
  const relay = (bootstrap.relay ?? {}) as Record<string, unknown>;
  const parts = [
    `Version ${String(bootstrap.version ?? "?")}`,
    `${String(platform.os ?? "?")} ${String(platform.arch ?? "")}`.trim(),
    `Relay: ${String(relay.phase ?? "?")}`,
  ];
  target.textContent = parts.join(" · ");
  target.dataset.ready = "true";
}
