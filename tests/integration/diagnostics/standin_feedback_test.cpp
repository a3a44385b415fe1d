// The stand-in's feedback action, run through the host's feedback request against a loopback
// service that records what reached it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "diagnostics/feedback_request.h"
#include "integration/relay/relay_fixture.h"

namespace quellora::testing {
namespace {

using json = nlohmann::json;

// Answers every request with {"id":"fb_9"} and keeps the last request whole.
class CaptureService {
 public:
  CaptureService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CaptureService() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string last_request() {
    std::lock_guard<std::mutex> g(mutex_);
    return last_;
  }

 private:
  void serve() {
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buf[65536];
      std::size_t want = std::string::npos;
      while (want == std::string::npos || request.size() < want) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
        const auto head_end = request.find("\r\n\r\n");
        if (want == std::string::npos && head_end != std::string::npos) {
          const auto cl = request.find("Content-Length: ");
          const std::size_t length =
              cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16));
          want = head_end + 4 + length;
        }
      }
      {
        std::lock_guard<std::mutex> g(mutex_);
        last_ = request;
      }
      const std::string body = R"({"id":"fb_9"})";
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string last_;
};

std::filesystem::path standin_path() {
  const char* build = std::getenv("QUELLORA_BUILD_DIR");
  return std::filesystem::absolute(std::filesystem::path(build != nullptr ? build : ".") /
                                   "quellora-core");
}

class StandinFeedbackTest : public RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    app->set_relay_executable(standin_path());
    auto c = config;
    c.server_url = service.origin();
    c.account_email = "person@example.com";
    set_config(c);
  }
  CaptureService service;
};

TEST_F(StandinFeedbackTest, InfoAnswersTheMachineAndTheHostFacts) {
  auto answer = feedback_request(*app, *state, "info", std::nullopt);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE((*answer)["model"].is_string() || (*answer)["model"].is_null());
  ASSERT_TRUE((*answer)["system"].is_string());
  EXPECT_FALSE((*answer)["system"].get<std::string>().empty());
  EXPECT_EQ((*answer)["app_version"], "0.3.34");
  EXPECT_EQ((*answer)["email"], "person@example.com");
}

TEST_F(StandinFeedbackTest, SubmitReachesTheServiceAndItsAnswerComesBack) {
  const std::string report = R"({"type":"idea","description":")" + std::string(200000, 'd') + "\"}";
  auto answer = feedback_request(*app, *state, "submit", report);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(*answer, json({{"id", "fb_9"}}));
  const std::string request = service.last_request();
  EXPECT_EQ(request.rfind("POST /api/desktop/feedback ", 0), 0u);
  EXPECT_NE(request.find(std::string("Authorization: Bearer ") + kToken), std::string::npos);
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), report);
}

}  // namespace
}  // namespace quellora::testing
