// How the client list reads its records: online marks, name parts, device kinds and times.
import { describe, expect, it } from "vitest";
import { deviceKind, formatDate, formatDateTime, nameParts, onlineIds, relativeTime } from "../../src/client-rules";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("onlineIds", () => {
  const connected = (observedAt: string | null | undefined, ids?: string[]) =>
    ({ phase: "connected", browser_presence_observed_at: observedAt, online_browser_ids: ids });
  it.each([
    ["fresh report", connected(ago(0), ["web_a"]), ["web_a"]],
    ["5.999 s old", connected(ago(5999), ["web_a", "web_b"]), ["web_a", "web_b"]],
    ["6 s old", connected(ago(6000), ["web_a"]), []],
    ["in the future", connected(new Date(NOW + 1).toISOString(), ["web_a"]), []],
    ["no report time", connected(null, ["web_a"]), []],
    ["unreadable report time", connected("soon", ["web_a"]), []],
    ["ids missing", connected(ago(10)), []],
    ["not connected", { ...connected(ago(10), ["web_a"]), phase: "starting" }, []],
  ])("%s", (_, snapshot, expected) => {
    expect(onlineIds(snapshot, NOW)).toEqual(expected);
  });
  it("is empty without a snapshot", () => expect(onlineIds(null, NOW)).toEqual([]));
});

describe("nameParts", () => {
  it.each([
    ["Quellora · Safari · iOS 18.2", { title: "Safari", subtitle: "iOS 18.2" }],
    ["Quellora · Chrome · Pixel 8 · android 15", { title: "Chrome · Pixel 8", subtitle: "android 15" }],
    ["Quellora·Safari  ·  iPadOS 17", { title: "Safari", subtitle: "iPadOS 17" }],
    ["Quellora · Firefox · Windows 11", { title: "Quellora", subtitle: "Firefox · Windows 11" }],
    ["Quellora · iOS 18", { title: "Quellora", subtitle: "iOS 18" }],
    ["Chrome · macOS 15", { title: "Chrome", subtitle: "macOS 15" }],
    ["Ada's laptop", { title: "Ada's laptop", subtitle: "" }],
    [" · Firefox", { title: " · Firefox", subtitle: "Firefox" }],
  ])("%j", (name, expected) => {
    expect(nameParts(name)).toEqual(expected);
  });
});

describe("deviceKind", () => {
  it.each([
    ["Quellora · Safari · iPadOS 17", "tablet"],
    ["Galaxy Tablet · Android 14", "tablet"],
    ["Quellora · Safari · iOS 18.2", "phone"],
    ["my IPHONE", "phone"],
    ["Quellora · Chrome · android 15", "phone"],
    ["Quellora · Firefox · Windows 11", "browser"],
    ["microsoft edge", "browser"],
    ["Opera GX", "browser"],
    ["Ada's laptop", "computer"],
  ])("%j is a %s", (name, kind) => {
    expect(deviceKind(name)).toBe(kind);
  });
});

describe("times", () => {
  it("shows month, day, hour and minute, or a dash", () => {
    const date = "2026-03-05T09:07:00Z";
    const expected = new Intl.DateTimeFormat("en", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(new Date(date));
    expect(formatDateTime(date, "en")).toBe(expected);
    expect(expected).toMatch(/Mar 5.*07/);
    expect(formatDateTime(null, "en")).toBe("—");
    expect(formatDateTime("", "en")).toBe("—");
    expect(formatDateTime("not a time", "zh-CN")).toBe("—");
  });

  it.each([
    [0, "en", "this minute"],
    [59 * 60000, "en", "59 minutes ago"],
    [60 * 60000, "en", "1 hour ago"],
    [23 * 3600000 + 59 * 60000, "en", "23 hours ago"],
    [24 * 3600000, "en", "yesterday"],
    [6 * 86400000, "en", "6 days ago"],
    [-120000, "en", "this minute"],
    [3 * 3600000, "zh-CN", "3小时前"],
  ])("%i ms ago in %s reads %j", (ms, language, expected) => {
    expect(relativeTime(ago(ms), language, NOW)).toBe(expected);
  });

  it("gives a date after a week, with the year only when it differs, and nothing for an invalid time", () => {
    expect(relativeTime("2026-03-03T11:00:00Z", "en", NOW)).toBe("Mar 3");
    expect(relativeTime("2025-12-24T12:00:00Z", "en", NOW)).toBe("Dec 24, 2025");
    expect(formatDate("2025-12-24T12:00:00Z", "en", NOW)).toBe("Dec 24, 2025");
    expect(relativeTime("yesterday", "en", NOW)).toBe("");
    expect(relativeTime(undefined, "en", NOW)).toBe("");
  });
});
