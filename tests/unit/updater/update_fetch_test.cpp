#include "platform/updater/update_fetch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/loopback_listener.h"

namespace quellora {
namespace {

using testing::listen_on_loopback;
using testing::LoopbackListener;

TEST(UpdateFetch, OnlyHttpsUnlessLoopbackHttpIsAllowed) {
  struct Case {
    const char* url;
    bool normally;
    bool in_test_mode;
  } cases[] = {
      {"https://quellora.app/updates/latest.json", true, true},
      {"https://cdn.example/q.tar.gz", true, true},
      {"http://quellora.app/updates/latest.json", false, false},
      {"http://127.0.0.1:8123/updates/latest.json", false, true},
      {"http://localhost:8123/x", false, true},
      {"http://[::1]:8123/x", false, true},
      {"http://127.0.0.2:8123/x", false, false},
      {"http://127.0.0.1.example:8123/x", false, false},
      {"https://user:secret@quellora.app/x", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://quellora.app/x", false, false},
      {"/package.tar.gz", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_url_allowed(c.url, false), c.normally) << c.url;
    EXPECT_EQ(update_url_allowed(c.url, true), c.in_test_mode) << c.url;
  }
}

TEST(UpdateFetch, ARefusedUrlIsNeverFetched) {
  auto answer = fetch_update_file("http://127.0.0.1:9/updates/latest.json", FetchLimits{});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error_text().find("URL refused"), std::string::npos) << answer.error_text();
}

// A loopback server that answers one request with a long body's headers and first byte, and
// then sends nothing more until it is destroyed.
class TricklingServer {
 public:
  TricklingServer() {
    const LoopbackListener listener = listen_on_loopback(4);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingServer() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }
  void wait_until_answering() {
    std::unique_lock lock(mutex_);
    answering_changed_.wait(lock, [this] { return answering_; });
  }

 private:
  void serve() {
    int client = -1;
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (client < 0 && ::poll(&p, 1, 50) > 0) {
        client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        char request[4096];
        (void)!::read(client, request, sizeof request);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nx";
        (void)!::write(client, head.data(), head.size());
        std::lock_guard lock(mutex_);
        answering_ = true;
        answering_changed_.notify_all();
      } else {
        ::poll(nullptr, 0, 50);
      }
    }
    if (client >= 0) ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable answering_changed_;
  bool answering_ = false;
  std::thread thread_;
};

FetchLimits loopback_limits() {
  FetchLimits limits;
  limits.allow_loopback_http = true;
  limits.total = std::chrono::hours(1);
  limits.max_bytes = 1 << 21;
  return limits;
}

TEST(UpdateFetch, AStalledTransferEndsAtTheLowSpeedLimit) {
  TricklingServer server;
  FetchLimits limits = loopback_limits();
  limits.low_speed_bytes = 1024;
  limits.low_speed_time = std::chrono::seconds(1);
  auto answer = fetch_update_file(server.url(), limits);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error_text().find("update download failed"), std::string::npos);
}

TEST(UpdateFetch, ACancelledTransferEnds) {
  TricklingServer server;
  std::atomic<bool> cancelled{false};
  FetchLimits limits = loopback_limits();
  limits.cancelled = &cancelled;
  std::optional<Result<std::string>> answer;
  std::thread fetching([&] { answer.emplace(fetch_update_file(server.url(), limits)); });
  server.wait_until_answering();
  cancelled.store(true);
  fetching.join();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_NE(answer->error_text().find("cancelled"), std::string::npos) << answer->error_text();
}

}  // namespace
}  // namespace quellora
