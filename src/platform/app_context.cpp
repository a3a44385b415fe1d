#include "platform/app_context.h"

#include "core/app_folders.h"
#include "core/service_origins.h"
#include "platform/main_window.h"

// Both come from the build's settings (QUELLORA_APP_VERSION_* and QUELLORA_UPDATE_PUBLIC_KEY in
// the top-level CMakeLists.txt): a packager signs with a key of their own without a change
// here, and the tests build a host of a later version to update to.
#if !defined(QUELLORA_APP_VERSION_MAJOR) || !defined(QUELLORA_APP_VERSION_MINOR) || \
    !defined(QUELLORA_APP_VERSION_PATCH) || !defined(QUELLORA_UPDATE_PUBLIC_KEY)
#error "the build sets the version and the update key"
#endif

namespace quellora {
namespace {

#define QUELLORA_TEXT(x) #x
#define QUELLORA_VERSION_TEXT(a, b, c) QUELLORA_TEXT(a) "." QUELLORA_TEXT(b) "." QUELLORA_TEXT(c)
constexpr const char* kAppVersion = QUELLORA_VERSION_TEXT(
    QUELLORA_APP_VERSION_MAJOR, QUELLORA_APP_VERSION_MINOR, QUELLORA_APP_VERSION_PATCH);

// The public half of the key that signs update packages.
constexpr const char* kUpdatePublicKey = QUELLORA_UPDATE_PUBLIC_KEY;

}  // namespace

AppContext generate_app_context(const PageAssetTable& assets) {
  AppContext c;
  c.product_name = kProductName;
  c.identifier = std::string(kAppIdentifier);
  c.package = PackageInfo{
      .name = kProductName,
      .version = kAppVersion,
      .version_major = QUELLORA_APP_VERSION_MAJOR,
      .version_minor = QUELLORA_APP_VERSION_MINOR,
      .version_patch = QUELLORA_APP_VERSION_PATCH,
      .authors = "Brisendel",
      .description = "Cross-platform desktop host for the end-to-end encrypted Quellora",
      .package_name = "quellora-desktop"};
  c.window = WindowConfig{.label = kMainWindowLabel,
                          .page = "index.html",
                          .title = kProductName,
                          .width = 440,
                          .height = 620,
                          .min_width = 380,
                          .min_height = 480,
                          .centred = true,
                          .visible = false,
                          .maximizable = false,
                          .resizable = true,
                          .title_hidden = true};
  c.content_security_policy = kContentSecurityPolicy;
  c.assets = &assets;
  c.updater.endpoints = {std::string(kOfficialServiceOrigin) + "/updates/latest.json"};
  c.updater.pubkey = kUpdatePublicKey;
  return c;
}

}  // namespace quellora
