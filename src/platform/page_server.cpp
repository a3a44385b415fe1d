/*
 * Serves the page from a table of Brotli-compressed assets. serve_page finds the path by exact
 * match, decompresses the asset afresh and adds the headers; a missing or undecodable asset
 * becomes a plain-text 404 or 500 that still carries the policy. No state is kept between
 * requests.
 */
#include "platform/page_server.h"

#include <brotli/decode.h>

namespace quellora {
namespace {

constexpr std::string_view kIndexPath = "/index.html";

PageResponse plain(int status, std::string text, std::string_view policy) {
  PageResponse r;
  r.status = status;
  r.mime = "text/plain";
  r.body = std::move(text);
  r.headers.emplace_back("Content-Security-Policy", std::string(policy));
  return r;
}

}  // namespace

std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes) {
  std::string extra;
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  std::string out(policy);
  if (extra.empty()) return out;
  // Find "script-src" as a directive name: at the start or after "; ".
  std::size_t pos = 0;
  // A match inside a longer name is passed over: in "script-src-elem" the next character is '-',
  // so the search goes on behind it.
  for (;;) {
    pos = out.find("script-src", pos);
    if (pos == std::string::npos) break;
    std::size_t before = out.find_last_not_of(' ', pos == 0 ? 0 : pos - 1);
    bool starts_directive = pos == 0 || before == std::string::npos || out[before] == ';';
    std::size_t after = pos + std::string_view("script-src").size();
    bool whole_name = after == out.size() || out[after] == ' ' || out[after] == ';';
    if (starts_directive && whole_name) break;
    pos = after;
  }
  if (pos == std::string::npos) {
    // `extra` starts with a space, so "img-src *" with hash 'h' becomes "img-src *; script-src
    // 'h'".
    if (!out.empty() && out.back() != ';') out += ';';
    if (!out.empty()) out += ' ';
    out += "script-src" + extra;
    return out;
  }
  // The hashes go in before the closing ';', so "script-src 'self'; img-src *" becomes "script-src
  // 'self' 'h'; img-src *".
  std::size_t end = out.find(';', pos);
  if (end == std::string::npos) end = out.size();
  out.insert(end, extra);
  return out;
}

Result<std::string> decompress_asset(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  // In and out value: the buffer's capacity going in, the bytes written coming back. Output
  // shorter than the recorded size counts as a failure too.
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size)
    return Error{"page asset cannot be decompressed: " + std::string(asset.path)};
  return out;
}

PageResponse serve_page(const PageAssetTable& table, std::string_view path,
                        std::string_view policy) {
  if (path.empty() || path == "/") path = kIndexPath;
  for (const auto& asset : table.assets) {
    if (asset.path != path) continue;
    auto body = decompress_asset(asset);
    if (!body) return plain(500, body.error_text(), policy);
    PageResponse r;
    r.mime = std::string(asset.mime);
    r.body = std::move(*body);
    // Module scripts and style sheets load in CORS mode; only the page's own origin may read.
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    r.headers.emplace_back("Content-Security-Policy",
                           path == kIndexPath
                               ? policy_with_script_hashes(policy, table.script_hashes)
                               : std::string(policy));
    return r;
  }
  return plain(404, "not found", policy);
}

bool is_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace quellora
