// The libcurl functions the host calls (instance switch, update downloads), opened on use.
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would rename the definitions below
#include <curl/curl.h>

#include <cstdarg>

#include "platform/on_use/library_on_use.h"

namespace {
using quellora::curl_library;
using AnyFunction = void (*)();
}  // namespace

QUELLORA_FORWARD(curl_library(), CURLcode, curl_global_init, (long flags), (flags),
                 CURLE_FAILED_INIT)
QUELLORA_FORWARD(curl_library(), CURL*, curl_easy_init, (void), (), nullptr)
QUELLORA_FORWARD(curl_library(), CURLcode, curl_easy_perform, (CURL * curl), (curl),
                 CURLE_FAILED_INIT)
QUELLORA_FORWARD(curl_library(), void, curl_easy_cleanup, (CURL * curl), (curl), (void)0)
QUELLORA_FORWARD(curl_library(), const char*, curl_easy_strerror, (CURLcode code), (code),
                 "libcurl is not available")
QUELLORA_FORWARD(curl_library(), void, curl_free, (void* p), (p), (void)0)
QUELLORA_FORWARD(curl_library(), curl_slist*, curl_slist_append,
                 (curl_slist * list, const char* text), (list, text), nullptr)
QUELLORA_FORWARD(curl_library(), void, curl_slist_free_all, (curl_slist * list), (list), (void)0)
QUELLORA_FORWARD(curl_library(), CURLU*, curl_url, (void), (), nullptr)
QUELLORA_FORWARD(curl_library(), void, curl_url_cleanup, (CURLU * url), (url), (void)0)
QUELLORA_FORWARD(curl_library(), CURLUcode, curl_url_get,
                 (CURLU * url, CURLUPart part, char** out, unsigned int flags),
                 (url, part, out, flags), CURLUE_OUT_OF_MEMORY)
QUELLORA_FORWARD(curl_library(), CURLUcode, curl_url_set,
                 (CURLU * url, CURLUPart part, const char* text, unsigned int flags),
                 (url, part, text, flags), CURLUE_OUT_OF_MEMORY)

// The option's number says the type of its one argument (curl.h, CURLOPTTYPE_*).
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static auto* const real = curl_library().function<decltype(curl_easy_setopt)>("curl_easy_setopt");
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  // The branches differ only in va_arg's type, which the clone check does not compare.
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = real(curl, option, va_arg(args, long));  // NOLINT(bugprone-branch-clone)
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = real(curl, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = real(curl, option, va_arg(args, AnyFunction));
  else if (option < CURLOPTTYPE_BLOB)
    result = real(curl, option, va_arg(args, curl_off_t));
  else
    result = real(curl, option, va_arg(args, void*));
  va_end(args);
  return result;
}

// Every piece of information is answered through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static auto* const real =
      curl_library().function<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode result = real(curl, info, va_arg(args, void*));
  va_end(args);
  return result;
}
