import { describe, expect, it } from "vitest";
import { DesktopCommandError, KNOWN_ERROR_CODES, desktopErrorCode } from "../../src/commands";

describe("desktopErrorCode", () => {
  const cases: [string, unknown, string | undefined, string][] = [
    ["a command error keeps its code", new DesktopCommandError("relay_exited"), "pairing_failed", "relay_exited"],
    ["code at the start with trailing words", "quellora:settings_save_failed: disk full", undefined, "settings_save_failed"],
    ["code after white space", "failed\tquellora:sign_out_failed", "unknown", "sign_out_failed"],
    ["code glued to a letter falls back", "xquellora:pairing_failed", "open_web_failed", "open_web_failed"],
    ["unknown code falls back", "quellora:diagnostics_failed", "startup_failed", "startup_failed"],
    ["the error object's message is read", new Error("quellora:window_failed"), undefined, "window_failed"],
    ["a code beats the legacy phrases", "quellora:relay_exited 连接中断", undefined, "relay_exited"],
    ["legacy process phrase", "发现旧版 LaunchAgent", undefined, "relay_legacy_process"],
    ["legacy unauthorized phrase", "登录凭据已失效", undefined, "relay_unauthorized"],
    ["reconnecting wins over credentials", "连接中断 安全凭据", undefined, "relay_reconnecting"],
    ["credentials phrases", "缺少浏览器授权", undefined, "relay_credentials_missing"],
    ["an object without message falls back", { code: 1 }, "browser_access_failed", "browser_access_failed"],
    ["nothing usable gives unknown", 42, undefined, "unknown"],
    ["the longest run of letters is taken", "quellora:relay_start_failedX", "update_failed", "relay_start_failed"],
  ];
  it.each(cases)("%s", (_name, failure, fallback, expected) => {
    expect(desktopErrorCode(failure, fallback as never)).toBe(expected);
  });

  it("knows the 38 codes of the contract", () => {
    expect(new Set(KNOWN_ERROR_CODES).size).toBe(38);
  });

  it("builds errors in the contract's form", () => {
    const error = new DesktopCommandError("update_failed");
    expect([error.name, error.message, error.code]).toEqual(["DesktopCommandError", "quellora:update_failed", "update_failed"]);
  });
});
