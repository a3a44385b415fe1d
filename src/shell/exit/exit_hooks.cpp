#include "shell/exit/exit_hooks.h"

#include <utility>

namespace quellora {
namespace {

ExitHooks default_hooks() {
  ExitHooks hooks;
  hooks.stop_relay_for_exit = [](AppHandle&, AppState&) -> Status { return {}; };
  hooks.record_lifecycle_event = [](AppHandle&, std::string_view, std::optional<int>) {};
  return hooks;
}

}  // namespace

ExitHooks& exit_hooks() {
  static ExitHooks hooks = default_hooks();
  return hooks;
}

ScopedExitHooks::ScopedExitHooks(ExitHooks hooks) : saved_(std::exchange(exit_hooks(), hooks)) {}
ScopedExitHooks::~ScopedExitHooks() {
  exit_hooks() = std::move(saved_);
}

}  // namespace quellora
