/*
 * Checks how the page's files are served from a table of Brotli-compressed assets, and which
 * content security policy goes with each. A small hand-made table covers lookup, status codes and
 * headers, and a damaged entry covers failed decompression. The last test walks the table embedded
 * by the build and recomputes the script hashes from the served bytes, so that the list and the
 * scripts cannot drift apart.
 */
#include "platform/page_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <set>

#include "platform/app_context.h"

namespace quellora {
namespace {

// Gives the first header of exactly this name, or empty text when there is none; the 404 checks
// rely on that to show a header is absent.
std::string header(const PageResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return {};
}

// Builds a policy source from the raw bytes. The 32-byte digest becomes 44 base64 characters,
// which fit the buffer with their closing zero, and n leaves that zero out.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

TEST(PolicyWithScriptHashes, AddsTheHashesToScriptSrcOnly) {
  const std::string_view two[] = {"'sha256-A'", "'sha256-B'"};
  struct Case {
    std::string policy;
    std::string expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src 'self'; style-src 'self'",
       "script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self'"},
      // "script-src-elem" is another directive; the hashes go to a new script-src.
      {"script-src-elem 'self'", "script-src-elem 'self'; script-src 'sha256-A' 'sha256-B'"},
      {"default-src 'self'", "default-src 'self'; script-src 'sha256-A' 'sha256-B'"},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_with_script_hashes(c.policy, two), c.expected);
  // With no hashes the policy comes back unchanged, without an added directive or space.
  EXPECT_EQ(policy_with_script_hashes("script-src 'self'", {}), "script-src 'self'");
}

TEST(PolicyWithScriptHashes, TheHostPolicyGetsItsHashesAtTheEnd) {
  const std::string_view one[] = {"'sha256-X'"};
  // Holds only while script-src is the last directive of kContentSecurityPolicy; a directive
  // placed after it would put the hash in the middle.
  EXPECT_EQ(policy_with_script_hashes(kContentSecurityPolicy, one),
            std::string(kContentSecurityPolicy) + " 'sha256-X'");
}

// A small table made here, so serving is checked apart from the page build.
struct Fixture {
  std::vector<std::string> packed;
  std::vector<PageAsset> assets;
  std::vector<std::string_view> hashes = {"'sha256-H'"};

  void add(std::string_view path, std::string_view mime, const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // In and out: the room available before the call, the number of bytes written after it.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    packed.push_back(out);
    // The data pointer stays null here, because a later add can make packed grow and move its
    // strings. The path and MIME type are views, so the caller's text must outlive the fixture.
    assets.push_back({path, mime, nullptr, size, data.size()});
  }
  // Fills in the pointers, so it has to be called after the last add or change to packed.
  PageAssetTable table() {
    for (std::size_t i = 0; i < assets.size(); ++i)
      assets[i].compressed = reinterpret_cast<const unsigned char*>(packed[i].data());
    return {assets, hashes};
  }
};

TEST(ServePage, IndexCarriesTheHashesOtherFilesThePlainPolicy) {
  Fixture f;
  f.packed.reserve(4);
  f.add("/index.html", "text/html", "<html>page</html>");
  f.add("/assets/a.js", "text/javascript", "console.log(1)");
  auto table = f.table();
  const std::string policy = "script-src 'self'";

  // The root and an empty path both stand for the index.
  for (std::string_view path : {"/index.html", "/", ""}) {
    auto r = serve_page(table, path, policy);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "<html>page</html>");
    EXPECT_EQ(r.mime, "text/html");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "script-src 'self' 'sha256-H'");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "quellora-app://localhost");
  }
  auto js = serve_page(table, "/assets/a.js", policy);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(header(js, "Content-Security-Policy"), policy);

  // Lookup is by exact path: no case folding, no resolving of "..", no dropping of a trailing
  // slash. A 404 still carries the plain policy but no allowed origin.
  for (std::string_view missing :
       {"/assets/b.js", "/index.htm", "/INDEX.HTML", "/../index.html", "/assets/a.js/"}) {
    auto r = serve_page(table, missing, policy);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(header(r, "Content-Security-Policy"), policy);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "");
  }
}

