#include "platform/app_context.h"

#include "core/app_folders.h"
#include "core/service_origins.h"
#include "platform/main_window.h"

namespace quellora {
namespace {

// The public half of the key that signs update packages.
constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzY0NDYxNENEMDAxQ0VFClJXVHVIQURORkVa"
    "a0E1M0VCQmJibFNHQlY5M1IxSklaaE9GNGd3VmFWL25VU3hUakhFWEs1Q2RGCg==";

}  // namespace

AppContext generate_app_context(const PageAssetTable& assets) {
  AppContext c;
  c.product_name = kProductName;
  c.identifier = std::string(kAppIdentifier);
  c.package = PackageInfo{
      .name = kProductName,
      .version = kAppVersion,
      .version_major = 0,
      .version_minor = 3,
      .version_patch = 34,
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
