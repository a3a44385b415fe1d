/*
 * Pins the fixed values that generate_app_context puts into the context: identity, window, content
 * policy and updater settings. The first test compares them one by one, so a deliberate change has
 * to be made here as well. The second decodes the updater's public key and checks its form, not
 * its value.
 */
#include "platform/app_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace quellora {
namespace {

TEST(AppContext, HoldsTheIdentityWindowAndPolicyTheHostReliesOn) {
  PageAssetTable empty{};
  AppContext c = generate_app_context(empty);
  EXPECT_EQ(c.product_name, "Quellora");
  EXPECT_EQ(c.identifier, "app.quellora.desktop");
  EXPECT_EQ(c.package.version, "0.3.34");
  // The numeric parts must agree with the version text: 0 * 10000 + 3 * 100 + 34 = 334 for 0.3.34.
  EXPECT_EQ(
      c.package.version_major * 10000 + c.package.version_minor * 100 + c.package.version_patch,
      334);
  EXPECT_EQ(c.package.authors, "Brisendel");
  EXPECT_EQ(c.package.package_name, "quellora-desktop");
  EXPECT_EQ(c.package.description,
            "Cross-platform desktop host for the end-to-end encrypted Quellora");

  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(c.window.title, "Quellora");
  EXPECT_EQ(c.window.width, 440);
  EXPECT_EQ(c.window.height, 620);
  EXPECT_EQ(c.window.min_width, 380);
  EXPECT_EQ(c.window.min_height, 480);
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.window.maximizable);
  EXPECT_TRUE(c.window.resizable);
  EXPECT_TRUE(c.window.centred);
  EXPECT_TRUE(c.window.title_hidden);

  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; connect-src ipc: http://ipc.localhost https: "
            "http://127.0.0.1:* http://localhost:*; img-src 'self' asset: data:; style-src "
            "'self' 'unsafe-inline'; script-src 'self'");
  // The context keeps the address of the caller's table, not a copy, so the table must outlive any
  // use of it.
  EXPECT_EQ(c.assets, &empty);
}

TEST(AppContext, UpdaterEndpointAndKeyHaveTheirFixedForms) {
  AppContext c = generate_app_context(PageAssetTable{});
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0], "https://quellora.app/updates/latest.json");

  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  // 152 characters decode to 152 / 4 * 3 = 114 bytes, so zeros remain at the end and terminate the
  // string built below.
  unsigned char decoded[160] = {};
  int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(c.updater.pubkey.data()),
                          static_cast<int>(c.updater.pubkey.size()));
  ASSERT_GT(n, 0);
  std::string file(reinterpret_cast<char*>(decoded));
  // Two lines: the untrusted comment and the key: "Ed" + 8-byte id + 32-byte key in base64.
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string key = file.substr(nl + 1);
  if (!key.empty() && key.back() == '\n') key.pop_back();
  // 2 + 8 + 32 = 42 bytes, which is 14 groups of three and so 14 * 4 = 56 characters without
  // padding.
  EXPECT_EQ(key.size(), 56u);
  // The bytes "Ed" always give "RW" as the first two base64 characters.
  EXPECT_TRUE(key.starts_with("RW"));
}

}  // namespace
}  // namespace quellora
