#include "platform/updater/update_manifest.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

constexpr const char* kManifest = R"({
  "version": "0.3.35",
  "notes": "Fixes",
  "pub_date": "2026-12-01T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://quellora.app/x86.tar.gz", "signature": "sig-x86"},
    "linux-aarch64": {"url": "https://quellora.app/arm.tar.gz", "signature": "sig-arm"}
  }
})";

TEST(UpdateManifest, PicksTheEntryOfTheAskedTargetOnly) {
  auto x86 = read_update_manifest(kManifest, "linux-x86_64");
  ASSERT_TRUE(x86 && x86->has_value());
  EXPECT_EQ((*x86)->version, "0.3.35");
  EXPECT_EQ((*x86)->url, "https://quellora.app/x86.tar.gz");
  EXPECT_EQ((*x86)->signature, "sig-x86");
  EXPECT_EQ((*x86)->notes, "Fixes");
  EXPECT_EQ((*x86)->date, "2026-12-01T10:00:00Z");
  auto arm = read_update_manifest(kManifest, "linux-aarch64");
  ASSERT_TRUE(arm && arm->has_value());
  EXPECT_EQ((*arm)->url, "https://quellora.app/arm.tar.gz");

  auto none = read_update_manifest(kManifest, "linux-riscv64");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(UpdateManifest, RefusesWhatDoesNotReadAsAManifest) {
  const char* cases[] = {
      "",
      "[]",
      "{\"version\": \"0.3.35\"}",
      "{\"version\": \"latest\", \"platforms\": {}}",
      "{\"version\": 35, \"platforms\": {}}",
      R"({"version": "0.3.35", "platforms": {"linux-x86_64": {"url": "https://a/b"}}})",
      R"({"version": "0.3.35", "platforms": {"linux-x86_64": {"signature": "s"}}})",
      R"({"version": "0.3.35", "platforms": {"linux-x86_64": "https://a/b"}})",
      R"({"version": "0.3.35", "platforms": {"linux-x86_64": {"url": "", "signature": "s"}}})",
      // A member named twice: a reader that kept the first or the last would offer another
      // release or package than a reviewer saw.
      R"({"version": "0.3.35", "version": "9.9.9",
          "platforms": {"linux-x86_64": {"url": "https://a/b", "signature": "s"}}})",
      R"({"version": "0.3.35", "platforms": {"linux-x86_64":
          {"url": "https://a/b", "url": "https://evil/c", "signature": "s"}}})",
      R"({"version": "0.3.35", "platforms": {}, "platforms":
          {"linux-x86_64": {"url": "https://a/b", "signature": "s"}}})",
  };
  for (const char* text : cases) EXPECT_FALSE(read_update_manifest(text, "linux-x86_64")) << text;
}

TEST(UpdateManifest, VersionsOrderByNumberWithPreReleasesFirst) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"0.3.35", "0.3.34", 1},
      {"0.3.34", "0.3.34", 0},
      {"0.3.9", "0.3.10", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.3.35-rc.1", "0.3.35", -1},
      {"0.3.35", "0.3.35-rc.1", 1},
      {"0.3", "0.3.34", std::nullopt},
      {"0.3.34.1", "0.3.34", std::nullopt},
      {"v0.3.35", "0.3.34", std::nullopt},
      {"0.3.x", "0.3.34", std::nullopt},
      {"0.3.35-", "0.3.34", std::nullopt},
      // Each number as an unsigned long: the packaging script refuses what does not fit.
      {"18446744073709551615.0.0", "0.3.34", 1},
      {"18446744073709551616.0.0", "0.3.34", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

TEST(UpdateManifest, TheTrustedCommentMustNameThisReleaseAndTarget) {
  struct Case {
    const char* comment;
    bool names;
  } cases[] = {
      {"version:0.3.35 target:linux-x86_64", true},
      {"timestamp:1797442907\tfile:q.tar.gz\tversion:0.3.35\ttarget:linux-x86_64", true},
      {"version:0.3.35 target:linux-aarch64", false},
      {"version:0.3.34 target:linux-x86_64", false},
      {"version:0.3.35", false},
      {"target:linux-x86_64", false},
      {"version:0.3.35 target:linux-x86_64 target:linux-aarch64", false},
      {"version:0.3.350 target:linux-x86_64", false},
      {"timestamp:1797442907\tfile:q.tar.gz", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trusted_comment_names(c.comment, "0.3.35", "linux-x86_64"), c.names) << c.comment;
}

}  // namespace
}  // namespace quellora
