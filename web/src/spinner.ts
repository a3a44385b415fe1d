// The loading spinners: one turn every 0.8 s, drawn in five steps by a timer. Every frame the
// page changes costs a composite of the whole view and its hand-over to the window, in
// software on most machines: some 15 ms of the process tree's CPU, however the spinner is
// moved (a timer, a stepped CSS animation, a layer of its own, a small canvas). A running
// animation keeps that going at the display's rate; a tenth of a core, the budget while a
// spinner shows, holds five steps a turn with room to spare, and six only just.
const TURN_MS = 800;
const STEPS = 5;

const spinners = document.getElementsByClassName("spinner") as HTMLCollectionOf<HTMLElement>;
const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
let timer: ReturnType<typeof setInterval> | null = null;
let step = 0;

// Rendered, whatever hides it: a hidden view, a closed dialog, a screen of the other layout.
function shown(spinner: HTMLElement): boolean {
  return spinner.getClientRects().length > 0;
}

function stop(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

function turn(): void {
  const visible = [...spinners].filter(shown);
  if (visible.length === 0 || document.hidden || reducedMotion.matches) {
    stop();
    return;
  }
  step = (step + 1) % STEPS;
  for (const spinner of visible) spinner.style.transform = `rotate(${(step * 360) / STEPS}deg)`;
}

// Starts the turning unless it runs; it stops by itself once no spinner is shown.
export function turnSpinners(): void {
  if (timer === null && !document.hidden && !reducedMotion.matches) timer = setInterval(turn, TURN_MS / STEPS);
}

export function makeSpinner(): HTMLElement {
  const spinner = document.createElement("span");
  spinner.className = "spinner";
  spinner.setAttribute("aria-hidden", "true");
  turnSpinners();
  return spinner;
}

document.addEventListener("visibilitychange", turnSpinners);
reducedMotion.addEventListener("change", turnSpinners);
