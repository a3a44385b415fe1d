// The loading spinners: a turn every 0.8 s in five steps, moved by a timer rather than a
// running animation (which would redraw the whole window at the display's rate), and still
// when the system asks for less motion.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { usePageServer, type OpenOptions } from "./harness";

const site = usePageServer();

// The spinner's turn in degrees, from its drawn transform, and the animations running on the page.
const turnOf = (page: Page, selector: string) =>
  page.evaluate((s) => {
    const spinner = document.querySelector<HTMLElement>(s)!;
    const matrix = new DOMMatrixReadOnly(getComputedStyle(spinner).transform === "none" ? undefined : getComputedStyle(spinner).transform);
    const degrees = Math.round((Math.atan2(matrix.b, matrix.a) * 180) / Math.PI);
    return { turn: (degrees + 360) % 360, animations: document.getAnimations().length };
  }, selector);

const CASES: { name: string; selector: string; answers: OpenOptions["answers"] }[] = [
  { name: "start-up", selector: "#startup-spinner", answers: { get_bootstrap: { hold: true } } },
  { name: "client list", selector: "#browser-list .spinner", answers: { list_browser_authorizations: { hold: true } } },
  { name: "agent list", selector: "#agent-readiness .spinner", answers: { get_agent_availability: { hold: true } } },
];

describe("spinners", () => {
  for (const item of CASES) {
    it(`turns the ${item.name} spinner a fifth of a turn every 160 ms, without a running animation`, async () => {
      const { page, context } = await site.open({ clock: true, answers: item.answers });
      await page.waitForSelector(item.selector);
      const start = (await turnOf(page, item.selector)).turn;
      const seen = [];
      for (let step = 0; step < 5; step += 1) {
        await page.clock.runFor(800 / 5 + 1);
        seen.push(await turnOf(page, item.selector));
      }
      expect(seen.map((now) => (now.turn - start + 360) % 360)).toEqual([72, 144, 216, 288, 0]);
      expect(seen.every((now) => now.animations === 0)).toBe(true);
      await context.close();
    });
  }

  it("keeps the spinner still when the system asks for reduced motion", async () => {
    const { page, context } = await site.open({
      clock: true, answers: CASES[0].answers, beforeLoad: (fresh) => fresh.emulateMedia({ reducedMotion: "reduce" }),
    });
    await page.waitForSelector(CASES[0].selector);
    await page.clock.runFor(2000);
    expect(await turnOf(page, CASES[0].selector)).toEqual({ turn: 0, animations: 0 });
    await context.close();
  });
});
