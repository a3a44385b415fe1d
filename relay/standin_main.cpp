// The Relay stand-in: speaks the host-facing side of the Relay so the host runs end to end.
// The long run ("relay") and the one-shot actions; see README.md beside it.
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "feedback_action.h"
#include "relay_run.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quellora-core relay\n");
    return 64;
  }
  const std::string action = argv[1];
  if (action == "feedback") {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = run_feedback_action();
    curl_global_cleanup();
    return status;
  }
  if (action != "relay") {
    std::fprintf(stderr, "quellora-core: unsupported action %s\n", action.c_str());
    return 64;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = run_relay();
  curl_global_cleanup();
  return status;
}
