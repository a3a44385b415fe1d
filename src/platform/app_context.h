// The application's fixed configuration: identity, the one window, the page's policy and
// scripts, and the updater's endpoint and key. Made once at start and read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "platform/page_assets.h"

namespace quellora {

inline constexpr const char* kProductName = "Quellora";

struct PackageInfo {
  std::string name;
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string page;  // path within the embedded assets
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool centred = true;
  bool visible = false;
  bool maximizable = false;
  bool resizable = true;
  bool title_hidden = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the two-line minisign public-key file
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  WindowConfig window;
  std::string content_security_policy;
  const PageAssetTable* assets = nullptr;
  UpdaterConfig updater;
};

// The page's policy before the script hashes are added for index.html.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost https: http://127.0.0.1:* "
    "http://localhost:*; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

AppContext generate_app_context(const PageAssetTable& assets);

}  // namespace quellora
