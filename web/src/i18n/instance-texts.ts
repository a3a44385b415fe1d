// The service-instance dialog has its own small table: English, and Simplified Chinese.
import type { Language } from "./languages";

const EN = {
  title: "Service instance",
  official: "Official service",
  custom: "Self-hosted service",
  address: "Server address",
  probe: "Check connection",
  save: "Switch service",
  cancel: "Cancel",
  warning:
    "Switching stops Relay, signs out, removes saved authorizations and encrypted local caches. Log in and pair again. Previously authorized clients are not remotely revoked: revoke them from the previous service if needed.",
  confirm: "I understand and want to reset this computer's connection",
  checking: "Checking securely…",
  ready: "Connection verified. Sign in on this service after switching.",
  setup: "Connected. The owner must finish initialization locally on the server before signing in.",
  failure:
    "Connection failed. Check the address, VPN or public entry, and that this computer trusts the instance CA certificate. HTTPS certificate verification remains required.",
  resetFailure:
    "The service change could not finish. Check Help & Diagnostics and retry; do not reuse old credentials.",
  addressHelp:
    "Enter the HTTPS origin of your instance, for example https://192.168.1.20:3443. For a private certificate, compare its fingerprint with the server owner and install its CA in this computer's trust store first.",
  update:
    "Official signed app updates stay on the official channel. Self-hosted mode only checks for updates when you request it.",
};

export type InstanceTextKey = keyof typeof EN;

const ZH: Record<InstanceTextKey, string> = {
  title: "服务实例",
  official: "官方服务",
  custom: "自托管服务",
  address: "服务器地址",
  probe: "检查连接",
  save: "切换服务",
  cancel: "取消",
  warning:
    "切换会停止 Relay、退出登录，并删除已保存的授权和本地加密缓存。切换后需要重新登录并配对。之前授权的客户端不会被远程撤销：如有需要，请在原服务中撤销。",
  confirm: "我已了解，并要重置这台电脑的连接",
  checking: "正在安全检查…",
  ready: "连接已验证。切换后请在此服务上登录。",
  setup: "已连接。服务器所有者需要先在服务器本地完成初始化，才能登录。",
  failure: "连接失败。请检查地址、VPN 或公网入口，并确认这台电脑信任该实例的 CA 证书。HTTPS 证书校验始终开启。",
  resetFailure: "服务切换未能完成。请查看“帮助与诊断”后重试；不要重复使用旧凭据。",
  addressHelp:
    "请输入实例的 HTTPS 地址，例如 https://192.168.1.20:3443。如使用私有证书，请先与服务器所有者核对证书指纹，并将其 CA 安装到系统信任存储中。",
  update: "官方签名的应用更新始终走官方渠道。自托管模式只在你手动请求时检查更新。",
};

export const INSTANCE_TEXTS: Record<"en" | "zh-CN", Record<InstanceTextKey, string>> = { en: EN, "zh-CN": ZH };

export function instanceText(language: Language, key: InstanceTextKey): string {
  return (language === "zh-CN" ? ZH : EN)[key];
}
