// The page compiled into the program: each file brotli-compressed, with the CSP hash source
// of every script. The build generates the table (web/), so the names follow the page build.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quellora {

struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view mime;
  const unsigned char* compressed = nullptr;
  std::size_t compressed_size = 0;
  std::size_t size = 0;  // after decompression
};

struct PageAssetTable {
  std::span<const PageAsset> assets;
  // "'sha256-<base64>'" for each script file, in the table's order.
  std::span<const std::string_view> script_hashes;
};

// The table the page build produced; defined by the generated asset library.
const PageAssetTable& embedded_page_assets();

}  // namespace quellora
