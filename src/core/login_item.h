// The login item: whether the host starts when the user logs in.
#pragma once

#include "core/result.h"

namespace quellora {

class LoginItem {
 public:
  virtual ~LoginItem() = default;

  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Status autostart_set_enabled(bool enabled) = 0;
};

}  // namespace quellora
