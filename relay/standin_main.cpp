// The Relay stand-in: speaks the host-facing side of the Relay so the host runs end to end.
// Only the long run ("relay") is here; the one-shot actions come with the account work.
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "relay_run.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quellora-core relay\n");
    return 64;
  }
  const std::string action = argv[1];
  if (action != "relay") {
    std::fprintf(stderr, "quellora-core: unsupported action %s\n", action.c_str());
    return 64;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = run_relay();
  curl_global_cleanup();
  return status;
}
