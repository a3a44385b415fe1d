// The Relay stand-in: speaks the host-facing side of the Relay so the host runs end to end.
// The long run ("relay") and the one-shot actions; see README.md beside it.
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "one_shot_actions.h"
#include "relay_run.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quellora-core relay|ACTION\n");
    return 64;
  }
  const std::string action = argv[1];
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = action == "relay" ? run_relay() : run_one_shot_action(action);
  if (status < 0) {
    std::fprintf(stderr, "quellora-core: unsupported action %s\n", action.c_str());
    status = 64;
  }
  curl_global_cleanup();
  return status;
}
