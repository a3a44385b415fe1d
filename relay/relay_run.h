// The long run: start-up phases, connecting to the service and staying connected, control
// lines on standard input, performance lines, and an orderly end on the terminate signal.
#pragma once

int run_relay();