TEST(ServePage, ACorruptAssetIsAServerErrorNotGarbage) {
  Fixture f;
  f.packed.reserve(1);
  f.add("/index.html", "text/html", "<html>page</html>");
  f.packed[0][0] ^= 0x5a;
  f.packed[0].resize(f.packed[0].size() / 2);
  // The recorded size has to follow the cut, or the decoder would be told to read past the end of
  // the data.
  f.assets[0].compressed_size = f.packed[0].size();
  auto r = serve_page(f.table(), "/index.html", "x");
  EXPECT_EQ(r.status, 500);
}

// A plain prefix test would accept the ".evil", ":81" and "@evil" forms, so the host has to end
// right after "localhost".
TEST(IsPageUri, OnlyThePageOriginItself) {
  EXPECT_TRUE(is_page_uri("quellora-app://localhost/index.html"));
  EXPECT_TRUE(is_page_uri("quellora-app://localhost"));
  EXPECT_TRUE(is_page_uri("quellora-app://localhost/#x"));
  EXPECT_FALSE(is_page_uri("quellora-app://localhost.evil/index.html"));
  EXPECT_FALSE(is_page_uri("quellora-app://localhost:81/"));
  EXPECT_FALSE(is_page_uri("quellora-app://localhost@evil/"));
  EXPECT_FALSE(is_page_uri("https://localhost/index.html"));
  EXPECT_FALSE(is_page_uri("quellora://localhost/"));
}

// The page the build embedded: no inline script, and the hash list matches the scripts served.
TEST(EmbeddedPage, ScriptsAreFilesWhoseHashesTheIndexPolicyCarries) {
  const auto& table = embedded_page_assets();
  std::set<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  std::set<std::string> served;
  bool has_index = false, has_css = false;
  for (const auto& asset : table.assets) {
    auto r = serve_page(table, asset.path, kContentSecurityPolicy);
    ASSERT_EQ(r.status, 200) << asset.path;
    if (asset.mime == "text/javascript") {
      // The name must end in a dash and eight characters before .js, as in
      // /assets/index-AbCd1234.js.
      EXPECT_TRUE(std::regex_search(std::string(asset.path),
                                    std::regex(R"(^/assets/[A-Za-z0-9_-]+-[A-Za-z0-9_-]{8}\.js$)")))
          << asset.path << " has no content hash in its name";
      served.insert(sha256_source(r.body));
    }
    if (asset.path.ends_with(".css")) has_css = true;
    if (asset.path == "/index.html") {
      has_index = true;
      std::smatch m;
      // Group 1 holds the tag's attributes; a script tag without src= there would be inline.
      std::regex script_tag(R"(<script\b([^>]*)>)");
      std::string html = r.body;
      int scripts = 0;
      for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag);
           it != std::sregex_iterator(); ++it) {
        ++scripts;
        EXPECT_NE((*it)[1].str().find("src="), std::string::npos) << "inline script in index";
      }
      EXPECT_EQ(scripts, 1) << "one entry script";
      EXPECT_NE(html.find("rel=\"stylesheet\""), std::string::npos);
      for (auto h : table.script_hashes)
        EXPECT_NE(header(r, "Content-Security-Policy").find(std::string(h)), std::string::npos);
    }
  }
  EXPECT_TRUE(has_index);
  EXPECT_TRUE(has_css);
  EXPECT_GE(served.size(), 2u) << "the entry and at least one lazily loaded module";
  // Set equality works in both directions: a served script without a listed hash fails, and so
  // does a listed hash that no script has.
  EXPECT_EQ(served, hashes);
}

}  // namespace
}  // namespace quellora
