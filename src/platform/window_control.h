// The main window as the host's logic steers it: revealing it and how it appears among running
// applications.
#pragma once

#include "core/result.h"
#include "platform/activation_policy.h"

namespace quellora {

class MainWindow;

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // Finds the main window, un-minimises, shows and focuses it; "quellora:window_failed".
  virtual Status reveal_main_window() = 0;

  // The members below have failing defaults so that small test fakes need not carry them.

  // The window labelled "main"; null when there is none.
  virtual MainWindow* main_window() { return nullptr; }

  // Applies the policy on the main thread; called elsewhere it only hands the change over.
  virtual Status set_activation_policy(ActivationPolicy) { return error_code("window_failed"); }
  // True only on the main thread and while the regular policy is in force.
  virtual bool uses_regular_activation_policy() { return false; }
};

}  // namespace quellora
