// Opening the vault: its folder, the key file (created once, never replaced) and the file.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/atomic_file.h"
#include "core/environment.h"
#include "core/regular_file.h"
#include "core/vault/secret_vault.h"
#include "core/vault/vault_cipher.h"
#include "core/vault/vault_records.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;

struct InstalledVault {
  std::mutex mutex;
  std::shared_ptr<SecretVault> vault;
};

// Never destroyed: threads may still reach the vault while the process exits.
InstalledVault& installed() {
  static auto* slot = new InstalledVault;
  return *slot;
}

class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(-1); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Present, absent (only "no such file"), or unknown: any other error must not be mistaken for
// a missing vault, or an existing one would be replaced by an empty one. Whatever has the name
// counts, a link included: a fresh key is never made beside it.
enum class Presence { present, absent, unknown };

Presence file_presence(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Presence::present;
  return errno == ENOENT ? Presence::absent : Presence::unknown;
}

// The key and the vault file are read through their own names only: a link there, or
// anything but a regular file, is refused, so nothing outside the vault is read as its key or
// given its mode. -1 with errno ENOENT only when nothing has the name.
int open_own_file(const fs::path& path) {
  return keep_regular_file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Sets the mode to 0600 on a file whose content proved to be the vault's own, whatever other
// names it has: the user's own file is the user's to make private. A file another user owns is
// refused and left as it is: the vault never keeps its secrets in it, nor changes its mode.
bool make_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0;
}

// The key file is made once and never replaced: a vault is never paired with another key.
// A crash can leave only a stray temporary file, never a short key (except on a file system
// that offers no way to move a file into place without replacing, see create_file_once).
Result<VaultKey> create_key_file(const fs::path& key_path) {
  VaultKey key{};
  if (!random_bytes(key.data(), key.size())) return vault_error();
  CreateOnce created = create_file_once(
      key_path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
  if (created != CreateOnce::created) {
    OPENSSL_cleanse(key.data(), key.size());
    return vault_error();
  }
  return key;
}

// The key; `fd` keeps an existing key file open, for its mode to be set once the vault is read.
Result<VaultKey> read_or_create_key(const fs::path& folder, bool vault_present, Fd& fd) {
  fs::path key_path = folder / kVaultKeyFileName;
  fd.reset(open_own_file(key_path));
  if (!fd.valid()) {
    // A vault is never paired with a fresh key: its entries would be lost.
    if (errno == ENOENT && !vault_present) return create_key_file(key_path);
    return vault_error();
  }
  std::string bytes;
  if (!read_up_to(fd.get(), bytes, VaultKey{}.size()) || bytes.size() != VaultKey{}.size()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return vault_error();
  }
  VaultKey key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

// The entries; `fd` keeps an existing vault file open for its mode to be set.
Result<VaultEntries> read_vault_file(const fs::path& vault_path, const VaultKey& key, Fd& fd) {
  fd.reset(open_own_file(vault_path));
  if (!fd.valid()) {
    // Not written yet: the first change writes it.
    if (errno == ENOENT) return VaultEntries{};
    return vault_error();
  }
  std::string text;
  // Far beyond any real vault; a bigger file cannot be one of ours.
  constexpr std::size_t kLimit = std::size_t{1} << 30;
  if (!read_up_to(fd.get(), text, kLimit) || text.size() > kLimit) return vault_error();
  auto sealed = parse_vault_envelope(text);
  if (!sealed) return sealed.error();
  auto plaintext = open_sealed_vault(key, *sealed);
  if (!plaintext) return plaintext.error();
  auto entries = parse_vault_plaintext(*plaintext);
  OPENSSL_cleanse(plaintext->data(), plaintext->size());
  return entries;
}

}  // namespace

Result<fs::path> secret_vault_dir(const Result<fs::path>& app_data_dir) {
  if (is_test_mode()) {
    const auto dir = test_seam("TAMBRIX_SECRET_VAULT_DIR");
    if (!dir || (*dir)[0] != '/') return vault_error();
    return fs::path(*dir);
  }
  if (!app_data_dir) return vault_error();
  return *app_data_dir;
}

Result<std::shared_ptr<SecretVault>> load_secret_vault(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || ::chmod(folder.c_str(), 0700) != 0) return vault_error();

  fs::path vault_path = folder / kVaultFileName;
  Presence presence = file_presence(vault_path);
  if (presence == Presence::unknown) return vault_error();

  Fd key_file;
  auto key = read_or_create_key(folder, presence == Presence::present, key_file);
  if (!key) return key.error();
  Fd vault_file;
  auto entries = read_vault_file(vault_path, *key, vault_file);
  // Modes are set only on files that proved to be the vault's: the vault opened with the key.
  if (!entries || (key_file.valid() && !make_private(key_file.get())) ||
      (vault_file.valid() && !make_private(vault_file.get()))) {
    OPENSSL_cleanse(key->data(), key->size());
    return entries ? vault_error() : entries.error();
  }
  auto vault = std::make_shared<SecretVault>(vault_path, *key, std::move(*entries));
  OPENSSL_cleanse(key->data(), key->size());
  return vault;
}

Status open_secret_vault(const Result<fs::path>& app_data_dir) {
  {
    std::lock_guard lock(installed().mutex);
    if (installed().vault) return {};
  }
  auto folder = secret_vault_dir(app_data_dir);
  if (!folder) return folder.error();
  auto vault = load_secret_vault(*folder);
  if (!vault) return vault.error();
  std::lock_guard lock(installed().mutex);
  // Another opener may have finished first; its vault stays.
  if (!installed().vault) installed().vault = std::move(*vault);
  return {};
}

Result<std::shared_ptr<SecretVault>> secret_vault() {
  std::lock_guard lock(installed().mutex);
  if (!installed().vault) return vault_error();
  return installed().vault;
}

void reset_secret_vault_for_testing() {
  std::lock_guard lock(installed().mutex);
  installed().vault.reset();
}

}  // namespace quellora
