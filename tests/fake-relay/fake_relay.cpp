// A scriptable stand-in for the Relay, for tests. QUELLORA_FAKE_RELAY_DIR names a control
// folder. Each run takes the next number N, records its argv, working folder, pid and
// environment in invocation-N.json, then plays the steps of script-N (or of script), one per
// line:
//   out TEXT / err TEXT        print TEXT and a line feed to standard output / error
//   outhex HEX / errhex HEX    write raw bytes
//   sleep MS                   pause
//   exit CODE                  end with that status
//   raise SIGNAL               send itself that signal number
//   ignore-term                ignore the terminate signal from now on
//   count-term                 on each terminate signal append a line to term-N.log, keep running
//   close-output               close standard output and standard error
//   wait-file NAME             wait until NAME exists in the control folder
//   touch NAME                 create NAME in the control folder
//   keys ok|error|never        how to answer content-key lines (default ok)
//   read-stdin                 wait until standard input ends
//   pause-stdin                stop reading standard input (after the line being read)
//   grandchild MS              leave a process that keeps the output pipes open for MS; its
//                              pid goes to grandchild-N.pid
// After the last step it waits until it is signalled. Every standard-input line is appended to
// stdin-N.log.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string g_dir;
int g_number = 0;
std::atomic<int> g_key_mode{0};  // 0 ok, 1 error, 2 never
std::atomic<bool> g_stdin_done{false};
std::atomic<bool> g_stdin_paused{false};
std::mutex g_out_mutex;

std::string g_term_log;

void on_term(int) {
  const int fd = ::open(g_term_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "TERM\n", 5);
    ::close(fd);
  }
}

std::string path_of(const std::string& name) {
  return g_dir + "/" + name;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void write_all(int fd, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void write_file_atomic(const std::string& name, const std::string& bytes) {
  const std::string tmp = path_of("." + name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary);
    out << bytes;
  }
  std::rename(tmp.c_str(), path_of(name).c_str());
}

int claim_number() {
  for (int n = 1;; ++n) {
    const int fd = ::open(path_of("claim-" + std::to_string(n)).c_str(),
                          O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return n;
    }
  }
}

void record_invocation(int argc, char** argv) {
  nlohmann::json rec;
  rec["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) rec["argv"].push_back(argv[i]);
  char cwd[4096];
  rec["cwd"] = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  rec["pid"] = ::getpid();
  rec["env"] = nlohmann::json::object();
  // Values are kept as hex too, so tests can check exact bytes.
  rec["env_hex"] = nlohmann::json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    std::string hex;
    char b[3];
    for (unsigned char c : value) {
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    rec["env"][name] = value;
    rec["env_hex"][name] = hex;
  }
  write_file_atomic("invocation-" + std::to_string(g_number) + ".json",
                    rec.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void handle_stdin_line(const std::string& line, const std::string& log) {
  {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << line << '\n';
  }
  auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_object() && parsed.value("type", "") == "quellora:browser_key" &&
      parsed.contains("request_id") && parsed["request_id"].is_string()) {
    const int mode = g_key_mode.load();
    if (mode == 2) return;
    write_all(1, "quellora:browser_key:" + parsed["request_id"].get<std::string>() +
                     (mode == 0 ? ":ok\n" : ":error\n"));
  }
}

// Reads in small chunks and looks at the pause flag before each, so a paused Relay really stops
// taking bytes off its standard input.
void stdin_reader() {
  const std::string log = path_of("stdin-" + std::to_string(g_number) + ".log");
  std::string pending;
  char chunk[4096];
  for (;;) {
    while (g_stdin_paused.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 20) == 0) continue;
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      handle_stdin_line(pending.substr(0, nl), log);
      pending.erase(0, nl + 1);
    }
  }
  if (!pending.empty()) handle_stdin_line(pending, log);
  g_stdin_done.store(true);
}

void run_step(const std::string& cmd, const std::string& arg) {
  if (cmd == "out") {
    write_all(1, arg + "\n");
  } else if (cmd == "err") {
    write_all(2, arg + "\n");
  } else if (cmd == "outhex") {
    write_all(1, from_hex(arg));
  } else if (cmd == "errhex") {
    write_all(2, from_hex(arg));
  } else if (cmd == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(arg)));
  } else if (cmd == "exit") {
    std::_Exit(std::stoi(arg));
  } else if (cmd == "raise") {
    ::signal(std::stoi(arg), SIG_DFL);
    ::raise(std::stoi(arg));
  } else if (cmd == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
  } else if (cmd == "count-term") {
    g_term_log = path_of("term-" + std::to_string(g_number) + ".log");
    struct sigaction sa {};
    sa.sa_handler = on_term;
    ::sigaction(SIGTERM, &sa, nullptr);
  } else if (cmd == "close-output") {
    std::lock_guard<std::mutex> lock(g_out_mutex);
    ::close(1);
    ::close(2);
  } else if (cmd == "wait-file") {
    while (!exists(path_of(arg))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else if (cmd == "touch") {
    write_file_atomic(arg, "");
  } else if (cmd == "keys") {
    g_key_mode.store(arg == "ok" ? 0 : arg == "error" ? 1 : 2);
  } else if (cmd == "pause-stdin") {
    g_stdin_paused.store(true);
  } else if (cmd == "read-stdin") {
    while (!g_stdin_done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else if (cmd == "grandchild") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(arg)));
      std::_Exit(0);
    }
    write_file_atomic("grandchild-" + std::to_string(g_number) + ".pid", std::to_string(pid));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("QUELLORA_FAKE_RELAY_DIR");
  if (dir == nullptr) {
    std::fprintf(stderr, "QUELLORA_FAKE_RELAY_DIR is not set\n");
    return 70;
  }
  g_dir = dir;
  g_number = claim_number();
  record_invocation(argc, argv);
  std::thread(stdin_reader).detach();

  std::string script = path_of("script-" + std::to_string(g_number));
  if (!exists(script)) script = path_of("script");
  {
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const auto sp = line.find(' ');
      run_step(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
  }  // closed, so a test sees only the descriptors the host gave
  for (;;) ::pause();
}
