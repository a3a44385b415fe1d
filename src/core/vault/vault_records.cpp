#include "core/vault/vault_records.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/json_text.h"
#include "core/vault/base64url.h"

namespace quellora {
namespace {

using nlohmann::json;

// Parses one JSON value, refusing a member name that occurs twice in the outermost object.
// Deeper objects keep nlohmann's rule: the last value of a repeated name wins.
std::optional<json> parse_top_level_unique(std::string_view text) {
  if (json_text_has_nul(text)) return std::nullopt;
  std::set<std::string> seen;
  bool repeated = false;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

}  // namespace

Result<std::string> vault_plaintext_json(const VaultEntries& entries) {
  json names = json::object();
  for (const auto& [name, value] : entries) names[name] = value;
  json root = json::object();
  root["entries"] = std::move(names);
  try {
    return root.dump();
  } catch (const json::exception&) {
    // A name or value that is not valid UTF-8 cannot be written as JSON.
    return vault_error();
  }
}

Result<VaultEntries> parse_vault_plaintext(std::string_view text) {
  auto root = parse_top_level_unique(text);
  if (!root || !root->is_object()) return vault_error();
  auto it = root->find("entries");
  if (it == root->end() || !it->is_object()) return vault_error();
  VaultEntries entries;
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return vault_error();
    entries[name] = value.get<std::string>();
  }
  return entries;
}

std::string vault_envelope_json(const SealedVault& sealed) {
  nlohmann::ordered_json envelope;
  envelope["version"] = 1;
  envelope["nonce"] = base64url_encode(sealed.nonce);
  envelope["ciphertext"] = base64url_encode(sealed.ciphertext);
  return envelope.dump();
}

Result<SealedVault> parse_vault_envelope(std::string_view text) {
  auto root = parse_top_level_unique(text);
  if (!root || !root->is_object()) return vault_error();
  auto version = root->find("version");
  auto nonce = root->find("nonce");
  auto ciphertext = root->find("ciphertext");
  if (version == root->end() || nonce == root->end() || ciphertext == root->end())
    return vault_error();
  // Integer tokens only: "1.0", "1e0" and "1" are not a version.
  if (!version->is_number_integer() || *version != 1) return vault_error();
  if (!nonce->is_string() || !ciphertext->is_string()) return vault_error();
  auto nonce_bytes = base64url_decode(nonce->get_ref<const std::string&>());
  if (!nonce_bytes || nonce_bytes->size() != kVaultNonceSize) return vault_error();
  auto body = base64url_decode(ciphertext->get_ref<const std::string&>());
  if (!body) return vault_error();
  return SealedVault{std::move(*nonce_bytes), std::move(*body)};
}

}  // namespace quellora
