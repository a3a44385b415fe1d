/*
 * Turns manifest text into an offer for one target and supplies the two checks used around it:
 * version ordering, and matching a signed comment against the offer. Nothing here fetches or
 * verifies a signature, and no state is kept between calls. Reading separates a manifest it
 * refuses, which is an error, from one without an entry for the target, which is a success holding
 * no offer. Reading and ordering share one version parser, so an offer's version can always be
 * compared.
 */
#include "platform/updater/update_manifest.h"

#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/json_without_repeats.h"

namespace quellora {
namespace {

using nlohmann::json;

Error malformed(std::string_view why) {
  return Error{"update manifest refused: " + std::string(why)};
}

struct Version {
  std::vector<unsigned long> numbers;
  std::string pre_release;
};

// Splits at the first dash, so "1.2.0-rc-1" gives the numbers 1, 2, 0 and the pre-release "rc-1".
// A dash with nothing after it is refused.
std::optional<Version> parse_version(std::string_view text) {
  Version v;
  auto dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
  }
  while (true) {
    auto dot = core.find('.');
    std::string_view part = core.substr(0, dot);
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The whole part must be digits that fit: "1..3", "1.2x.3", "+1.2.3" and an overflowing number
    // all fail here.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  // compare_versions indexes three numbers without checking the size, so it depends on this.
  if (v.numbers.size() != 3) return std::nullopt;
  return v;
}

// A member of another type counts as absent.
std::optional<std::string> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Numbers decide first, as numbers: 1.10.0 is above 1.9.3. Pre-release texts matter only when all
// three are equal, and are compared as plain text.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (va->numbers[i] != vb->numbers[i]) return va->numbers[i] < vb->numbers[i] ? -1 : 1;
  if (va->pre_release == vb->pre_release) return 0;
  if (va->pre_release.empty()) return 1;
  if (vb->pre_release.empty()) return -1;
  return va->pre_release < vb->pre_release ? -1 : 1;
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view manifest_text,
                                                        std::string_view target) {
  if (json_text_has_nul(manifest_text)) return malformed("not JSON");
  json manifest;
  const JsonRead read = parse_json_without_repeats(manifest_text, manifest);
  if (read == JsonRead::repeated) return malformed("a member name occurs twice in one object");
  if (read != JsonRead::ok || !manifest.is_object()) return malformed("not a JSON object");
  auto version = text_member(manifest, "version");
  if (!version || !parse_version(*version)) return malformed("no usable version");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return malformed("no platforms");

  auto entry = platforms->find(std::string(target));
  // Only the requested target's entry is examined; a malformed entry for another target does not
  // refuse the manifest.
  if (entry == platforms->end()) return std::optional<UpdateOffer>();
  if (!entry->is_object()) return malformed("a platform entry is not an object");
  auto url = text_member(*entry, "url");
  auto signature = text_member(*entry, "signature");
  if (!url || url->empty() || !signature || signature->empty())
    return malformed("a platform entry lacks its url or signature");

  UpdateOffer offer;
  offer.version = *version;
  // Notes and date are optional: a missing or non-string value never fails the read.
  offer.notes = text_member(manifest, "notes").value_or("");
  offer.date = text_member(manifest, "pub_date");
  offer.url = *url;
  offer.signature = *signature;
  return std::optional<UpdateOffer>(std::move(offer));
}

bool trusted_comment_names(std::string_view comment, std::string_view version,
                           std::string_view target) {
  bool version_named = false, target_named = false, other_named = false;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    std::string_view field = comment.substr(i, end - i);
    i = end;
    // Unknown fields are skipped, but one contradicting version or target refuses the comment even
    // when the right one is also present.
    if (field.starts_with("version:")) {
      if (field.substr(8) == version)
        version_named = true;
      else
        other_named = true;
    } else if (field.starts_with("target:")) {
      if (field.substr(7) == target)
        target_named = true;
      else
        other_named = true;
    }
  }
  return version_named && target_named && !other_named;
}

}  // namespace quellora
