// The entry: sends the first bootstrap request at once, then loads the rest of the page, which
// takes over the request and the status events that arrived meanwhile. Kept tiny on purpose:
// the request leaves before the bulk of the page is fetched and parsed.
import "./style.css";
import { host } from "./commands";
import { listen } from "./host";
import type { EarlyStart } from "./shell";
import type { RelaySnapshot } from "./types";

const heldEvents: RelaySnapshot[] = [];
let relayListener: ((snapshot: RelaySnapshot) => void) | null = null;

const subscription = listen("relay-status", (payload) => {
  if (relayListener) relayListener(payload as RelaySnapshot);
  else heldEvents.push(payload as RelaySnapshot);
});
// The status subscription is in place before the request leaves, so no event is missed.
const bootstrap = subscription.then(() => host.bootstrap());
bootstrap.catch(() => undefined);

const early: EarlyStart = {
  bootstrap,
  takeRelayStatus(listener) {
    return subscription.then(() => {
      relayListener = listener;
      for (const snapshot of heldEvents.splice(0)) listener(snapshot);
    });
  },
};

void import("./shell").then(({ start }) => start(early));
