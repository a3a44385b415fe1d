// One running host per user. The first process holds an flock on a lock file named after the
// application identifier and listens on a Unix socket beside it; a later process finds the
// lock taken, hands its arguments and working folder over the socket and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"

namespace quellora {

struct SecondLaunch {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// How long a later launch keeps trying to reach the running host.
inline constexpr std::chrono::milliseconds kSecondLaunchPatience{10000};

// The largest hand-over (arguments and working folder in their wire form) taken, in bytes.
inline constexpr std::size_t kMaxHandOver = std::size_t{1} << 20;

class SingleInstance {
 public:
  using Handler = std::function<void(SecondLaunch)>;

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts accepting hand-overs; `handler` runs on the listener thread and should only pass
  // the launch on. Connections are served side by side, each given `deadline` in all to
  // deliver its hand-over, so a silent or slow client never holds up another.
  void start_listening(Handler handler,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5));

  // Stops listening, removes the socket and gives the lock up. A restart calls this before
  // it starts the new process, so that the new one becomes the first instead of handing its
  // arguments to the one that is ending. Safe to call more than once.
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend struct SingleInstanceClaim;
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void listen_loop(std::chrono::milliseconds deadline);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread listener_;
  std::atomic<bool> released_{false};
};

// Either this process now holds the lock (`primary` set), or it handed `self` to the running
// one (`primary` null).
struct SingleInstanceClaim {
  std::unique_ptr<SingleInstance> primary;

  // `patience`: how long to keep trying to reach a running host that holds the lock; after
  // it the claim fails rather than pretend the hand-over happened. A hand-over larger than
  // `kMaxHandOver` fails at once, since the running host would refuse it. `give_up`, asked
  // between tries, ends the claim early with an error.
  static Result<SingleInstanceClaim> claim(
      const std::filesystem::path& dir, std::string_view app_id, const SecondLaunch& self,
      std::chrono::milliseconds patience = kSecondLaunchPatience,
      const std::function<bool()>& give_up = {});
};

// Where the lock and socket live: $XDG_RUNTIME_DIR when it is an absolute path, else
// `fallback`.
std::filesystem::path single_instance_dir(const std::filesystem::path& fallback);

// The wire form of a hand-over, kept apart for tests.
std::string encode_second_launch(const SecondLaunch& launch);
Result<SecondLaunch> decode_second_launch(std::string_view text);

}  // namespace quellora
