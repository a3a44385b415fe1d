// Keys and signatures made by Debian's `minisign`, the tool that signs real update packages,
// in a folder of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/file_util.h"

namespace quellora::testing {

inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One minisign key pair without a password.
class SigningKey {
 public:
  SigningKey(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    made_ = run_quietly("minisign -G -W -p '" + pub_.string() + "' -s '" + sec_.string() + "'");
  }
  bool made() const { return made_; }
  std::string public_key_file() const { return read_file(pub_); }

  // The signature file's text for `file`, with `trusted` as its trusted comment; `legacy`
  // signs the file itself rather than its digest.
  std::string sign(const std::filesystem::path& file, const std::string& trusted,
                   bool legacy = false) const {
    std::filesystem::path sig = file;
    sig += ".minisig";
    std::filesystem::remove(sig);
    run_quietly(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec_.string() +
                "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" + trusted + "'");
    return read_file(sig);
  }

 private:
  std::filesystem::path pub_, sec_;
  bool made_ = false;
};

}  // namespace quellora::testing
