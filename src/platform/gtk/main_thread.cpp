#include "platform/gtk/main_thread.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/main_thread.h"

namespace quellora::gtk {
namespace {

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
  record_main_thread();
}

bool on_main_thread() {
  return quellora::on_main_thread();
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

bool finish_off_main(const std::function<void()>& work,
                     std::chrono::steady_clock::time_point deadline) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread worker([work, done] {
    pthread_setname_np(pthread_self(), "host-shutdown");
    work();
    std::lock_guard lock(done->m);
    done->done = true;
    done->cv.notify_all();
    g_main_context_wakeup(nullptr);
  });
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::unique_lock lock(done->m);
    if (done->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return done->done; })) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      worker.detach();  // the caller ends the process at once
      return false;
    }
  }
  worker.join();
  return true;
}

}  // namespace quellora::gtk
