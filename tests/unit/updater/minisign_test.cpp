/*
 * Signs a generated package with two throwaway keys and checks which keys the parser reads and
 * which signatures the verifier accepts. The helpers split a signature text into lines and convert
 * its base64, so that a test can alter one part and leave the rest intact. The fixture writes the
 * package and makes both keys in one temporary folder. The tests then hand the verifier the
 * package bytes in memory, not a path.
 */
#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "platform/app_context.h"
#include "platform/page_assets.h"
#include "support/temp_dir.h"
#include "unit/updater/signing_keys.h"

namespace quellora {
namespace {

using testing::SigningKey;
using testing::TempDir;

// Counts lines from 0. The text needs at least `index` newlines: past the last one, npos + 1 wraps
// to 0 and the search starts over at the first line. A last line without a newline is still
// returned whole.
std::string line_of(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string base64(const std::vector<unsigned char>& bytes) {
  // The encoded length counts the closing NUL: 42 bytes give 57, of which 56 are characters. The
  // resize below cuts the string at that NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), 0);
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

std::vector<unsigned char> unbase64(const std::string& text) {
  // Decoded bytes never outnumber their base64 characters, so the text's size is room enough; `n`
  // then trims the buffer.
  std::vector<unsigned char> out(text.size());
  std::size_t n = 0;
  sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(n);
  return out;
}

// `signature` with the key id of `id_from`: a forged id must not make another key's
// signature pass.
std::string with_key_id_of(const std::string& signature, const std::string& id_from) {
  auto raw = unbase64(line_of(signature, 1));
  auto id = unbase64(line_of(id_from, 1));
  // The decoded line holds a 2-byte algorithm tag, the 8-byte key id and the signature. Only bytes
  // 2 to 9 change, so the signature still belongs to the key that made it.
  std::copy_n(id.begin() + 2, 8, raw.begin() + 2);
  std::string out = signature;
  const std::string old_line = line_of(signature, 1);
  return out.replace(out.find(old_line), old_line.size(), base64(raw));
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.made()) << "Debian's minisign is needed to sign test packages";
    ASSERT_TRUE(other_.made());
    testing::write_file(package_, std::string(100000, 'q') + "package bytes");
  }
  // ASSERT cannot be used in a function that returns a value. A key that fails to parse is
  // recorded as a failure, and the test goes on with an empty key.
  MinisignPublicKey key(const SigningKey& k) {
    auto parsed = parse_minisign_public_key(k.public_key_file());
    EXPECT_TRUE(parsed) << parsed.error_text();
    return parsed ? *parsed : MinisignPublicKey{};
  }

  // Declared first because the keys and the package path below are built from it.
  TempDir dir_;
  SigningKey key_{dir_.path(), "release"};
  SigningKey other_{dir_.path(), "other"};
  std::filesystem::path package_ = dir_ / "package.tar";
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesAndAnswersTheTrustedComment) {
  const std::string content = testing::read_file(package_);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    const std::string sig = key_.sign(package_, "version:0.3.35 target:linux-x86_64", legacy);
    const auto raw = unbase64(line_of(sig, 1));
    // Guards the two-byte read below, which would run past the end of a shorter result.
    ASSERT_GE(raw.size(), 2u) << sig;
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 2), legacy ? "Ed" : "ED");
    auto comment = verify_minisign(key(key_), sig, content);
    ASSERT_TRUE(comment) << comment.error_text();
    EXPECT_EQ(*comment, "version:0.3.35 target:linux-x86_64");
  }
}

TEST_F(Minisign, TheKeyIsReadInEachFormItComesIn) {
  const std::string file = key_.public_key_file();
  // The key line follows the comment line: 2 tag bytes, 8 id bytes and 32 key bytes make 42, which
  // is 56 base64 characters.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  const std::string encoded = base64(std::vector<unsigned char>(file.begin(), file.end()));
  for (const std::string& form : {file, line, encoded}) {
    auto parsed = parse_minisign_public_key(form);
    ASSERT_TRUE(parsed) << form << ": " << parsed.error_text();
    EXPECT_EQ(parsed->key, key(key_).key);
  }
  // The 56 letters decode to 42 zero bytes, so that key has the right length but lacks the
  // algorithm tag.
  for (const std::string& bad : {std::string(), std::string("RWQ"), file.substr(0, 70),
                                 "untrusted comment: x\n" + std::string(56, 'A') + "\n"})
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
}

TEST_F(Minisign, TheBuiltInKeyIsAUsableKey) {
  static const PageAssetTable no_assets{};
  auto parsed = parse_minisign_public_key(generate_app_context(no_assets).updater.pubkey);
  EXPECT_TRUE(parsed) << parsed.error_text();
}

TEST_F(Minisign, RefusesEverySignatureThatDoesNotProveThisKeySignedThisFile) {
  const std::string content = testing::read_file(package_);
  const std::string good = key_.sign(package_, "version:0.3.35 target:linux-x86_64");
  const std::string by_other = other_.sign(package_, "version:0.3.35 target:linux-x86_64");
  auto replace_line = [](std::string text, int index, const std::string& with) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.replace(start, text.find('\n', start) - start, with);
  };
  const std::size_t second_line = good.find('\n') + 1;
  struct Case {
    const char* what;
    std::string signature;
    std::string content;
  };
  // The global signature covers the trusted comment too, so changing only that line must fail
  // although the package's own signature still matches.
  const Case cases[] = {
      {"signed by another key", by_other, content},
      {"another key's signature under this key's id", with_key_id_of(by_other, good), content},
      {"truncated after the signature line", good.substr(0, good.find("trusted comment:")),
       content},
      {"truncated inside the global signature", good.substr(0, good.size() - 20), content},
      {"truncated inside the signature line", good.substr(0, second_line + 40), content},
      {"trusted comment altered",
       replace_line(good, 2, "trusted comment: version:9.9.9 target:linux-x86_64"), content},
      {"trusted comment emptied", replace_line(good, 2, "trusted comment: "), content},
      {"no untrusted comment", good.substr(second_line), content},
      {"content altered", good, content + "x"},
      {"content cut short", good, content.substr(0, content.size() - 1)},
      {"empty", "", content},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(verify_minisign(key(key_), c.signature, c.content));
  }
  // The control: the untouched signature passes with the same key and content, so the refusals
  // above come from the alterations.
  EXPECT_TRUE(verify_minisign(key(key_), good, content));
}

}  // namespace
}  // namespace quellora
