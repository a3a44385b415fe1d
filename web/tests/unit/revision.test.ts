import { describe, expect, it } from "vitest";
import { RevisionCounter } from "../../src/revision";

describe("RevisionCounter", () => {
  it("lets only the newest request apply", () => {
    const counter = new RevisionCounter();
    const first = counter.begin();
    const second = counter.begin();
    expect([counter.isCurrent(first), counter.isCurrent(second)]).toEqual([false, true]);
    counter.invalidate();
    expect(counter.isCurrent(second)).toBe(false);
  });
});
