#include "platform/gtk/main_thread.h"

#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/main_thread.h"
#include "runtime/unexpected_failure.h"

namespace quellora::gtk {
namespace {

std::atomic<bool> g_closed{false};

constexpr std::string_view kLoopName = "the main loop";

struct Posted {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  if (!g_closed) run_reporting_failure(kLoopName, posted->task);
  return G_SOURCE_REMOVE;
}

// Work handed to the main thread waits in one queue, and the loop learns of it through an
// eventfd that one source watches. A hand-over so takes only this queue's lock, never the
// main context's, which the loop holds while it prepares and checks its sources; and work
// handed over together wakes the loop once.
class MainQueue {
 public:
  // Null when no eventfd can be made; work then goes through idle sources.
  static MainQueue* instance() {
    static MainQueue* queue = make();  // kept for the process: work may be posted at its end
    return queue;
  }

  void post(std::function<void()> task) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      wake = !woken_;
      woken_ = true;
    }
    if (wake) {
      const std::uint64_t one = 1;
      while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  static MainQueue* make() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    auto* queue = new MainQueue();
    queue->fd_ = fd;
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, dispatch, queue, nullptr);
    return queue;
  }

  static gboolean dispatch(gint fd, GIOCondition, gpointer data) {
    auto* queue = static_cast<MainQueue*>(data);
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(queue->mutex_);
      tasks.swap(queue->tasks_);
      queue->woken_ = false;
    }
    for (auto& task : tasks) {
      // An exception must not unwind through the loop's C frames, nor cost the tasks after it.
      if (!g_closed) run_reporting_failure(kLoopName, task);
      task = nullptr;  // what it captured is let go here, on this thread
    }
    return G_SOURCE_CONTINUE;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool woken_ = false;  // the eventfd has been written since the last dispatch
  int fd_ = -1;
};

}  // namespace

void mark_main_thread() {
  record_main_thread();
  (void)MainQueue::instance();
}

bool on_main_thread() {
  return quellora::on_main_thread();
}

bool post_to_main(std::function<void()> task) {
  if (g_closed) return false;
  if (MainQueue* queue = MainQueue::instance()) {
    queue->post(std::move(task));
    return true;
  }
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
