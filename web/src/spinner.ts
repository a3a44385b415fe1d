// The loading spinners: one turn every 0.8 s, drawn in three steps by a timer. Every frame the
// page changes costs a composite of the whole view and its hand-over to the window, in
// software on most machines: a CSS animation keeps that going at the display's rate, and even
// a stepped one keeps the engine ticking between its steps. Three positions a turn are the
// fewest that still read as turning one way. A spinner on a layer of its own cost no less.
const TURN_MS = 800;
const STEPS = 3;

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
