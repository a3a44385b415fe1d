/*
 * Exercises the single-instance claim over a real lock file and Unix socket in a temporary folder.
 * The first claim gets a `primary`, which has to start listening before a later claim can hand
 * over its arguments and folder and come back with a null `primary`. Accepted hand-overs reach a
 * handler that stores them under a mutex, where the test thread waits for them. Several tests
 * write the wire form by hand, a four-byte big-endian length and then the body, to play broken,
 * slow or foreign clients.
 */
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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "support/file_util.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using testing::TempDir;

constexpr std::string_view kId = "app.quellora.desktop";

// The handler keeps a pointer to this object, so it must outlive the listener. The tests declare
// it before the claim, which makes it the later of the two to be destroyed.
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
  // The count is checked under the mutex before sleeping, so a launch that arrived earlier is not
  // missed. More than n also passes; tests that need exactly one check the size as well.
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

  // The space inside the last argument shows that arguments travel whole and are not split again.
  SecondLaunch second{{"/bin/quellora", "--background", "quellora://x y"}, "/home/someone"};
  auto later = SingleInstanceClaim::claim(dir.path(), kId, second);
  ASSERT_TRUE(later.ok()) << later.error_text();
  EXPECT_EQ(later->primary, nullptr);  // handed over: this launch must end

  // The claim's return is not taken as proof that the handler has run, so the list is read only
  // after this wait.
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
  // `first` stays alive to the end of the test, so it is release() itself, not the destructor,
  // that has to make room for the next claim.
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
  // bind() creates the file and closing the descriptor does not remove it, which gives the
  // leftover without a second process. Binding to an existing path fails with EADDRINUSE, so the
  // old file has to be dealt with before a new listener can use the name.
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
  // Winning the claim is not enough: a real hand-over shows that the new listener can be reached
  // under the old name.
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

  // The explicit sizes keep the zero bytes, at which a plain literal would end. The messages are a
  // correct length of 5 with a body that is no hand-over, a length of 4294967295 with no body, and
  // a single byte of the length. Shutting down the write side tells the listener that nothing more
  // will come.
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
  // The bad messages were sent first, so exactly one launch means that none of them reached the
  // handler.
  ASSERT_EQ(received.launches.size(), 1u);
  EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"b"});
}

// A forked child takes on another user's id and sends a hand-over. It reports through its exit
// code, because a failed assertion in the child's copy of the test would not reach the parent's
// result.
TEST(SingleInstance, AHandOverFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  first->primary->start_listening(received.handler());
  // Open the way for the other user, so that only the peer check can stop it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  // Connecting to a Unix socket needs write permission on its file. Without this the child would
  // end with 2 and the peer check would not be tested.
  ASSERT_EQ(::chmod(first->primary->socket_path().c_str(), 0666), 0);

  // The message is well formed, so its content gives no reason to refuse it.
  const std::string body = encode_second_launch({{"/bin/quellora", "quellora://evil"}, "/"});
  const std::uint32_t size = htonl(static_cast<std::uint32_t>(body.size()));
  // The bare file name is enough because the child enters the folder while still root; the folders
  // above it may be closed to the other user.
  const std::string socket_name = first->primary->socket_path().filename().string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group changes before the user, since setgid would be refused once the child is no longer
  // root. _exit leaves out the exit handlers and stream flushing that belong to the parent.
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
  // flock ties the lock to the open file description, so this separate open conflicts with another
  // one in the same process just as it would with one in another process.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  auto claim =
      SingleInstanceClaim::claim(dir.path(), kId, {{"b"}, "/"}, std::chrono::milliseconds(300));
  // Success with a null `primary` would tell this launch to end although nobody had received its
  // arguments.
  EXPECT_FALSE(claim.ok());
  ::close(holder);
}

