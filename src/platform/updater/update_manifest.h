// The update manifest: the newest release and, per update target, where its package is and
// its minisign signature (see README.md beside this file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

// The targets packages are made for.
inline constexpr std::string_view kUpdateTargets[] = {"linux-x86_64", "linux-aarch64"};

struct UpdateOffer {
  std::string version;
  std::string notes;                // empty when the manifest has none
  std::optional<std::string> date;  // the manifest's publication date, as written
  std::string url;
  std::string signature;  // the text of the package's .minisig file
};

// The offer of `manifest_text` for `target`, or none when the manifest has no entry for it.
// Fails for a manifest that does not read as one.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view manifest_text,
                                                        std::string_view target);

// Orders "MAJOR.MINOR.PATCH" versions, each with an optional "-pre-release"; a pre-release
// comes before its release. None for a text that is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether a verified trusted comment names this release: it must carry the fields
// "version:<version>" and "target:<target>" (fields are separated by tabs or spaces), so a
// genuine package of another release or target cannot be passed off as this one.
bool trusted_comment_names(std::string_view comment, std::string_view version,
                           std::string_view target);

}  // namespace quellora
