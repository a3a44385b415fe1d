// This computer's name as the home screen shows it and the pairing flows send it to the service:
// "Mac" with the macOS major and minor version, or the Windows name.
import type { TextKey } from "./i18n/catalogue";
import type { Bootstrap } from "./types";

export function deviceDisplayName(platform: Bootstrap["platform"], text: (key: TextKey) => string): string {
  if (platform?.os === "windows") return text("windowsDeviceName");
  const name = text("macDeviceName");
  if (platform?.os !== "macos") return name;
  const version = /^\d+(?:\.\d+)?/.exec((platform.os_version ?? "").trim());
  return version ? `${name} · macOS ${version[0]}` : name;
}
