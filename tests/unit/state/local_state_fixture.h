// A private HOME with real settings and vault files, in test mode, for the reload and the
// commands built on it. Each test gets its own folders and its own process-wide vault.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/vault/device_credentials.h"
#include "core/vault/secret_vault.h"
#include "support/fake_app_handle.h"
#include "support/file_util.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"

namespace quellora::testing {

inline constexpr const char* kClientA = "web_0123456789abcdef0123456789abcdef";
inline constexpr const char* kClientB = "web_fedcba9876543210fedcba9876543210";
inline constexpr const char* kContentKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

class LocalStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* dir : {"home", "data", "config", "vault"}) fs::create_directories(tmp / dir);
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("TAMBRIX_TEST_MODE", "1", 1);
    ::setenv("TAMBRIX_CONFIG_PATH", config_file().c_str(), 1);
    ::setenv("TAMBRIX_SECRET_VAULT_DIR", vault_dir().c_str(), 1);
    // The system language is French, so a record without a choice reads as index 5.
    ::setenv("LANGUAGE", "fr", 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    reset_secret_vault_for_testing();
    app.set_app_data_dir(tmp / "data" / "app.quellora.desktop");
    app.set_version("9.8.7");
    app.set_app_state(state);
  }
  void TearDown() override { reset_secret_vault_for_testing(); }

  std::filesystem::path config_file() const { return tmp / "config" / "config.json"; }
  std::filesystem::path vault_dir() const { return tmp / "vault"; }
  SettingsFolders folders() const { return system_settings_folders(); }

  // Saves a valid record with the given clients and language and answers it.
  RelayConfig save_settings(std::vector<std::string> clients,
                            std::optional<std::string> language = std::nullopt) {
    auto config = load_config(folders());  // the first load saves the defaults
    EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error_text());
    config->browser_ids = std::move(clients);
    config->ui_language = std::move(language);
    Status saved = save_config(folders(), *config);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error_text());
    return *config;
  }

  std::shared_ptr<SecretVault> vault() {
    EXPECT_TRUE(open_secret_vault(app.app_data_dir()).ok());
    return secret_vault().value();
  }

  void store_credentials(const RelayConfig& config, bool token, bool content_key, bool legacy_key) {
    auto v = vault();
    if (token) {
      ASSERT_TRUE(store_device_token(*v, config.device_id, "tok").ok());
    }
    if (content_key) {
      for (const auto& client : config.browser_ids) {
        ASSERT_TRUE(store_browser_content_key(*v, config.device_id, client, kContentKey).ok());
      }
    }
    if (legacy_key) {
      ASSERT_TRUE(
          vault_set(*v, instance_secret_name(SecretKind::e2ee_key, config.device_id), "k").ok());
    }
  }

  std::vector<std::string> log_messages() { return testing::log_messages(*state); }

  TempDir tmp;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(RelayConfig{}, 0);
  FakeAppHandle app;
};

}  // namespace quellora::testing
