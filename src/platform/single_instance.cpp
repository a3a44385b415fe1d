/*
 * Keeps one host running by pairing an flock with a Unix stream socket. claim tries the lock: the
 * winner binds the socket and gets a SingleInstance, while a loser sends its launch as
 * length-prefixed JSON and waits for the bytes "ok". In the winner, start_listening runs
 * listen_loop on a thread of its own, where one poll watches the listening socket, a wake pipe and
 * the open clients; the client list is local to that loop. release sets released_ and writes to
 * the pipe to end the loop, and the destructor calls it as well.
 */
#include "platform/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/app_folders.h"
#include "core/json_writer.h"

namespace quellora {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(50);
// Connections being read at once; a further one replaces the oldest, so that a pile of idle
// clients cannot keep a real launch out.
constexpr std::size_t kMaxConnections = 16;

Error failure(std::string_view what) {
  // Saved before any string is built, since an allocation may change errno.
  const int err = errno;
  return Error{"single instance: " + std::string(what) + ": " +
               std::generic_category().message(err)};
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE, which would end the process by default.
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
    // Zero means the peer closed early. A receive time-out set by set_timeouts arrives as a
    // negative result and fails here as well.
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
  // `>=` keeps room for the terminating NUL: with Linux's 108-byte sun_path, 107 characters fit
  // and 108 are refused.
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
    // Taken before the close, which could overwrite errno.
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
  // Set before connecting: a full backlog makes the connect itself wait.
  set_timeouts(fd, 5);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // read_available expects this 4-byte network-order prefix. claim has already held the message
    // to kMaxHandOver, so the cast loses nothing.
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
  return dump_json(j);
}

Result<SecondLaunch> decode_second_launch(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value and is refused like a
  // wrong shape.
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
                                                       std::chrono::milliseconds patience,
                                                       const std::function<bool()>& give_up) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error{"single instance: cannot create " + dir.string()};
    ::chmod(dir.c_str(), 0700);
  }
  const auto lock_path = dir / (std::string(app_id) + ".lock");
  const auto socket_path = dir / (std::string(app_id) + ".sock");
  // O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep the
  // flock alive after this process ends. The file itself is left in place on release, because
  // deleting it could let two processes lock different files of the same name.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return failure("open lock file");

  const std::string message = encode_second_launch(self);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Each round tries the lock again, so a launch whose predecessor has ended becomes the first
  // itself. The deadline is checked only between rounds, so a hand_over that blocks on its socket
  // time-outs can run past it.
  while (std::chrono::steady_clock::now() < deadline) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto listen_fd = listen_on(socket_path);
      if (!listen_fd) {
        ::close(lock_fd);
        return listen_fd.error();
      }
      SingleInstanceClaim claim;
      // The instance owns both descriptors from here on and closes them in release.
      claim.primary.reset(new SingleInstance(lock_fd, *listen_fd, socket_path));
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      Error e = failure("lock");
      ::close(lock_fd);
      return e;
    }
    // The running host refuses it unread: say so now rather than retry until the patience
    // runs out.
    if (message.size() > kMaxHandOver) {
      ::close(lock_fd);
      return Error{
          "single instance: the arguments are too long to hand over to the running "
          "Quellora (" +
          std::to_string(message.size()) + " bytes, at most " + std::to_string(kMaxHandOver) + ")"};
    }
    // The holder may still be between taking the lock and listening, or about to end.
    if (hand_over(socket_path, message)) {
      ::close(lock_fd);
      return SingleInstanceClaim{};
    }
    if (give_up && give_up()) break;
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

void SingleInstance::start_listening(Handler handler, std::chrono::milliseconds deadline) {
  // A second call, or one after release, does nothing. The handler is stored before the thread
  // starts, so the thread reads it without a lock.
  if (released_ || listener_.joinable()) return;
  handler_ = std::move(handler);
  listener_ = std::thread([this, deadline] {
    // Linux allows 15 characters in a thread name, and this one uses them all.
    pthread_setname_np(pthread_self(), "instance-listen");
    listen_loop(deadline);
  });
}

