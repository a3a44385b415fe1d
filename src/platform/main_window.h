// The one window of the host, labelled "main". Every operation is carried out on the main
// thread; callers on other threads wait for it.
#pragma once

#include <string>

#include "core/result.h"

namespace quellora {

inline constexpr const char* kMainWindowLabel = "main";

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  virtual std::string label() const = 0;
  virtual Status unminimize() = 0;
  // Minimises into the taskbar (iconify); the window stays mapped for the desktop.
  virtual Status minimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
  virtual bool is_visible() = 0;
};

}  // namespace quellora
