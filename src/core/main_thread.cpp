#include "core/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quellora {
namespace {

// A default id belongs to no thread: nothing is recorded yet.
std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void record_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread.load();
}

#ifndef NDEBUG
void assert_main_thread(const char* where) {
  const std::thread::id main = g_main_thread.load();
  if (main == std::thread::id() || main == std::this_thread::get_id()) return;
  std::fprintf(stderr, "%s runs only on the main thread\n", where ? where : "this function");
  std::abort();
}
#endif

}  // namespace quellora
