// Answers the web view's requests for the page from the embedded assets, with the content
// security policy as a real response header.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/page_assets.h"

namespace quellora {

// The page's scheme and origin. Not the link schemes, which the desktop hands to the host.
inline constexpr std::string_view kPageScheme = "quellora-app";
inline constexpr std::string_view kPageOrigin = "quellora-app://localhost";
inline constexpr std::string_view kPageEntryUri = "quellora-app://localhost/index.html";

struct PageResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// `policy` with `hashes` appended to its script-src directive (the directive is added when
// the policy has none).
std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes);

// Decompresses one asset.
Result<std::string> decompress_asset(const PageAsset& asset);

// The response for `path` ("/" means the index page). index.html carries the policy with the
// script hashes; every other file carries the policy as it is.
PageResponse serve_page(const PageAssetTable& table, std::string_view path,
                        std::string_view policy);

// Whether `uri` belongs to the page's own origin.
bool is_page_uri(std::string_view uri);

}  // namespace quellora
