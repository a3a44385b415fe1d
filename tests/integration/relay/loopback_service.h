// A one-route HTTP service on 127.0.0.1 with a port chosen by the system: answers every request
// with a fixed status and counts the requests to /api/instance.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/loopback_listener.h"

namespace quellora::testing {

// The constructor listens before it starts the serving thread, so origin() names an open port as
// soon as the object exists. One thread takes the clients in turn; status and count are atomic
// because the test's thread uses them meanwhile.
class LoopbackService {
 public:
  explicit LoopbackService(int status) : status_(status) {
    const LoopbackListener listener = listen_on_loopback(16);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackService() {
    stop_.store(true);
    // The thread is joined before the descriptor is closed, so serve() never polls a closed one.
    thread_.join();
    ::close(fd_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int instance_requests() const { return requests_.load(); }
  void set_status(int status) { status_.store(status); }

 private:
  void serve() {
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout lets an idle loop look at stop_ about every 50 ms.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buf[4096];
      // The head may arrive in pieces, so reading goes on to the blank line.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // The space after the path keeps longer paths out of the count. Counting precedes the reply,
      // so an answered client is already counted.
      if (request.rfind("GET /api/instance ", 0) == 0) ++requests_;
      const std::string body = "{}";
      const std::string reply =
          "HTTP/1.1 " + std::to_string(status_.load()) +
          " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> status_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quellora::testing
