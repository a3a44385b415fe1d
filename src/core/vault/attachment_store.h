// The Relay's attachment store: the host names its file, checks whether it exists and keeps
// its key in the vault.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/vault/secret_vault.h"

namespace quellora {

// "relay-attachments-<device id>.sqlite3" in the application data folder; an unresolvable
// folder is "quellora:startup_failed".
Result<std::filesystem::path> attachment_store_path(
    const Result<std::filesystem::path>& app_data_dir, std::string_view device_id);

// True when the file system reports anything at `path` (symbolic links followed).
bool path_exists(const std::filesystem::path& path);

// The device's stored key (43 characters), or a new one made and stored when neither key nor
// store file exists. A stored key that is not 32 bytes of base64url, or a missing key beside an
// existing store (its data would be unreadable), is "quellora:credential_access_failed".
Result<std::string> attachment_store_key(SecretVault& vault, std::string_view device_id,
                                         bool store_exists);
Result<std::string> attachment_store_key(std::string_view device_id, bool store_exists);

}  // namespace quellora
