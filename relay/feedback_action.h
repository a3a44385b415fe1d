// The one-shot action "feedback": "info" prints this machine's model and system, "submit"
// sends the report read from standard input to the service and prints its answer.
#pragma once

int run_feedback_action();
