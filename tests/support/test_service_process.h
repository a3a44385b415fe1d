// The loopback test service (tests/service/test_service.py) as a child process for C++ tests.
// `origin()` is its base URL; `control()` drives its /_test/ interface (see the script's own
// documentation). The service ends when this object goes: its standard input is closed and
// the process is waited for.
#pragma once

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

extern char** environ;

namespace quellora::testing {

class TestServiceProcess {
 public:
  // Starts the script with pipes as its standard input and output, then blocks until it prints one
  // line of JSON holding its origin. Once the constructor returns, the service can be reached.
  TestServiceProcess() {
    // Found from this header's own path: up from tests/support to tests, then down to service. The
    // source tree must be there at run time.
    const std::string script = (std::filesystem::path(__FILE__).parent_path().parent_path() /
                                "service" / "test_service.py")
                                   .string();
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The child must not keep a write end of its own standard input, or the destructor's close
    // would never reach it as end of input.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const char* argv[] = {"python3", script.c_str(), nullptr};
    const int spawned =
        posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    // With this copy closed, a service that dies before printing gives fgets end of file instead
    // of an endless wait.
    close(from_child[1]);
    stdin_fd_ = to_child[1];
    if (spawned != 0) throw std::runtime_error("cannot start the test service");
    FILE* out = fdopen(from_child[0], "r");
    char line[512] = {};
    if (out == nullptr || fgets(line, sizeof line, out) == nullptr)
      throw std::runtime_error("the test service did not start");
    fclose(out);
    origin_ = nlohmann::json::parse(line).at("origin").get<std::string>();
  }
  ~TestServiceProcess() {
    // Must come before waitpid: the service ends on this close, so waiting first would hang.
    close(stdin_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  TestServiceProcess(const TestServiceProcess&) = delete;
  TestServiceProcess& operator=(const TestServiceProcess&) = delete;

  const std::string& origin() const { return origin_; }

  // POST (or GET when `body` is null) to a /_test/ path; answers the parsed JSON.
  nlohmann::json control(const std::string& path,
                         const nlohmann::json& body = nlohmann::json()) const {
    CURL* curl = curl_easy_init();
    std::string answer;
    const std::string url = origin_ + path;
    // libcurl does not copy POSTFIELDS, so this string has to live until the transfer is done.
    const std::string text = body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!body.is_null()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs. Returning anything but the full size would abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* t) {
          static_cast<std::string*>(t)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only transport failures throw here. An HTTP error status still has its body parsed, and a
    // body that is not JSON throws from parse.
    if (code != CURLE_OK) throw std::runtime_error("test service control failed");
    return nlohmann::json::parse(answer);
  }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string origin_;
};

}  // namespace quellora::testing
