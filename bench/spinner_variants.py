"""Ways to turn the page's loading spinner, for measuring what each costs the process tree.

A variant takes over the spinners the page shows: each keeps its look but loses the page's class,
so the page's own stepping stops at its next step, and the variant moves it instead. "page"
leaves the page's own spinner alone. Names (N steps a turn, F frames a second):

    page       the page as built
    still      the spinner shown, not turning (what the window costs without the turning)
    timer:N    a timer sets the turn every 0.8/N s
    layer:N    as timer:N, the spinner on a composited layer of its own (will-change)
    css:N      a running animation with steps(N); css:0 is the linear one
    raf:F      linear turn drawn in animation frames, at most F of them a second
    canvas:N   a small canvas redrawn by a timer, N positions a turn
"""

TURN_MS = 800

TAKE_OVER = """
const [kind, n, turnMs] = arguments;
if (kind === "page") return true;
const shown = [...document.getElementsByClassName("spinner")].filter(
    (s) => s.getClientRects().length > 0);
if (shown.length === 0) return false;
const looks = ["width", "height", "borderRadius", "borderTopWidth", "borderRightWidth",
               "borderBottomWidth", "borderLeftWidth", "borderTopStyle", "borderRightStyle",
               "borderBottomStyle", "borderLeftStyle", "borderTopColor", "borderRightColor",
               "borderBottomColor", "borderLeftColor", "boxSizing", "display", "flexShrink"];
const spinners = shown.map((s) => {
  const style = getComputedStyle(s);
  const kept = Object.fromEntries(looks.map((k) => [k, style[k]]));
  s.classList.replace("spinner", "bench-spinner");
  Object.assign(s.style, kept, {transform: "none"});
  return s;
});
const every = (ms, step) => setInterval(step, ms);
if (kind === "timer" || kind === "layer") {
  if (kind === "layer") for (const s of spinners) s.style.willChange = "transform";
  let k = 0;
  every(turnMs / n, () => {
    k = (k + 1) % n;
    for (const s of spinners) s.style.transform = `rotate(${(k * 360) / n}deg)`;
  });
} else if (kind === "css") {
  for (const s of spinners)
    s.animate([{transform: "rotate(0deg)"}, {transform: "rotate(360deg)"}],
              {duration: turnMs, iterations: Infinity, easing: n > 0 ? `steps(${n}, end)` : "linear"});
} else if (kind === "raf") {
  let last = -Infinity;
  const frame = (now) => {
    if (now - last >= 1000 / n - 2) {
      last = now;
      const turn = ((now % turnMs) / turnMs) * 360;
      for (const s of spinners) s.style.transform = `rotate(${turn}deg)`;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
} else if (kind === "canvas") {
  for (const s of spinners) {
    const size = s.getBoundingClientRect().width;
    const ring = parseFloat(getComputedStyle(s).borderTopWidth);
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = size;
    canvas.style.display = "block";
    Object.assign(s.style, {border: "none", borderRadius: "0"});
    s.replaceChildren(canvas);
    const g = canvas.getContext("2d");
    let k = 0;
    const draw = () => {
      const r = (size - ring) / 2;
      const from = (k * 2 * Math.PI) / n - Math.PI * 3 / 4;
      g.clearRect(0, 0, size, size);
      g.lineWidth = ring;
      g.strokeStyle = "rgba(22, 124, 104, 0.18)";
      g.beginPath(); g.arc(size / 2, size / 2, r, 0, 2 * Math.PI); g.stroke();
      g.strokeStyle = "#167c68";
      g.beginPath(); g.arc(size / 2, size / 2, r, from, from + Math.PI / 2); g.stroke();
    };
    draw();
    every(turnMs / n, () => { k = (k + 1) % n; draw(); });
  }
} else if (kind !== "still") {
  return false;
}
return true;
"""

# Whether the variant still holds after a window: the page's own spinner is not shown again
# (a re-render would bring it back and add its stepping to the variant's).
STILL_OURS = """
const [kind] = arguments;
const shown = (name) => [...document.getElementsByClassName(name)].filter(
    (s) => s.getClientRects().length > 0).length;
return kind === "page" ? shown("spinner") > 0 : shown("spinner") === 0 && shown("bench-spinner") > 0;
"""

KINDS = ("page", "still", "timer", "layer", "css", "raf", "canvas")


def parse(name):
    """"timer:12" to ("timer", 12); raises ValueError for an unknown variant."""
    kind, _, count = name.partition(":")
    if kind not in KINDS or (kind in ("page", "still")) != (count == ""):
        raise ValueError("unknown spinner variant %r (one of %s)" % (name, ", ".join(KINDS)))
    return kind, int(count or 0)


def take_over(driver, name):
    """Puts the variant in charge of the shown spinners; false when the page shows none."""
    kind, count = parse(name)
    return driver.execute(TAKE_OVER, kind, count, TURN_MS)


def still_ours(driver, name):
    return driver.execute(STILL_OURS, parse(name)[0])
