// The feedback request: runs the Relay's one-shot "feedback" action for the window, either to
// learn the facts a report carries ("info") or to send a finished report ("submit").
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/result.h"

namespace quellora {

class HostFolders;
class AppState;

inline constexpr std::size_t kFeedbackSubmissionMaxBytes = 4218304;
inline constexpr std::size_t kFeedbackAnswerMaxBytes = 16384;

// "info" never fails once accepted (a failed action answers `model` and `system` null);
// "submit" answers the Relay's JSON value unchanged or "quellora:feedback_failed", the
// settings' validation error, or "quellora:credential_access_failed".
Result<nlohmann::json> feedback_request(const HostFolders& app, AppState& state,
                                        const std::string& action,
                                        const std::optional<std::string>& submission);

}  // namespace quellora
