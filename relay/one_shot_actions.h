// The Relay's one-shot actions: each reads its inputs from the environment, makes one call to
// the service and ends with status 0 on success.
#pragma once

#include <string>

// The exit status for `action`, or -1 when no such action exists.
int run_one_shot_action(const std::string& action);
