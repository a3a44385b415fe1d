import "./style.css";
import { invoke, listen } from "./host";

const status = document.getElementById("status")!;

type Snapshot = { phase?: string };

// Subscribe before the first bootstrap so no status change is missed.
listen("relay-status", (payload) => {
  const snapshot = payload as Snapshot;
  if (snapshot?.phase) status.dataset.phase = snapshot.phase;
});

async function start(): Promise<void> {
  try {
    const bootstrap = await invoke<Record<string, unknown>>("get_bootstrap");
    const { renderBootstrap } = await import("./bootstrap-view");
    renderBootstrap(status, bootstrap);
  } catch (error) {
    status.textContent = error instanceof Error ? error.message : String(error);
    status.dataset.error = "true";
  }
}

void start();
