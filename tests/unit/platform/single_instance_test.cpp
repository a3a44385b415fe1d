#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using testing::TempDir;

constexpr std::string_view kId = "app.quellora.desktop";

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches;

  SingleInstance::Handler handler() {
    return [this](SecondLaunch l) {
      std::lock_guard lock(m);
      launches.push_back(std::move(l));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return launches.size() >= n; });
  }
};

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheFirst) {
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"/bin/quellora"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_NE(first->primary, nullptr);
  first->primary->start_listening(received.handler());

  SecondLaunch second{{"/bin/quellora", "--background", "quellora://x y"}, "/home/someone"};
  auto later = SingleInstanceClaim::claim(dir.path(), kId, second);
  ASSERT_TRUE(later.ok()) << later.error_text();
  EXPECT_EQ(later->primary, nullptr);  // handed over: this launch must end

  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.m);
  EXPECT_EQ(received.launches[0].args, second.args);
  EXPECT_EQ(received.launches[0].cwd, second.cwd);
  EXPECT_EQ(testing::file_mode(first->primary->socket_path()), 0600u);
}

TEST(SingleInstance, AfterReleaseTheNextLaunchBecomesTheFirstInsteadOfHandingOver) {
  // A restart releases before it starts the new process; the new one must not hand its
  // arguments to the ending one.
  TempDir dir;
  Received old_process;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  first->primary->start_listening(old_process.handler());
  first->primary->release();

  auto next = SingleInstanceClaim::claim(dir.path(), kId, {{"b"}, "/"});
  ASSERT_TRUE(next.ok()) << next.error_text();
  ASSERT_NE(next->primary, nullptr);
  std::lock_guard lock(old_process.m);
  EXPECT_TRUE(old_process.launches.empty());
  first->primary->release();  // a second release is harmless
}

TEST(SingleInstance, ASocketLeftByAnEndedProcessDoesNotBlockTheNextStart) {
  TempDir dir;
  // An ended process leaves its socket file behind but no lock.
  std::filesystem::path stale = dir.path() / (std::string(kId) + ".sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(stale));

  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_NE(first->primary, nullptr);
  first->primary->start_listening(received.handler());
  auto later = SingleInstanceClaim::claim(dir.path(), kId, {{"b"}, "/w"});
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->primary, nullptr);
  EXPECT_TRUE(received.wait_for(1));
}

TEST(SingleInstance, AMissingFolderIsCreatedPrivate) {
  TempDir dir;
  auto nested = dir.path() / "runtime" / "inner";
  auto first = SingleInstanceClaim::claim(nested, kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(testing::file_mode(nested), 0700u);
}

TEST(SingleInstance, GarbageOnTheSocketIsDroppedAndListeningGoesOn) {
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  first->primary->start_listening(received.handler());

  const std::string messages[] = {std::string("\x00\x00\x00\x05hello", 9),
                                  std::string("\xff\xff\xff\xff", 4), std::string("\x00", 1)};
  for (const auto& bytes : messages) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, first->primary->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    char reply[4];
    EXPECT_EQ(::read(fd, reply, sizeof reply), 0);  // closed without "ok"
    ::close(fd);
  }
  auto later = SingleInstanceClaim::claim(dir.path(), kId, {{"b"}, "/w"});
  ASSERT_TRUE(later.ok());
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.m);
  ASSERT_EQ(received.launches.size(), 1u);
  EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"b"});
}

TEST(SingleInstance, AHandOverFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  first->primary->start_listening(received.handler());
  // Open the way for the other user, so that only the peer check can stop it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(first->primary->socket_path().c_str(), 0666), 0);

  const std::string body = encode_second_launch({{"/bin/quellora", "quellora://evil"}, "/"});
  const std::uint32_t size = htonl(static_cast<std::uint32_t>(body.size()));
  const std::string socket_name = first->primary->socket_path().filename().string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: acknowledged, 1: closed without an answer, 2: could not even connect.
    if (::chdir(dir.path().c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_name.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    // The host may close the connection before reading: a write must fail, not kill the child.
    if (::send(fd, &size, sizeof size, MSG_NOSIGNAL) != sizeof size) ::_exit(1);
    (void)!::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    char reply[2] = {};
    ::_exit(::read(fd, reply, sizeof reply) == 2 && reply[0] == 'o' ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's hand-over must be closed unanswered";

  // The listener goes on: this user's next launch still arrives, and only it.
  auto later = SingleInstanceClaim::claim(dir.path(), kId, {{"b"}, "/w"});
  ASSERT_TRUE(later.ok());
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.m);
  ASSERT_EQ(received.launches.size(), 1u);
  EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"b"});
}

TEST(SingleInstance, AHolderThatNeverAnswersMakesTheClaimFailInsteadOfPretending) {
  TempDir dir;
  // Another process holds the lock but does not listen (hung, or still starting).
  int holder = ::open((dir.path() / (std::string(kId) + ".lock")).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  auto claim =
      SingleInstanceClaim::claim(dir.path(), kId, {{"b"}, "/"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(claim.ok());
  ::close(holder);
}

TEST(SecondLaunchWire, RoundTripsAndRejectsMalformedTexts) {
  SecondLaunch l{{"/p", "", "ü €", "--background"}, "/c d"};
  auto back = decode_second_launch(encode_second_launch(l));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->args, l.args);
  EXPECT_EQ(back->cwd, l.cwd);

  for (const char* bad :
       {"", "null", "[]", R"({"args":["a"]})", R"({"cwd":"/"})", R"({"args":"a","cwd":"/"})",
        R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":3})", "{"}) {
    EXPECT_FALSE(decode_second_launch(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quellora
