/*
 * Checks that libcurl is loaded by the first curl call and not at start-up, that failed lookups
 * answer null, and that curl calls keep their argument types on the way through. The first test
 * needs a process in which no curl function has run yet, so it has to come before the other curl
 * tests. The last one inspects the built host program instead of this process.
 */
#include "platform/on_use/library_on_use.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quellora {
namespace {

// Searches this process's memory map as text, so a name without its version suffix matches too.
bool mapped(const std::string& soname) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(soname) != std::string::npos;
}

// This program is linked without libcurl: only the first call maps it.
TEST(LibraryOnUse, OpensTheLibraryAtTheFirstCallOnly) {
  // Asking for the library object must not open it; only a forwarded call may.
  ASSERT_FALSE(curl_library().opened());
  ASSERT_FALSE(mapped("libcurl.so"));
  CURLU* url = curl_url();
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(curl_library().opened());
  EXPECT_TRUE(mapped("libcurl.so"));
  curl_url_cleanup(url);
}

TEST(LibraryOnUse, AMissingLibraryOrSymbolAnswersNull) {
  struct Case {
    const char* soname;
    const char* symbol;
  };
  // The first case fails at opening the library, the second opens a real one and fails at the
  // symbol.
  for (const Case& c : {Case{"libquellora-no-such-library.so.0", "anything"},
                        Case{curl_library().soname(), "quellora_no_such_function"}}) {
    SCOPED_TRACE(c.soname);
    LibraryOnUse library(c.soname);
    EXPECT_EQ(library.symbol(c.symbol), nullptr);
    EXPECT_EQ(library.symbol(c.symbol), nullptr);  // and stays so
  }
}

// The forwarders pass each argument type through: options are read by their type.
TEST(LibraryOnUse, CurlOptionsOfEveryTypeReachTheLibrary) {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  int marker = 0;
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_PRIVATE, &marker), CURLE_OK);  // a pointer
  void* back = nullptr;
  EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_PRIVATE, &back), CURLE_OK);
  EXPECT_EQ(back, &marker);

  struct Case {
    const char* what;
    CURLcode result;
  };
  // The plus turns the lambda into a plain function pointer, the form curl expects for a callback.
  auto write = +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; };
  for (const Case& c : {
           // The calls run while the list is built; the loop only judges their results. The L
           // suffix matters, because curl reads this option as a long.
           Case{"long", curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L)},
           Case{"string", curl_easy_setopt(curl, CURLOPT_URL, "http://127.0.0.1:1/")},
           Case{"function", curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write)},
           Case{"off_t", curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1000})},
       }) {
    EXPECT_EQ(c.result, CURLE_OK) << c.what;
  }
  // A value the library refuses is refused through the forwarder too.
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{-1}),
            CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_TIMEOUT, -1L), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_STRNE(curl_easy_strerror(CURLE_OK), "");
  curl_easy_cleanup(curl);
}

// The host opens its rare-work libraries on use: none of them is a start-up dependency.
TEST(LibraryOnUse, TheHostDoesNotLinkItsRareWorkLibraries) {
  const char* build = std::getenv("QUELLORA_BUILD_DIR");
  std::filesystem::path host = build != nullptr ? std::filesystem::path(build) / "quellora" : "";
  if (host.empty() || !std::filesystem::exists(host)) GTEST_SKIP() << "no host built";
  std::string command = "objdump -p '" + host.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string needed;
  char line[512];
  // Keeps only the lines that name a direct dependency.
  while (std::fgets(line, sizeof line, pipe) != nullptr)
    if (std::string_view(line).find("NEEDED") != std::string_view::npos) needed += line;
  ASSERT_EQ(pclose(pipe), 0);
  // A control: a library the host does link must be found, or the absences below would prove
  // nothing.
  ASSERT_NE(needed.find("libwebkit2gtk"), std::string::npos) << needed;
  for (const char* soname :
       {curl_library().soname(), sodium_library().soname(), archive_library().soname()}) {
    EXPECT_EQ(needed.find(soname), std::string::npos) << soname;
  }
}

}  // namespace
}  // namespace quellora
