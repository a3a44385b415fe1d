#include "platform/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/app_folders.h"

namespace quellora {
namespace {

constexpr std::uint32_t kMaxMessage = 1u << 20;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

Error failure(std::string_view what) {
  return Error{"single instance: " + std::string(what) + ": " + std::strerror(errno)};
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

Result<int> listen_on(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return Error{"single instance: socket path too long"};
  // We hold the lock, so a socket file left here belongs to a process that has ended.
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    Error e = failure("listen");
    ::close(fd);
    return e;
  }
  return fd;
}

// Answers true once the running process acknowledged the hand-over.
bool hand_over(const std::filesystem::path& path, const std::string& message) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    set_timeouts(fd, 5);
    std::uint32_t size = htonl(static_cast<std::uint32_t>(message.size()));
    char reply[2] = {};
    done = write_all(fd, &size, sizeof size) && write_all(fd, message.data(), message.size()) &&
           read_all(fd, reply, sizeof reply) && reply[0] == 'o' && reply[1] == 'k';
  }
  ::close(fd);
  return done;
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch) {
  nlohmann::json j = {{"args", launch.args}, {"cwd", launch.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<SecondLaunch> decode_second_launch(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("args") || !j["args"].is_array() ||
      !j.contains("cwd") || !j["cwd"].is_string())
    return Error{"single instance: malformed hand-over"};
  SecondLaunch launch;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return Error{"single instance: malformed hand-over"};
    launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = j["cwd"].get<std::string>();
  return launch;
}

std::filesystem::path single_instance_dir(const std::filesystem::path& fallback) {
  return user_runtime_dir().value_or(fallback);
}

Result<SingleInstanceClaim> SingleInstanceClaim::claim(const std::filesystem::path& dir,
                                                       std::string_view app_id,
                                                       const SecondLaunch& self,
                                                       std::chrono::milliseconds patience) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error{"single instance: cannot create " + dir.string()};
    ::chmod(dir.c_str(), 0700);
  }
  const auto lock_path = dir / (std::string(app_id) + ".lock");
  const auto socket_path = dir / (std::string(app_id) + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return failure("open lock file");

  const std::string message = encode_second_launch(self);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto listen_fd = listen_on(socket_path);
      if (!listen_fd) {
        ::close(lock_fd);
        return listen_fd.error();
      }
      SingleInstanceClaim claim;
      claim.primary.reset(new SingleInstance(lock_fd, *listen_fd, socket_path));
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      Error e = failure("lock");
      ::close(lock_fd);
      return e;
    }
    // The holder may still be between taking the lock and listening, or about to end.
    if (hand_over(socket_path, message)) {
      ::close(lock_fd);
      return SingleInstanceClaim{};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  ::close(lock_fd);
  return Error{"single instance: the running instance did not take the hand-over"};
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) wake_fds_[0] = wake_fds_[1] = -1;
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::start_listening(Handler handler) {
  if (released_ || listener_.joinable()) return;
  handler_ = std::move(handler);
  listener_ = std::thread([this] { listen_loop(); });
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    int n = ::poll(fds, wake_fds_[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || released_ || (fds[1].revents != 0)) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    set_timeouts(fd, 2);
    // Only processes of this user may hand anything over.
    ucred cred{};
    socklen_t len = sizeof cred;
    bool same_user =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
    std::uint32_t size = 0;
    std::string body;
    bool received = same_user && read_all(fd, &size, sizeof size);
    if (received) {
      size = ntohl(size);
      received = size <= kMaxMessage;
    }
    if (received) {
      body.resize(size);
      received = read_all(fd, body.data(), body.size());
    }
    auto launch = received ? decode_second_launch(body) : Result<SecondLaunch>(Error{""});
    if (launch) write_all(fd, "ok", 2);
    ::close(fd);
    if (launch && handler_) handler_(std::move(*launch));
  }
}

void SingleInstance::release() {
  if (released_.exchange(true)) return;
  if (wake_fds_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_fds_[1], &b, 1);
  }
  if (listener_.joinable()) {
    if (listener_.get_id() == std::this_thread::get_id())
      listener_.detach();
    else
      listener_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) {
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
  }
  lock_fd_ = -1;
  for (int& fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace quellora
