// A status as one comparable text, for tables of cases that expect an error code or success.
#pragma once

#include <string>

#include "core/result.h"

namespace quellora::testing {

// The error text of a failed status; "" for success.
inline std::string code_of(const Status& status) {
  return status ? "" : status.error_text();
}

}  // namespace quellora::testing