// A raw client of the listener, for clients that do not behave.
class RawClient {
 public:
  // The result of connect is kept for the test to check, because gtest's fatal assertions cannot
  // be used in a constructor.
  explicit RawClient(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    // Only so that a broken listener fails the test instead of hanging it.
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same number twice, by then perhaps
  // another socket's.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program. A partial send or a timeout also gives false.
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // True once the listener has closed its end without answering.
  bool closed_by_listener(int flags = 0) {
    // recv gives 0 only at the end of the stream. An answer gives 1 and an error gives -1,
    // including "nothing there yet" under MSG_DONTWAIT, so both count as not closed.
    char byte;
    return ::recv(fd_, &byte, 1, flags) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The length in network byte order: 100 becomes the bytes 00 00 00 64, of which a client that
// stops after three has sent only zeros.
std::string length_prefix(std::uint32_t size) {
  const std::uint32_t wire = htonl(size);
  return std::string(reinterpret_cast<const char*>(&wire), sizeof wire);
}

TEST(SingleInstance, SilentAndSlowClientsDoNotHoldUpARealSecondLaunch) {
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  first->primary->start_listening(received.handler());
  const auto socket = first->primary->socket_path();

  // Eight clients that connect and say nothing, one that stops inside the length, and one
  // that keeps sending a byte now and then of a long hand-over.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawClient>(socket));
    ASSERT_TRUE(idle.back()->connected());
  }
  RawClient partial(socket);
  ASSERT_TRUE(partial.send(length_prefix(100).substr(0, 3)));
  std::atomic<bool> stop{false};
  // At one byte every 20 ms the promised 1000 bytes would take about 20 seconds, so this client is
  // meant to be still unfinished while the real launch is handed over.
  std::thread slow([&] {
    RawClient dribbler(socket);
    if (!dribbler.send(length_prefix(1000))) return;
    while (!stop && dribbler.send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });

  auto later = SingleInstanceClaim::claim(dir.path(), kId, {{"b", "quellora://x"}, "/w"});
  // The thread is stopped and joined before the first assertion that can leave the test:
  // destroying a std::thread that is still joinable would terminate the program.
  stop = true;
  slow.join();
  ASSERT_TRUE(later.ok()) << later.error_text();
  EXPECT_EQ(later->primary, nullptr);
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.m);
  EXPECT_EQ(received.launches[0].args, (std::vector<std::string>{"b", "quellora://x"}));
}

TEST(SingleInstance, AClientIsCutOffAtItsDeadlineEvenWhileItKeepsSending) {
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  first->primary->start_listening(received.handler(), std::chrono::milliseconds(200));

  RawClient dribbler(first->primary->socket_path());
  // The largest length allowed, so the listener has no reason to refuse it and must go on to wait
  // for the body.
  ASSERT_TRUE(dribbler.send(length_prefix(static_cast<std::uint32_t>(kMaxHandOver))));
  bool cut_off = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cut_off && std::chrono::steady_clock::now() < give_up) {
    // Either a failed send or the end of the stream shows the cut. MSG_DONTWAIT keeps the loop
    // sending; a blocking read would turn this into a silent client.
    if (!dribbler.send("x") || dribbler.closed_by_listener(MSG_DONTWAIT)) {
      cut_off = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(cut_off) << "a client that never finishes must not keep its connection";
  std::lock_guard lock(received.m);
  EXPECT_TRUE(received.launches.empty());
}

TEST(SingleInstance, AHandOverOverTheLimitFailsAtOnceAndOneAtTheLimitArrives) {
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  first->primary->start_listening(received.handler());

  // Arguments whose wire form is exactly the limit.
  SecondLaunch at_limit{{"/bin/quellora", ""}, "/"};
  // The size is taken while the argument is still empty, and each 'a' adds one byte because JSON
  // does not escape it. The missing bytes therefore bring the text exactly to the limit.
  at_limit.args[1] = std::string(kMaxHandOver - encode_second_launch(at_limit).size(), 'a');
  ASSERT_EQ(encode_second_launch(at_limit).size(), kMaxHandOver);
  SecondLaunch over = at_limit;
  over.args[1] += 'a';

  // Refused on the spot rather than retried until the patience runs out.
  auto refused = SingleInstanceClaim::claim(dir.path(), kId, over, std::chrono::seconds(30));
  ASSERT_FALSE(refused.ok());
  // The wording tells a refusal for length from the error of a claim that ran out of patience.
  EXPECT_NE(refused.error_text().find("too long"), std::string::npos) << refused.error_text();

  auto handed = SingleInstanceClaim::claim(dir.path(), kId, at_limit);
  ASSERT_TRUE(handed.ok()) << handed.error_text();
  EXPECT_EQ(handed->primary, nullptr);
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.m);
  ASSERT_EQ(received.launches.size(), 1u);
  EXPECT_EQ(received.launches[0].args, at_limit.args);
}

TEST(SingleInstance, TheListenerRefusesAnOversizeLengthWithoutWaitingForTheBody) {
  TempDir dir;
  Received received;
  auto first = SingleInstanceClaim::claim(dir.path(), kId, {{"a"}, "/"});
  ASSERT_TRUE(first.ok());
  // A deadline far beyond the test's own limit: only the length may end this connection.
  first->primary->start_listening(received.handler(), std::chrono::hours(1));
  RawClient client(first->primary->socket_path());
  ASSERT_TRUE(client.send(length_prefix(static_cast<std::uint32_t>(kMaxHandOver) + 1)));
  // A listener that waited for the body would let the client's 20-second receive limit expire, and
  // recv would then report an error, not a close.
  EXPECT_TRUE(client.closed_by_listener());
}

TEST(SecondLaunchWire, RoundTripsAndRejectsMalformedTexts) {
  // An empty argument, non-ASCII text and a folder with a space are the values most easily lost or
  // changed on the way.
  SecondLaunch l{{"/p", "", "ü €", "--background"}, "/c d"};
  auto back = decode_second_launch(encode_second_launch(l));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->args, l.args);
  EXPECT_EQ(back->cwd, l.cwd);

  // "null" and "[]" are valid JSON but not objects. The others are empty or cut off, lack one of
  // the two members, or give a member or a list element the wrong type.
  for (const char* bad :
       {"", "null", "[]", R"({"args":["a"]})", R"({"cwd":"/"})", R"({"args":"a","cwd":"/"})",
        R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":3})", "{"}) {
    EXPECT_FALSE(decode_second_launch(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quellora
