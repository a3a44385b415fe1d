// Usage: quellora_embed_assets <page build folder> <output .cpp>
// Writes the table behind embedded_page_assets(): every file of the folder brotli-compressed,
// keyed by its path from the folder's root, and the CSP hash source of every script.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string mime_for(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain";
  if (ext == ".webp") return "image/webp";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data())) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): this build tool runs one thread
  }
  return std::string(reinterpret_cast<char*>(out.data()), size);
}

std::string script_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quellora_embed_assets <page folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "no page files in " << root << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated from the page build; do not edit.\n"
      << "#include \"platform/page_assets.h\"\n\nnamespace quellora {\nnamespace {\n\n";
  std::ostringstream table;
  std::ostringstream hashes;
  int index = 0;
  for (const auto& file : files) {
    const std::string data = read_all(file);
    const std::string packed = compress(data);
    const std::string key = std::string("/").append(fs::relative(file, root).generic_string());
    out << "const unsigned char kData" << index << "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
    }
    out << "};\n";
    table << "    {" << cpp_string(key) << ", " << cpp_string(mime_for(file)) << ", kData" << index
          << ", sizeof kData" << index << ", " << data.size() << "u},\n";
    if (mime_for(file) == "text/javascript")
      hashes << "    " << cpp_string(script_hash(data)) << ",\n";
    ++index;
  }
  out << "\nconst PageAsset kAssets[] = {\n" << table.str() << "};\n\n";
  std::string h = hashes.str();
  if (h.empty()) {
    out << "const std::span<const std::string_view> kHashes{};\n";
  } else {
    out << "const std::string_view kHashList[] = {\n"
        << h << "};\n"
        << "const std::span<const std::string_view> kHashes{kHashList};\n";
  }
  out << "const PageAssetTable kTable{kAssets, kHashes};\n\n}  // namespace\n\n"
      << "const PageAssetTable& embedded_page_assets() { return kTable; }\n\n"
      << "}  // namespace quellora\n";

  const fs::path target = argv[2];
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f) return 1;
  }
  fs::rename(temp, target);
  return 0;
}
