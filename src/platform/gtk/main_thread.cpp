#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quellora::gtk {
namespace {

std::thread::id g_main_thread;
std::atomic<bool> g_closed{false};

struct Posted {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  if (!g_closed) posted->task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() {
  g_main_thread = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread;
}

bool post_to_main(std::function<void()> task) {
  if (g_closed) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(task)}, nullptr);
  return true;
}

bool run_on_main(const std::function<void()>& task) {
  if (on_main_thread()) {
    task();
    return true;
  }
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
  };
  auto wait = std::make_shared<Wait>();
  // The guard releases the caller even when the loop drops the task unrun.
  struct Release {
    explicit Release(std::shared_ptr<Wait> wait) : w(std::move(wait)) {}
    Release(const Release&) = delete;
    std::shared_ptr<Wait> w;
    ~Release() {
      std::lock_guard lock(w->m);
      w->done = true;
      w->cv.notify_all();
    }
  };
  auto release = std::make_shared<Release>(wait);
  bool posted = post_to_main([task, wait, release]() mutable {
    task();
    {
      std::lock_guard lock(wait->m);
      wait->ran = true;
    }
    release.reset();
  });
  release.reset();
  if (!posted) return false;
  std::unique_lock lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->ran;
}

void close_main_queue() {
  g_closed = true;
}

}  // namespace quellora::gtk
