// Helpers for the vault tests: an independent reader of the vault file (OpenSSL and the
// fixed label, not the vault's own code), environment overrides, running a body without root's
// permission bypass, and running a helper program.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/file_util.h"
#include "unit/core/scoped_env.h"

namespace quellora::testing {

// The associated data every vault file was sealed with; changing it breaks existing vaults.
inline constexpr char kLabel[] = "quellora-desktop-secret-vault-v1";

// The one error every refused or failed vault access reports.
inline const std::string kAccessFailed = "quellora:credential_access_failed";

// Standard base64 decoding through OpenSSL after mapping the URL alphabet and re-padding.
inline std::optional<std::string> decode_b64url(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  std::size_t pad = (4 - text.size() % 4) % 4;
  text.append(pad, '=');
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

inline std::string encode_b64url(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

inline std::optional<std::string> gcm(bool encrypt, const std::string& key,
                                      const std::string& nonce, const std::string& input,
                                      std::string label = kLabel) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(input.size() + 16, '\0');
  int n = 0, m = 0;
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  auto* in = reinterpret_cast<const unsigned char*>(input.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  auto* aad = reinterpret_cast<const unsigned char*>(label.data());
  bool ok = false;
  if (encrypt) {
    ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(label.size())) == 1 &&
         EVP_EncryptUpdate(ctx, o, &n, in, static_cast<int>(input.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, o + n, &m) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + input.size()) == 1;
  } else if (input.size() >= 16) {
    std::string tag = input.substr(input.size() - 16);
    ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv) == 1 &&
         EVP_DecryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(label.size())) == 1 &&
         EVP_DecryptUpdate(ctx, o, &n, in, static_cast<int>(input.size() - 16)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, o + n, &m) == 1;
    out.resize(input.size() - 16);
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

// The plaintext of the vault file in `folder`, read with the key file beside it.
inline std::optional<std::string> decrypt_vault_folder(const std::filesystem::path& folder) {
  auto envelope = nlohmann::json::parse(read_file(folder / "secret-vault-v1.json"));
  auto nonce = decode_b64url(envelope.at("nonce").get<std::string>());
  auto body = decode_b64url(envelope.at("ciphertext").get<std::string>());
  if (!nonce || !body) return std::nullopt;
  return gcm(false, read_file(folder / "secret-vault-v1.key"), *nonce, *body);
}

// Writes a vault file sealed by this helper, for files the vault must accept or refuse.
inline void write_sealed_vault(const std::filesystem::path& folder, const std::string& key,
                               const std::string& plaintext, std::string label = kLabel) {
  std::string nonce = "0123456789ab";
  auto body = gcm(true, key, nonce, plaintext, label);
  nlohmann::ordered_json envelope = {
      {"version", 1}, {"nonce", encode_b64url(nonce)}, {"ciphertext", encode_b64url(*body)}};
  write_file(folder / "secret-vault-v1.json", envelope.dump());
}

// Runs `body` where folder permissions are enforced: as root, in a child process that has
// switched to "nobody" and owns `folder`. Answers the body's failure text, empty on success.
inline std::string run_without_root(const std::filesystem::path& folder,
                                    const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  if (::chown(folder.c_str(), 65534, 65534) != 0) return "chown failed";
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string failure;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      failure = "cannot drop root";
    else
      failure = body();
    (void)!::write(fds[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string failure;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) failure.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child did not exit";
  return failure;
}

struct ProgramRun {
  int exit_code = -1;
  std::string output;
};

// Runs `program` with `args` and exactly `env`, collecting its standard output.
inline ProgramRun run_program(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ProgramRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace quellora::testing
