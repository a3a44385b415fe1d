/*
 * Parses minisign public keys and signature texts into fixed-size structs and checks Ed25519
 * signatures with libsodium. Parsing is strict: text is cut into lines, a base64 line must decode
 * to an exact byte count, and the two leading algorithm bytes are checked before the key id and
 * payload are copied out. verify_minisign parses the signature text itself, so a caller needs only
 * a parsed key, and it stops at the first check that fails. The one thing kept between calls is
 * the result of initialising libsodium.
 */
#include "platform/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace quellora {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A signature file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxSignatureText = 4096;

Error signature_refused(std::string_view why) {
  return Error{"update signature refused: " + std::string(why)};
}

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, hence the >=
  // 0. The static runs it once, and a failure is remembered too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into `text`, so its buffer must outlive them. Blank lines in the middle are
// kept, but a final newline adds no extra line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes standard base64 (with padding) to exactly `size` bytes.
bool decode_exact(std::string_view text, std::uint8_t* out, std::size_t size) {
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // large enough.
  std::vector<unsigned char> buffer(text.size());
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &written,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, the decoder reports success even when it stops at a foreign character,
  // so trailing junk shows only in `end`.
  if (end != text.data() + text.size() || written != size) return false;
  std::copy_n(buffer.begin(), size, out);
  return true;
}

Result<MinisignPublicKey> key_from_line(std::string_view line) {
  // 2 algorithm bytes, 8 of key id and 32 of key make 42, which is why the copies below start at
  // offsets 2 and 10.
  std::array<std::uint8_t, 42> raw{};
  if (!decode_exact(line, raw.data(), raw.size())) return signature_refused("malformed public key");
  if (raw[0] != 'E' || raw[1] != 'd') return signature_refused("unsupported public key algorithm");
  MinisignPublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignPublicKey> key_from_file_text(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return signature_refused("malformed public key file");
  // Blank lines after the key are tolerated, other text is not.
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return signature_refused("malformed public key file");
  return key_from_line(lines[1]);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return signature_refused("no cryptography library");
  // Trimmed first because the bare key is recognised by its exact length; a trailing newline would
  // make it 57.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  if (text.starts_with(kUntrustedPrefix)) return key_from_file_text(text);
  // 42 bytes encode to 42 / 3 * 4 = 56 characters. An encoded key file cannot be this short, since
  // its comment prefix and key line alone take more than 42 bytes.
  if (text.size() == 56) return key_from_line(text);  // the bare key line
  // The base64 of the whole file. An empty text has no buffer to decode into, and the decoder
  // must not be handed a null one.
  if (text.empty() || text.size() > 1024) return signature_refused("malformed public key");
  std::vector<unsigned char> decoded(text.size());
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &written,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return signature_refused("malformed public key");
  // The view into `decoded` ends with this call, which is fine because the key is copied into the
  // result's own arrays.
  return key_from_file_text(
      std::string_view(reinterpret_cast<const char*>(decoded.data()), written));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return signature_refused("no cryptography library");
  if (text.size() > kMaxSignatureText) return signature_refused("signature too large");
  auto lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return signature_refused("a signature has four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return signature_refused("no untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return signature_refused("no trusted comment");

  // 2 algorithm bytes, 8 of key id and 64 of signature.
  std::array<std::uint8_t, 74> raw{};
  if (!decode_exact(lines[1], raw.data(), raw.size()))
    return signature_refused("malformed signature");
  MinisignSignature sig;
  if (raw[0] == 'E' && raw[1] == 'd')
    sig.prehashed = false;
  else if (raw[0] == 'E' && raw[1] == 'D')
    sig.prehashed = true;
  else
    return signature_refused("unsupported signature algorithm");
  std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
  // The prefix is dropped because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_exact(lines[3], sig.global_signature.data(), sig.global_signature.size()))
    return signature_refused("malformed global signature");
  return sig;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                    std::string_view content) {
  auto parsed = parse_minisign_signature(signature_text);
  if (!parsed) return parsed.error();
  const MinisignSignature& sig = *parsed;
  // The id merely tells keys apart; the checks below rest on the key itself.
  if (sig.key_id != key.key_id) return signature_refused("signed with another key");

  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  int checked;
  if (sig.prehashed) {
    // The digest must be the full 64 bytes and unkeyed, as the signer made it; BLAKE2b with
    // another output length gives an unrelated digest.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, content.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                          key.key.data());
  } else {
    checked =
        crypto_sign_verify_detached(sig.signature.data(), bytes, content.size(), key.key.data());
  }
  if (checked != 0) return signature_refused("the signature does not match the package");

  // The signed message is the 64 raw signature bytes followed directly by the comment, so a
  // 20-byte comment makes 84 bytes. Including the signature ties the comment to this content and
  // keeps one from another release from being swapped in.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return signature_refused("the trusted comment is not signed");
  return sig.trusted_comment;
}

}  // namespace quellora
