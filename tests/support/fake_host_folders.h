// A fake of the host's version and folders: set by the test, each folder query can fail.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/host_folders.h"
#include "core/result.h"

namespace quellora::testing {

// Answers the host's version and folder queries from values a test sets beforehand. Setters and
// queries share one mutex, and each query returns a copy, so a test may change a value while other
// threads are asking. A stored error outranks the stored path without erasing it, so the path is
// answered again once the error is cleared.
class FakeHostFolders : public virtual HostFolders {
 public:
  // Stays in force for each later query until cleared with std::nullopt.
  void fail_app_data_dir(std::optional<Error> e) { set(app_data_error_, std::move(e)); }
  void fail_diagnostics_dir(std::optional<Error> e) { set(diagnostics_error_, std::move(e)); }

  void set_version(std::string version) {
    std::lock_guard<std::mutex> g(folders_mutex_);
    version_ = std::move(version);
  }
  void set_app_data_dir(std::filesystem::path p) {
    std::lock_guard<std::mutex> g(folders_mutex_);
    app_data_dir_ = std::move(p);
  }
  void set_diagnostics_dir(std::filesystem::path p) {
    std::lock_guard<std::mutex> g(folders_mutex_);
    diagnostics_dir_ = std::move(p);
  }
  void set_documents_dir(std::optional<std::filesystem::path> p) {
    std::lock_guard<std::mutex> g(folders_mutex_);
    documents_dir_ = std::move(p);
  }
  void set_relay_executable(std::filesystem::path p) {
    std::lock_guard<std::mutex> g(folders_mutex_);
    relay_executable_ = std::move(p);
  }

  std::string version() const override {
    std::lock_guard<std::mutex> g(folders_mutex_);
    return version_;
  }
  Result<std::filesystem::path> app_data_dir() const override {
    std::lock_guard<std::mutex> g(folders_mutex_);
    if (app_data_error_) return *app_data_error_;
    return app_data_dir_;
  }
  Result<std::filesystem::path> diagnostics_dir() const override {
    std::lock_guard<std::mutex> g(folders_mutex_);
    if (diagnostics_error_) return *diagnostics_error_;
    return diagnostics_dir_;
  }
  // Has no error to inject; an empty optional is the only way to answer that there is no such
  // folder, and it is the initial answer.
  std::optional<std::filesystem::path> documents_dir() const override {
    std::lock_guard<std::mutex> g(folders_mutex_);
    return documents_dir_;
  }
  std::filesystem::path relay_executable() const override {
    std::lock_guard<std::mutex> g(folders_mutex_);
    return relay_executable_;
  }

 private:
  // Takes the lock itself, so a caller must not already hold folders_mutex_, which is not
  // recursive. The slot is passed by reference and written only under the lock.
  void set(std::optional<Error>& slot, std::optional<Error> e) {
    std::lock_guard<std::mutex> g(folders_mutex_);
    slot = std::move(e);
  }

  mutable std::mutex folders_mutex_;
  std::optional<Error> app_data_error_, diagnostics_error_;
  std::string version_ = "0.0.0-test";
  // A query before any setter still succeeds, with this placeholder path.
  std::filesystem::path app_data_dir_ = "/nonexistent/quellora-data";
  std::filesystem::path diagnostics_dir_ = "/nonexistent/quellora-logs";
  std::optional<std::filesystem::path> documents_dir_;
  std::filesystem::path relay_executable_ = "/nonexistent/quellora-core";
};

}  // namespace quellora::testing