namespace {

using Clock = std::chrono::steady_clock;

// One client while its hand-over arrives: a 4-byte length in network order, then that many
// bytes.
struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string received;
};

enum class Progress { more, complete, refused };

// Reads what the client has sent so far, without waiting.
Progress read_available(Connection& c) {
  for (;;) {
    // The target grows in two stages: for a 10-byte body it is 4 until the prefix is in, then 14.
    // A complete message returns at once, so `room` below is never zero and a recv result of 0 can
    // only mean that the client closed.
    std::size_t wanted = sizeof(std::uint32_t);
    if (c.received.size() >= wanted) {
      std::uint32_t size = 0;
      std::memcpy(&size, c.received.data(), sizeof size);
      size = ntohl(size);
      // Refused as soon as the length is known, before any of the body is read.
      if (size > kMaxHandOver) return Progress::refused;
      wanted += size;
      if (c.received.size() == wanted) return Progress::complete;
    }
    char buffer[16 * 1024];
    const std::size_t room = std::min(sizeof buffer, wanted - c.received.size());
    const ssize_t n = ::recv(c.fd, buffer, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::more;
    if (n <= 0) return Progress::refused;  // ended or failed before the whole hand-over
    c.received.append(buffer, static_cast<std::size_t>(n));
  }
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

}  // namespace

void SingleInstance::listen_loop(std::chrono::milliseconds deadline) {
  std::vector<Connection> open;
  auto drop = [&open](std::size_t i) {
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    // Rebuilt each round because the client list changes: slot 0 is the listener, slot 1 the wake
    // pipe, and client i sits at 2 + i.
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    for (const Connection& c : open) fds.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    if (!open.empty()) {
      auto first = open.front().deadline;
      for (const Connection& c : open) first = std::min(first, c.deadline);
      // Rounded up, since 0.4 ms cut to 0 would make poll return at once, again and again, until
      // the deadline passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (released_ || (n > 0 && fds[1].revents != 0)) break;

    // Serve the clients that sent something, then let go of those out of time.
    std::vector<Connection> finished;
    // Runs backwards so that erasing client i moves only clients already handled, and the others
    // still match their slots in `fds`.
    for (std::size_t i = open.size(); i-- > 0;) {
      if (n <= 0 || fds[2 + i].revents == 0) continue;
      const Progress progress = read_available(open[i]);
      if (progress == Progress::more) continue;
      if (progress == Progress::complete) {
        finished.push_back(std::move(open[i]));
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        drop(i);
      }
    }
    const auto now = Clock::now();
    for (std::size_t i = open.size(); i-- > 0;) {
      if (open[i].deadline <= now) drop(i);
    }

    // New clients join only after the passes above, which rely on `open` lining up with `fds`. One
    // is accepted per round; poll reports any still waiting next time.
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // Only processes of this user may hand anything over.
      if (fd >= 0 && !same_user(fd)) {
        ::close(fd);
      } else if (fd >= 0) {
        if (open.size() >= kMaxConnections) drop(0);  // the oldest
        open.push_back(Connection{fd, Clock::now() + deadline, {}});
      }
    }

    // Oldest first, as they were accepted.
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
      auto launch =
          decode_second_launch(std::string_view(it->received).substr(sizeof(std::uint32_t)));
      // The answer goes out before the handler runs, so the later launch need not wait for it. A
      // malformed message is closed without "ok", which hand_over reports as a failure.
      if (launch) (void)::send(it->fd, "ok", 2, MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(it->fd);
      if (launch && handler_) handler_(std::move(*launch));
    }
  }
  for (const Connection& c : open) ::close(c.fd);
}

void SingleInstance::release() {
  // The exchange lets only the first call do the work, so the destructor may follow an explicit
  // release. The flag is set before the pipe is written, so the woken loop sees it.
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
  // The lock goes after the socket file: once it is free, a new process may bind the same path,
  // and a later unlink would remove that process's socket.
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
