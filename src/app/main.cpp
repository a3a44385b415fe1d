// The `quellora` executable: a launcher that needs nothing but the C library, so that it runs
// from the first instant. The host itself (the toolkit, WebKit and some 170 libraries with
// them) is `quellora-host.so` beside it, which the loader takes up to a second to map and
// link on a busy machine: an exit signal in that time is caught here and ends the launch in
// order, where the signal's default action would end it unrecorded.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "process/exit_signal_set.h"

namespace {

constexpr char kHostName[] = "quellora-host.so";

std::atomic<int> g_came{0};  // the first exit signal while the host loads; 0 before any
static_assert(std::atomic<int>::is_always_lock_free, "written in a signal handler");

void on_exit_signal(int sig) {
  int none = 0;
  g_came.compare_exchange_strong(none, sig);
}

// The host beside this executable's own file, wherever it was started from (a link in bin/).
bool host_path(char (&path)[PATH_MAX]) {
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  if (slash == nullptr || (slash + 1 - path) + sizeof kHostName > sizeof path) return false;
  memcpy(slash + 1, kHostName, sizeof kHostName);
  return true;
}

using HostMain = int (*)(int, char**, const std::atomic<int>*);

}  // namespace

int main(int argc, char** argv) {
  quellora::handle_exit_signals(on_exit_signal);
  char path[PATH_MAX];
  if (!host_path(path)) {
    std::fprintf(stderr, "Quellora: cannot find its own program file\n");
    return 1;
  }
  void* host = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  const auto host_main =
      host != nullptr ? reinterpret_cast<HostMain>(dlsym(host, "quellora_host_main")) : nullptr;
  if (host_main == nullptr) {
    // Asked to end while it loaded: nothing has started, so there is nothing to report.
    if (g_came.load() != 0) return 0;
    const char* why = dlerror();
    std::fprintf(stderr, "Quellora: cannot load %s: %s\n", path, why != nullptr ? why : "no entry");
    return 1;
  }
  // The host ends at its first step when a signal came while it loaded.
  return host_main(argc, argv, &g_came);
}
